// The listening HTTP server: one thread per connection.
//
// Creating a `ThreadedServer` binds and listens (backlog 128) or throws
// std::system_error, so start-up can try the next port. `serve_forever` accepts
// connections until `shutdown`; each connection is served on its own detached
// thread: the request head is parsed (bounded), a GET whose Upgrade header is
// "websocket" becomes a WebSocket channel before anything else, and every other
// request goes to the `HttpHandler`. Whatever escapes a handler ends only its
// own connection; the thread then ends the sending side and closes the socket.
//
// The handler and the channel hooks must outlive the server and every
// connection thread (in the process they live until exit).
//
// Port reuse: SO_REUSEADDR is set so that a restart can bind its port again while
// connections of the previous run linger in TIME_WAIT. On Linux that option never
// lets a second listener bind a port that is held; SO_REUSEPORT, which would, is
// never set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/http_exchange.h"
#include "net/ws_channel.h"

namespace kvt {

inline constexpr int LISTEN_BACKLOG = 128;
// Largest request head (request line and headers) accepted.
inline constexpr std::size_t HTTP_HEADER_LIMIT = 64 * 1024;

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Serves one request that is not a WebSocket upgrade. May throw: the
  // connection is then closed without a reply.
  virtual void handle(HttpExchange& exchange) = 0;
};

class ThreadedServer final {
 public:
  ThreadedServer(const std::string& host, int port, HttpHandler& handler, WsChannelHooks& hooks);
  ~ThreadedServer();
  ThreadedServer(const ThreadedServer&) = delete;
  ThreadedServer& operator=(const ThreadedServer&) = delete;

  int port() const { return port_; }

  // Accepts and serves connections until `shutdown`; returns at once if
  // `shutdown` came first.
  void serve_forever();
  // Stops the serving loop and waits until it has ended. Safe from any thread,
  // idempotent, harmless when the loop never ran.
  void shutdown();
  // Closes the listening socket; open connections go on until they end.
  void server_close();
  // Ends every open connection (their sockets are shut down, so blocked reads
  // return) and waits up to `timeout_seconds` for their threads to finish. True
  // when none is left. The destructor does this, so no connection thread can
  // outlive the handler and hooks it uses through this server.
  bool close_connections(double timeout_seconds);

 private:
  void serve_connection(int fd, std::string peer);

  HttpHandler& handler_;
  WsChannelHooks& hooks_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};

  std::mutex state_mutex_;
  std::condition_variable loop_ended_;
  std::condition_variable connections_ended_;
  bool stop_requested_ = false;                // guarded by state_mutex_
  bool serving_ = false;                       // guarded by state_mutex_
  std::map<Socket*, std::weak_ptr<Socket>> open_;  // guarded by state_mutex_; one per connection thread
};

}  // namespace kvt
