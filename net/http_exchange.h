// One HTTP request on its connection, and the writer of its reply.
//
// The server parses the request line and headers before handing the exchange to
// a handler; the body is read only on request (`read_body`), so a handler can
// refuse an oversized body before a byte of it is read. Replies use the
// HTTP/1.0 status line and the connection closes after each reply.
//
// Ownership: created and owned by the connection's thread; not shared between
// threads. Write failures are remembered (`write_failed`) and never thrown: a
// peer that vanished only ends its own request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/socket.h"

namespace kvt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The standard reason phrase of a status code ("OK", "Not Found", ...).
const char* http_reason_phrase(int status);

class HttpExchange final {
 public:
  HttpExchange(std::shared_ptr<Socket> socket, std::string method, std::string target, HttpHeaders headers,
               std::string buffered_body);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  const std::string& method() const { return method_; }
  // The request target exactly as sent (path and query, still percent-encoded).
  const std::string& target() const { return target_; }
  // The target up to the first "?".
  std::string path() const;
  // The first header of that name (case-insensitive), or no value.
  std::optional<std::string> header(std::string_view name) const;
  const HttpHeaders& headers() const { return headers_; }
  const std::string& client_address() const { return socket_->peer_address(); }

  // Exactly `length` body bytes, or no value when the peer ends the stream first.
  std::optional<std::string> read_body(std::size_t length);

  // Writes "HTTP/1.0 {status} {reason}", the headers and the blank line. The
  // reason defaults to the standard phrase; CR and LF in it are replaced.
  void send_head(int status, const HttpHeaders& headers, std::string_view reason = {});
  // Writes body bytes after the head.
  void write(std::string_view bytes);
  // A complete reply with Content-Length.
  void send(int status, HttpHeaders headers, std::string_view body);
  // The plain error reply: `message` as the reason phrase and a small HTML page.
  void send_error(int status, std::string_view message = {});

  bool head_sent() const { return head_sent_; }
  bool write_failed() const { return write_failed_; }

  // The connection itself, for the WebSocket upgrade; the bytes already read past
  // the headers are handed over with it.
  std::shared_ptr<Socket> socket() const { return socket_; }
  std::string take_buffered_bytes() { return std::exchange(buffered_, {}); }

 private:
  std::shared_ptr<Socket> socket_;
  std::string method_;
  std::string target_;
  HttpHeaders headers_;
  std::string buffered_;  // bytes received after the headers and not yet read
  bool head_sent_ = false;
  bool write_failed_ = false;
};

}  // namespace kvt
