/*
 * Serves the WebSocket side of a connection thread. _ws_upgrade reads the query into
 * WsUpgradeValues, rejects unknown roles, answers 101 and wraps the socket in a WsConnection.
 * ws_client then registers it with the hooks and feeds the already-buffered bytes and every later
 * chunk to a ReadLoop. On any end it closes the socket, removes the registration and pushes new
 * counts. ReadLoop turns bytes into frames with ws_decode_frame and frames into messages, which
 * deliver parses and hands to on_message, catching whatever it throws.
 */
#include "net/ws_channel.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/console.h"
#include "core/constants.h"
#include "net/http_query.h"
#include "net/local_address.h"
#include "net/ws_codec.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

namespace {

std::string device_label(const std::string& device) { return device.empty() ? "-" : device; }

// Frames of one connection decoded into messages: ping answers, fragments joined.
class ReadLoop final {
 public:
  ReadLoop(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values, WsChannelHooks& hooks,
           long long cid)
      : connection_(connection), values_(values), hooks_(hooks), cid_(cid) {}

  // Handles every complete frame in the buffer; false when the connection must end.
  bool drain(std::string& buffer) {
    // Frames are consumed by advancing an offset, and the buffer is erased once at the end; the
    // bytes of an unfinished frame stay at the front and wait for the next receive.
    std::size_t offset = 0;
    bool keep_open = true;
    while (keep_open) {
      bool too_large = false;
      WsDecodeResult decoded = ws_decode_frame(std::string_view(buffer).substr(offset), &too_large,
                                               WsDecodeLimits{WS_MAX_MESSAGE_BYTES});
      // The limit is judged on the declared length, before the payload arrives, so an oversized
      // frame ends the connection without being buffered.
      if (too_large) {
        _console_print("  [!] " + values_.role + " mat=" + std::to_string(values_.mat) +
                       " sent a frame over the size limit (id=" + std::to_string(cid_) + ")");
        return false;
      }
      if (!decoded.frame) break;
      offset += decoded.consumed;
      keep_open = handle(*decoded.frame);
    }
    buffer.erase(0, offset);
    return keep_open;
  }

 private:
  bool handle(WsFrame& frame) {
    switch (frame.opcode) {
      case WS_OPCODE_CLOSE:
        // The loop ends without sending a close frame back; ws_client's clean-up then shuts the
        // socket down.
        return false;
      case WS_OPCODE_PING:
        // Every ping gets the same empty pong, whatever its payload; a failed pong write does not
        // end the loop here.
        connection_->write_bounded(WS_EMPTY_PONG, WEBSOCKET_SEND_TIMEOUT_SEC);
        return true;
      case WS_OPCODE_TEXT:
        if (frame.fin) {
          deliver(frame.payload);
        } else {
          // A new fragmented message replaces one that never finished.
          fragments_ = std::move(frame.payload);
          fragmenting_ = true;
        }
        return true;
      case WS_OPCODE_CONTINUATION:
        if (!fragmenting_) return true;
        // The bound applies to the joined message, so many small fragments cannot together grow
        // past WS_MAX_MESSAGE_BYTES.
        if (fragments_.size() + frame.payload.size() > WS_MAX_MESSAGE_BYTES) {
          _console_print("  [!] " + values_.role + " mat=" + std::to_string(values_.mat) +
                         " sent a message over the size limit (id=" + std::to_string(cid_) + ")");
          return false;
        }
        fragments_ += frame.payload;
        if (frame.fin) {
          fragmenting_ = false;
          // std::exchange hands over the joined text and leaves fragments_ empty for the next
          // message.
          deliver(std::exchange(fragments_, {}));
        }
        return true;
      default:
        return true;  // pongs, binary frames and unknown opcodes are ignored
    }
  }

  void deliver(const std::string& payload) {
    try {
      Json message = parse_channel_message(payload);
      if (!message.is_object()) throw std::runtime_error("message is not a JSON object");
      hooks_.on_message(cid_, values_.role, values_.mat, message);
    } catch (const std::exception& error) {
      _console_print(std::string("  msg error: ") + error.what() + " | preview=" + message_preview(payload));
    } catch (...) {
      _console_print("  msg error: unknown failure | preview=" + message_preview(payload));
    }
  }

