#include "tests/support/net_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "util/local_time.h"

namespace kvt::testing {

// SOCK_CLOEXEC keeps the descriptor out of child processes. A failed socket() shares the
// failed-connect branch, so either failure throws, and only a valid descriptor is closed.
TestSocket::TestSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

TestSocket::~TestSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// send may write only part of the buffer, so the loop advances by each count until every byte is
// out. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, which would end
// the test process.
void TestSocket::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// The wait is converted to whole milliseconds, so 0.25 becomes 250. A time-out or poll error
// returns an empty string. recv returning 0 at end of stream, or an error, returns no value, which
// callers treat as closed.
std::optional<std::string> TestSocket::receive_some(double timeout, std::size_t capacity) {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout * 1000)) <= 0) return std::string();
  std::string data(capacity, '\0');
  ssize_t n = ::recv(fd_, data.data(), capacity, 0);
  if (n <= 0) return std::nullopt;
  // The buffer is sized to capacity up front and shrunk to the count recv returned.
  data.resize(static_cast<std::size_t>(n));
  return data;
}

// Each pass gets only the time left before one deadline, so the total wait stays near timeout.
// Time-outs add empty chunks, and the loop ends early only when the peer closes.
std::string TestSocket::receive_until_closed(double timeout) {
  const double deadline = monotonic_seconds() + timeout;
  std::string all;
  while (monotonic_seconds() < deadline) {
    auto chunk = receive_some(deadline - monotonic_seconds());
    if (!chunk) break;
    all += *chunk;
  }
  return all;
}

// Data that arrives is read and dropped. Only a close before the deadline gives true, so a peer
// that stays silent or keeps sending gives false.
bool TestSocket::closed_by_peer(double timeout) {
  const double deadline = monotonic_seconds() + timeout;
  while (monotonic_seconds() < deadline) {
    auto chunk = receive_some(deadline - monotonic_seconds());
    if (!chunk) return true;
  }
  return false;
}

// Names match regardless of case. Equal length is required first, so strncasecmp compares whole
// names rather than prefixes. The first match wins when a name repeats.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.c_str(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

// Splits at the first blank line; with none, everything is head and the body is empty. The status
// code is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404. It is
// read only when the status line has at least 12 characters.
HttpReply parse_http_reply(const std::string& raw) {
  HttpReply reply;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  reply.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  reply.status_line = head.substr(0, line_end);
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  // Each pass takes the line after the previous CRLF and ends after the last one. A line without a
  // colon is skipped. Leading spaces are stripped from the value, but the name is kept as sent.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  return reply;
}

HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                       double timeout) {
  TestSocket socket(port);
  // No Content-Length is added, so a caller sending a body supplies that header itself. The reply
  // read relies on the server closing after it answers.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n" + body;
  socket.send(request);
  return parse_http_reply(socket.receive_until_closed(timeout));
}

// If no full head arrives within five seconds, or the peer closes, handshake_ keeps whatever was
// read, possibly nothing; the constructor does not throw.
WsTestClient::WsTestClient(int port, const std::string& target) : socket_(port) {
  socket_.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const double deadline = monotonic_seconds() + 5.0;
  std::string received;
  while (received.find("\r\n\r\n") == std::string::npos && monotonic_seconds() < deadline) {
    auto chunk = socket_.receive_some(deadline - monotonic_seconds(), 1);  // byte by byte: frames may follow
    if (!chunk) break;
    received += *chunk;
  }
  handshake_ = received;
}

// The first byte holds the FIN flag and opcode. The length comes next with the mask bit set: one
// byte below 126, a 16-bit big-endian length after 126 up to 65535, or a 64-bit length after 127.
// For example, 300 bytes give 0xFE, 0x01, 0x2C. Passing fin false lets tests send fragments.
void WsTestClient::send_frame(int opcode, const std::string& payload, bool fin) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  // Client frames must be masked, so each payload byte is XORed with byte i mod 4 of this fixed
  // key.
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  socket_.send(frame);
}

// Buffered frames are returned without waiting. More is read only when buffer_ lacks a whole
// frame, and consumed bytes are erased so the next call starts at the following frame. On close or
// time-out, partial bytes stay in buffer_.
std::optional<WsFrame> WsTestClient::read_frame(double timeout) {
  const double deadline = monotonic_seconds() + timeout;
  while (true) {
    WsDecodeResult decoded = ws_decode_frame(buffer_);
    if (decoded.frame) {
      buffer_.erase(0, decoded.consumed);
      return decoded.frame;
    }
    const double remaining = deadline - monotonic_seconds();
    if (remaining <= 0) return std::nullopt;
    auto chunk = socket_.receive_some(remaining);
    if (!chunk) return std::nullopt;
    buffer_ += *chunk;
  }
}

// Non-text frames are dropped. The remaining time is clamped at zero, so after the deadline
// read_frame can still return a buffered frame but waits no more.
std::optional<Json> WsTestClient::read_json(double timeout) {
  const double deadline = monotonic_seconds() + timeout;
  while (true) {
    auto frame = read_frame(std::max(0.0, deadline - monotonic_seconds()));
    if (!frame) return std::nullopt;
    if (frame->opcode == WS_OPCODE_TEXT) return Json::parse(frame->payload);
  }
}

// Messages of other types are discarded, each read getting only the time left before the one
// deadline.
std::optional<Json> WsTestClient::read_until_type(const std::string& type, double timeout) {
  const double deadline = monotonic_seconds() + timeout;
  while (true) {
    auto message = read_json(std::max(0.0, deadline - monotonic_seconds()));
    if (!message) return std::nullopt;
    if (message->value("type", "") == type) return message;
  }
}

}  // namespace kvt::testing
