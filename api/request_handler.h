// `H`, the request handler: the single entry for every HTTP request that is not
// a WebSocket upgrade (upgrades are taken by the server before any routing).
//
// One instance serves the whole process; each request runs on its own
// connection thread and the handler keeps no state between requests.
#pragma once

#include "net/http_server.h"

namespace kvt {

class H final : public HttpHandler {
 public:
  void handle(HttpExchange& exchange) override;

 private:
  void do_GET(HttpExchange& exchange);
};

}  // namespace kvt