  // These are references to ws_client's arguments; the loop is a local of that call and never
  // outlives them.
  const std::shared_ptr<WsConnection>& connection_;
  const WsUpgradeValues& values_;
  WsChannelHooks& hooks_;
  long long cid_;
  bool fragmenting_ = false;
  std::string fragments_;
};

}  // namespace

Json parse_channel_message(const std::string& payload) { return parse_json_strict(payload); }

std::string message_preview(const std::string& payload) {
  // The cut is made by bytes before decoding, so a character split at byte 120 shows as a
  // replacement character. For example, the payload a, newline, b previews as 'a\nb'.
  const std::string text = utf8_with_replacement(std::string_view(payload).substr(0, 120));
  std::string out = "'";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become hex escapes, so byte 1 shows as \x01; bytes from 0x80 up
        // belong to UTF-8 characters and are kept.
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "'";
}

void ws_client(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values,
               WsChannelHooks& hooks, std::string initial_bytes) {
  const long long cid = hooks.add(connection, values);
  _console_print("  [+] " + values.role + " mat=" + std::to_string(values.mat) + " connected (id=" +
                 std::to_string(cid) + ", device=" + device_label(values.device) + ")");
  try {
    hooks.welcome(cid);
    ReadLoop loop(connection, values, hooks, cid);
    // Bytes that arrived together with the handshake are decoded before the first receive;
    // skipping them would lose the frames they hold.
    std::string buffer = std::move(initial_bytes);
    bool open = loop.drain(buffer);
    char chunk[WS_RECEIVE_CHUNK];
    while (open) {
      const long n = connection->socket()->receive_some(chunk, sizeof chunk);
      // 0 comes when the peer closes or when close() from another thread has shut the socket down;
      // -1 comes on error.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      open = loop.drain(buffer);
    }
  } catch (...) {
    // Any failure while receiving ends the connection through the normal clean-up.
  }
  // Shutting down before the record is removed makes any writer still holding the connection fail
  // at once, because write_bounded checks closed() first.
  connection->close();
  hooks.remove(cid);
  _console_print("  [-] " + values.role + " mat=" + std::to_string(values.mat) + " disconnected (id=" +
                 std::to_string(cid) + ", device=" + device_label(values.device) + ")");
  hooks.push_connections();
}

void _ws_upgrade(HttpExchange& exchange, WsChannelHooks& hooks) {
  const std::string key = exchange.header("Sec-WebSocket-Key").value_or("");
  const QueryValues query = parse_query(exchange.target());
  const auto value_of = [&](const char* name, const char* fallback) {
    auto found = query.find(name);
    return found == query.end() ? std::string(fallback) : found->second;
  };

  WsUpgradeValues values;
  values.role = value_of("role", "director");
  // Without a role parameter the client is a director; any other value than the three roles gets a
  // 400 and no upgrade.
  if (values.role != "scorer" && values.role != "viewer" && values.role != "director") {
    exchange.send_error(400, "Unsupported WebSocket role");
    return;
  }
  if (auto mat = query.find("mat"); mat != query.end()) {
    auto number = parse_decimal_integer(mat->second);
    if (!number) return;  // no reply: the connection is simply closed
    values.mat = *number;
  }
  values.device = value_of("device", "");
  values.claimed_session = value_of("session", "");
  values.instance = value_of("instance", "");

  exchange.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + ws_accept(key) + "\r\n\r\n");
  // If the 101 could not be written, the peer never saw the upgrade, so nothing is registered.
  if (exchange.write_failed()) return;
  values.client_is_local = is_local_client_address(exchange.client_address());

  auto connection = std::make_shared<WsConnection>(exchange.socket());
  // take_buffered_bytes passes on whatever the head parser had read beyond the request head.
  ws_client(connection, values, hooks, exchange.take_buffered_bytes());
}

}  // namespace kvt
