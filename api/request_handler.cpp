#include "api/request_handler.h"

#include "api/service_endpoints.h"

namespace kvt {

void H::handle(HttpExchange& exchange) {
  if (exchange.method() == "GET") {
    do_GET(exchange);
    return;
  }
  exchange.send_error(501, "Unsupported method (" + exchange.method() + ")");
}

void H::do_GET(HttpExchange& exchange) {
  const std::string path = exchange.path();
  if (path == "/api/version") {
    send_version(exchange);
    return;
  }
  exchange.send_error(404, "File not found");
}

}  // namespace kvt
