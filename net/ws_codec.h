// The WebSocket frame codec (RFC 6455 subset the server speaks).
//
// The server sends only single, unmasked, final text frames; it decodes masked
// and unmasked frames of any opcode and leaves their interpretation to the read
// loop. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvt {

inline constexpr const char* WS_MAGIC = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum WsOpcode : int {
  WS_OPCODE_CONTINUATION = 0,
  WS_OPCODE_TEXT = 1,
  WS_OPCODE_BINARY = 2,
  WS_OPCODE_CLOSE = 8,
  WS_OPCODE_PING = 9,
  WS_OPCODE_PONG = 10,
};

struct WsFrame {
  bool fin = false;
  int opcode = 0;
  std::string payload;  // already unmasked
};

// The Sec-WebSocket-Accept value for a key: Base64(SHA-1(trimmed key + WS_MAGIC)).
std::string ws_accept(std::string_view key);

// One complete server frame (0x81, length, payload) carrying `text`.
std::string ws_encode(std::string_view text);

// The two bytes of an empty pong frame.
inline constexpr std::string_view WS_EMPTY_PONG{"\x8A\x00", 2};

struct WsDecodeResult {
  std::optional<WsFrame> frame;  // no value: the first frame is not complete yet
  std::size_t consumed = 0;      // bytes of `data` the frame took (0 without a frame)
};

// Decodes the first complete frame of `data`. `max_payload` bounds the declared
// payload length: a longer frame sets `too_large` instead of waiting for bytes
// that would exhaust memory.
struct WsDecodeLimits {
  std::uint64_t max_payload = UINT64_MAX;
};
WsDecodeResult ws_decode_frame(std::string_view data, bool* too_large = nullptr,
                               WsDecodeLimits limits = {});

}  // namespace kvt
