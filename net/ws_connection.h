// The write side of one open WebSocket connection, shared by its read loop (for
// pongs) and by every thread that sends to it through the registry.
//
// All writes to the socket go through `write_bounded` under the connection's
// send lock, so frames never interleave. A write waits for the lock and for the
// socket together at most `timeout_seconds`; a peer that does not take the bytes
// in time makes it fail, after which the caller drops the connection with
// `close` (the stream may hold part of a frame). Thread-safe.
#pragma once

#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace kvt {

class WsConnection final {
 public:
  explicit WsConnection(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Writes `bytes` whole within `timeout_seconds` (lock wait included). False on
  // failure or time-out, or when the connection is already closed.
  bool write_bounded(std::string_view bytes, double timeout_seconds);

  // Closes the connection from any thread: the read loop's receive returns and the
  // loop's clean-up runs. Idempotent.
  void close() { socket_->shut_down(); }
  bool closed() const { return socket_->is_shut_down(); }

  const std::shared_ptr<Socket>& socket() const { return socket_; }

 private:
  std::shared_ptr<Socket> socket_;
  // The send lock, serialising every write to the socket: a flag under a mutex,
  // so that waiting for it can share the write's deadline.
  std::mutex send_state_;
  std::condition_variable send_released_;
  bool sending_ = false;  // guarded by send_state_
};

}  // namespace kvt
