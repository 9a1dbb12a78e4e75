/*
 * Builds and reads WebSocket frames and the handshake's accept value. ws_encode writes one final
 * text frame with the shortest length form. ws_decode_frame reads the header, extended length and
 * mask of the first frame and refuses a declared length over the limit. Until the whole payload is
 * present, it returns no frame.
 */
#include "net/ws_codec.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "util/text.h"

namespace kvt {

std::string ws_accept(std::string_view key) {
  std::string input = trim(key);
  input += WS_MAGIC;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The 20 digest bytes Base64-encode to 4 × 7 = 28 characters; the extra byte holds the
  // terminator EVP_EncodeBlock writes, and n comes back as 28.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

std::string ws_encode(std::string_view text) {
  const std::uint64_t n = text.size();
  std::string frame;
  frame.reserve(text.size() + 10);
  // 0x81 is FIN plus the text opcode. A 5-byte text takes one length byte; 300 gives 126 then 0x01
  // 0x2C; 70000 gives 127 then eight big-endian bytes. The reserve of 10 covers the longest
  // header.
  frame.push_back(static_cast<char>(0x81));
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((n >> 8) & 0xff));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  frame.append(text);
  return frame;
}

WsDecodeResult ws_decode_frame(std::string_view data, bool* too_large, WsDecodeLimits limits) {
  if (too_large != nullptr) *too_large = false;
  if (data.size() < 2) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  WsFrame frame;
  frame.fin = (byte(0) & 0x80) != 0;
  // The three reserved bits between FIN and the opcode are not examined.
  frame.opcode = byte(0) & 0x0f;
  const bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t length = byte(1) & 0x7f;
  std::size_t offset = 2;
  if (length == 126) {
    if (data.size() < 4) return {};
    length = (std::uint64_t{byte(2)} << 8) | byte(3);
    offset = 4;
  } else if (length == 127) {
    if (data.size() < 10) return {};
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    offset = 10;
  }
  if (length > limits.max_payload) {
    if (too_large != nullptr) *too_large = true;
    return {};
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (data.size() < offset + 4) return {};
    for (std::size_t i = 0; i < 4; ++i) mask[i] = byte(offset + i);
    offset += 4;
  }
  // Each earlier return ensures offset does not exceed data.size(), so this subtraction cannot
  // wrap.
  if (data.size() - offset < length) return {};
  frame.payload.assign(data.substr(offset, static_cast<std::size_t>(length)));
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
  }
  WsDecodeResult result;
  result.frame = std::move(frame);
  // For example, a masked frame with a 5-byte payload consumes 2 + 4 + 5 = 11 bytes.
  result.consumed = offset + static_cast<std::size_t>(length);
  return result;
}

}  // namespace kvt
