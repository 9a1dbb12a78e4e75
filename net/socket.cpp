/*
 * Thin wrappers over one connected descriptor. Receives and blocking sends retry after EINTR, and
 * sends loop over partial writes. The deadline send pairs non-blocking sends with poll, so it
 * never waits past the caller's monotonic deadline.
 */
#include "net/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "util/local_time.h"

namespace kvt {

Socket::Socket(int fd, std::string peer_address) : fd_(fd), peer_address_(std::move(peer_address)) {}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

long Socket::receive_some(char* buffer, std::size_t capacity) {
  while (true) {
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool Socket::send_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Socket::send_all_before(std::string_view data, double deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const double remaining = deadline - monotonic_seconds();
    if (remaining <= 0) return false;
    pollfd waiting{fd_, POLLOUT, 0};
    // Rounding up keeps a remainder below a millisecond from becoming a zero timeout: with 0.0004
    // s left, poll waits 1 ms instead of returning at once.
    const int timeout_ms = static_cast<int>(std::ceil(remaining * 1000.0));
    int ready = ::poll(&waiting, 1, timeout_ms);
    // A timeout or EINTR just loops; the next send that would block rechecks the deadline and
    // gives up once it has passed.
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

void Socket::shut_down() {
  // The flag is set before the shutdown, so a reader woken by it already sees the socket as shut
  // down.
  shut_down_.store(true);
  ::shutdown(fd_, SHUT_RDWR);
}

void Socket::shut_down_sending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace kvt
