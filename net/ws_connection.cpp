/*
 * write_bounded takes the send flag and then sends before one deadline fixed at entry, so a 5 s
 * timeout with 2 s spent waiting for the flag leaves 3 s for the socket.
 */
#include "net/ws_connection.h"

#include <chrono>

#include "util/local_time.h"

namespace kvt {

bool WsConnection::write_bounded(std::string_view bytes, double timeout_seconds) {
  if (closed()) return false;
  const double deadline = monotonic_seconds() + timeout_seconds;
  {
    std::unique_lock<std::mutex> hold(send_state_);
    if (!send_released_.wait_for(hold, std::chrono::duration<double>(timeout_seconds), [this] { return !sending_; })) {
      return false;
    }
    sending_ = true;
  }
  const bool written = socket_->send_all_before(bytes, deadline);
  {
    std::lock_guard<std::mutex> hold(send_state_);
    sending_ = false;
  }
  send_released_.notify_one();
  return written;
}

}  // namespace kvt
