/*
 * Runs a blocking IPv4 listener whose accept loop hands each connection to a detached thread,
 * which parses the head with Boost.Beast and passes the exchange to the WebSocket upgrade or the
 * HTTP handler. serving_, stop_requested_, listen_fd_ and open_ are shared between these threads
 * under state_mutex_. Stopping follows the destructor's order: shutdown wakes the loop through a
 * pipe and waits for it, server_close closes the listener, close_connections shuts open sockets
 * down.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <system_error>
#include <thread>

#include "util/text.h"

namespace kvt {

namespace http = boost::beast::http;

namespace {

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string peer_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// Reads and parses the request head. No value when the peer closed, sent
// garbage or an oversized head (a plain 400 has then been attempted).
std::optional<HttpExchange> read_request(const std::shared_ptr<Socket>& socket) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(HTTP_HEADER_LIMIT);
  // Non-eager parsing stops at the end of the head, so body bytes stay in buffer past consumed and
  // become the exchange's buffered body.
  parser.eager(false);
  std::string buffer;
  std::size_t consumed = 0;
  char chunk[8192];
  while (!parser.is_header_done()) {
    const long n = socket->receive_some(chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (!parser.is_header_done() && consumed < buffer.size()) {
      boost::beast::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(buffer.data() + consumed, buffer.size() - consumed), ec);
      consumed += used;
      // need_more means the parser wants bytes beyond what buffer holds; go back and receive more.
      if (ec == http::error::need_more) break;
      if (ec) {
        HttpExchange refused(socket, "", "", {}, "");
        refused.send_error(400, "Bad request");
        return std::nullopt;
      }
    }
  }
  const auto& request = parser.get();
  HttpHeaders headers;
  for (const auto& field : request) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return std::optional<HttpExchange>(std::in_place, socket, std::string(request.method_string()),
                                     std::string(request.target()), std::move(headers), buffer.substr(consumed));
}

}  // namespace

ThreadedServer::ThreadedServer(const std::string& host, int port, HttpHandler& handler, WsChannelHooks& hooks)
    : handler_(handler), hooks_(hooks) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw_errno("socket");
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    ::close(listen_fd_);
    throw std::system_error(EINVAL, std::generic_category(), "bad listen address");
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, LISTEN_BACKLOG) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  // Read back so a requested port of 0 reports the port the system chose.
  port_ = ntohs(bound.sin_port);
  // Non-blocking, so shutdown's one-byte write never stalls even if earlier bytes were never read.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listen_fd_);
    throw_errno("pipe");
  }
}

ThreadedServer::~ThreadedServer() {
  shutdown();
  server_close();
  close_connections(5.0);
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

void ThreadedServer::serve_forever() {
  {
    std::lock_guard<std::mutex> hold(state_mutex_);
    // A shutdown that came before the loop started makes it return at once.
    if (stop_requested_ || listen_fd_ < 0) return;
    serving_ = true;
  }
  while (true) {
    pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int ready = ::poll(waiting, 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (waiting[1].revents != 0) break;
    if (ready <= 0 || (waiting[0].revents & POLLIN) == 0) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;  // a connection that vanished before accept, or too many files: keep serving
    try {
      // The thread captures this, so the server object must outlive every connection thread.
      std::thread([this, fd, address = peer_text(peer)] { serve_connection(fd, address); }).detach();
    } catch (...) {
      ::close(fd);  // no thread to serve it: refuse this one connection only
    }
  }
  std::lock_guard<std::mutex> hold(state_mutex_);
  serving_ = false;
  loop_ended_.notify_all();
}

void ThreadedServer::shutdown() {
  std::unique_lock<std::mutex> hold(state_mutex_);
  stop_requested_ = true;
  if (wake_pipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_pipe_[1], &byte, 1);
  }
  // Waits until serve_forever has cleared serving_; returns at once if the loop never ran. Calling
  // this from the loop's own thread would wait forever.
  loop_ended_.wait(hold, [this] { return !serving_; });
}

void ThreadedServer::server_close() {
  std::lock_guard<std::mutex> hold(state_mutex_);
  // The descriptor is not closed while the loop still polls it, which is why shutdown must come
  // first.
  if (listen_fd_ >= 0 && !serving_) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

bool ThreadedServer::close_connections(double timeout_seconds) {
  std::unique_lock<std::mutex> hold(state_mutex_);
  for (auto& [raw, weak] : open_) {
    // Each socket still alive is shut down; its connection thread then erases its entry and
    // notifies, which the wait below counts on.
    if (auto socket = weak.lock()) socket->shut_down();
  }
  return connections_ended_.wait_for(hold, std::chrono::duration<double>(timeout_seconds),
                                     [this] { return open_.empty(); });
}

void ThreadedServer::serve_connection(int fd, std::string peer) {
  auto socket = std::make_shared<Socket>(fd, std::move(peer));
  {
    std::lock_guard<std::mutex> hold(state_mutex_);
    // Held weakly under its raw pointer so close_connections can reach the socket without keeping
    // it alive.
    open_[socket.get()] = socket;
  }
  try {
    if (auto exchange = read_request(socket)) {
      const auto upgrade = exchange->header("Upgrade");
      if (exchange->method() == "GET" && upgrade && ascii_lower(*upgrade) == "websocket") {
        _ws_upgrade(*exchange, hooks_);
      } else {
        handler_.handle(*exchange);
      }
    }
  } catch (...) {
    // A failing request ends only its own connection.
  }
  // Reached on every path, including a thrown request, before the socket leaves open_.
  socket->shut_down_sending();
  std::lock_guard<std::mutex> hold(state_mutex_);
  open_.erase(socket.get());
  // Notified after erasing so a waiting close_connections rechecks an emptier map.
  connections_ended_.notify_all();
}

}  // namespace kvt
