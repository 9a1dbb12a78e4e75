// A real ThreadedServer on an ephemeral loopback port, serving from a background
// thread for the length of one test.
#pragma once

#include <memory>
#include <thread>

#include "net/http_server.h"

namespace kvt::testing {

// Channel hooks for servers whose tests do not exercise the WebSocket side.
class NoChannelHooks final : public WsChannelHooks {
 public:
  long long add(const std::shared_ptr<WsConnection>&, const WsUpgradeValues&) override { return 1; }
  void welcome(long long) override {}
  void on_message(long long, const std::string&, long long, const Json&) override {}
  void remove(long long) override {}
  void push_connections() override {}
};

class ServingThread final {
 public:
  ServingThread(HttpHandler& handler, WsChannelHooks& hooks, int port = 0)
      : server_(std::make_unique<ThreadedServer>("127.0.0.1", port, handler, hooks)),
        thread_([this] { server_->serve_forever(); }) {}
  ~ServingThread() { stop(); }

  int port() const { return server_->port(); }
  void stop() {
    if (!server_) return;
    server_->shutdown();
    thread_.join();
    server_->server_close();
    server_->close_connections(10.0);
    server_.reset();
  }

 private:
  std::unique_ptr<ThreadedServer> server_;
  std::thread thread_;
};

}  // namespace kvt::testing
