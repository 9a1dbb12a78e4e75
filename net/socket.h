// One connected TCP socket.
//
// Owns the descriptor and closes it when destroyed, never earlier, so a
// descriptor number can never be reused while another thread still reads or
// writes through this object. `shut_down` ends both directions at once: a
// blocked receive returns 0 and a waiting send fails, which is how the server
// drops a connection from another thread. Writes never raise SIGPIPE.
//
// Thread-safety: one reader thread may receive while other threads send and shut
// down; callers serialise their sends (the WebSocket send lock does).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace kvt {

class Socket final {
 public:
  explicit Socket(int fd, std::string peer_address = {});
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  // The peer's IP address as text (IPv4-mapped IPv6 addresses as the kernel reports them).
  const std::string& peer_address() const { return peer_address_; }

  // Receives up to `capacity` bytes: the count, 0 when the peer closed, -1 on error.
  long receive_some(char* buffer, std::size_t capacity);

  // Writes all of `data`, waiting as long as needed. False on error.
  bool send_all(std::string_view data);

  // Writes all of `data` before the monotonic time `deadline` (seconds, see
  // util/local_time.h). False on error or when the deadline passes; the stream
  // may then hold part of the data, so the caller must drop the connection.
  bool send_all_before(std::string_view data, double deadline);

  // Ends both directions; idempotent. The descriptor stays open until destruction.
  void shut_down();
  // Ends only the sending side (the peer sees the end of the reply).
  void shut_down_sending();
  bool is_shut_down() const { return shut_down_.load(); }

 private:
  int fd_;
  std::string peer_address_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace kvt
