/*
 * Holds one parsed request with the bytes already read past its head, and writes the reply as a
 * raw HTTP/1.0 status line, headers and body. Every reply goes through send_head and write, so
 * header text is flattened to one line and the first failed send silences all later writes.
 */
#include "net/http_exchange.h"

#include <strings.h>

#include "util/text.h"

namespace kvt {

namespace {

// Escapes the five HTML-special characters so the message can sit inside the error page's text.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A header line must never be split by what a caller puts in it.
std::string single_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

const char* http_reason_phrase(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // An unknown code gets an empty phrase, so its status line ends in a space, as in "HTTP/1.0
    // 418 ".
    default: return "";
  }
}

HttpExchange::HttpExchange(std::shared_ptr<Socket> socket, std::string method, std::string target,
                           HttpHeaders headers, std::string buffered_body)
    : socket_(std::move(socket)),
      method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      buffered_(std::move(buffered_body)) {}

// With no "?" find returns npos and substr keeps the whole target.
std::string HttpExchange::path() const { return target_.substr(0, target_.find('?')); }

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    // The length check comes first so strncasecmp compares whole names, not a prefix: "Host" does
    // not match "Hostname".
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpExchange::read_body(std::size_t length) {
  std::string body;
  // Bytes read along with the head are used first; any beyond length stay buffered for
  // take_buffered_bytes. Example: length 100 with 30 buffered takes those 30, then receives until
  // 70 more arrive.
  const std::size_t from_buffer = std::min(length, buffered_.size());
  body.assign(buffered_, 0, from_buffer);
  buffered_.erase(0, from_buffer);
  // Grow with the data actually received, never by the declared length alone.
  char chunk[65536];
  while (body.size() < length) {
    long n = socket_->receive_some(chunk, std::min(sizeof chunk, length - body.size()));
    // A closed or failed stream drops the partial body.
    if (n <= 0) return std::nullopt;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  return body;
}

void HttpExchange::send_head(int status, const HttpHeaders& headers, std::string_view reason) {
  std::string head = "HTTP/1.0 " + std::to_string(status) + " ";
  head += single_line(reason.empty() ? std::string_view(http_reason_phrase(status)) : reason);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += single_line(name) + ": " + single_line(value) + "\r\n";
  head += "\r\n";
  // Marked before writing, so a head whose send failed still counts as begun.
  head_sent_ = true;
  write(head);
}

void HttpExchange::write(std::string_view bytes) {
  // After the first failed send, later writes return at once.
  if (write_failed_) return;
  if (!socket_->send_all(bytes)) write_failed_ = true;
}

void HttpExchange::send(int status, HttpHeaders headers, std::string_view body) {
  // Content-Length is always appended from the body's size; headers arrives by value, so the
  // caller's list is untouched.
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  send_head(status, headers);
  write(body);
}

void HttpExchange::send_error(int status, std::string_view message) {
  const std::string phrase = message.empty() ? std::string(http_reason_phrase(status)) : single_line(message);
  const std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error response</title></head>\n"
      "<body>\n<h1>Error response</h1>\n<p>Error code: " +
      std::to_string(status) + "</p>\n<p>Message: " + html_escape(phrase) + ".</p>\n</body>\n</html>\n";
  HttpHeaders headers{{"Connection", "close"}, {"Content-Type", "text/html;charset=utf-8"},
                      {"Content-Length", std::to_string(page.size())}};
  send_head(status, headers, phrase);
  // HEAD replies and codes without a body (1xx, 204, 304) get the head only, though it still
  // states the page's length.
  if (method_ != "HEAD" && status >= 200 && status != 204 && status != 304) write(page);
}

}  // namespace kvt
