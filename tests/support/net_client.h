// Loopback clients for tests: a raw TCP socket, a WebSocket client that masks its
// frames like a browser, and a one-shot HTTP request. Every call is bounded by a
// time-out so a broken server fails the test instead of hanging it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/ws_codec.h"
#include "util/json.h"

namespace kvt::testing {

class TestSocket final {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error on failure.
  explicit TestSocket(int port);
  ~TestSocket();
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  void send(const std::string& bytes);
  // Up to `capacity` bytes within `timeout` seconds: "" on time-out, no value when closed.
  std::optional<std::string> receive_some(double timeout, std::size_t capacity = 65536);
  // Everything until the peer closes (or the time-out passes).
  std::string receive_until_closed(double timeout);
  // True when the peer has closed the connection within `timeout`.
  bool closed_by_peer(double timeout);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct HttpReply {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

// Sends one request (head and body as given) and reads the reply until the server closes.
HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "", double timeout = 5.0);
HttpReply parse_http_reply(const std::string& raw);

class WsTestClient final {
 public:
  // Upgrades a connection to 127.0.0.1:port with `target` (e.g. "/ws?role=viewer").
  WsTestClient(int port, const std::string& target);

  // The raw reply head of the upgrade ("HTTP/1.1 101 ..." up to the blank line).
  const std::string& handshake() const { return handshake_; }

  void send_frame(int opcode, const std::string& payload, bool fin = true);
  void send_text(const std::string& text) { send_frame(WS_OPCODE_TEXT, text); }
  void send_json(const Json& message) { send_text(message.dump()); }
  // The next frame within `timeout` seconds, or no value.
  std::optional<WsFrame> read_frame(double timeout = 2.0);
  // The next text frame parsed as JSON, skipping other frames; no value on time-out.
  std::optional<Json> read_json(double timeout = 2.0);
  // Reads JSON messages until one of `type` arrives; no value on time-out.
  std::optional<Json> read_until_type(const std::string& type, double timeout = 2.0);
  bool closed_by_peer(double timeout) { return socket_.closed_by_peer(timeout); }
  TestSocket& socket() { return socket_; }

 private:
  TestSocket socket_;
  std::string handshake_;
  std::string buffer_;
};

}  // namespace kvt::testing
