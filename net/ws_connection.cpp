#include "net/ws_connection.h"

#include <chrono>

#include "util/local_time.h"

namespace kvt {

bool WsConnection::write_bounded(std::string_view bytes, double timeout_seconds) {
  if (closed()) return false;
  const double deadline = monotonic_seconds() + timeout_seconds;
  std::unique_lock<std::timed_mutex> hold(send_lock_, std::defer_lock);
  if (!hold.try_lock_for(std::chrono::duration<double>(timeout_seconds))) return false;
  return socket_->send_all_before(bytes, deadline);
}

}  // namespace kvt
