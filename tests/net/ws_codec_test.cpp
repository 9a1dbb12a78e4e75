/*
 * Tests the codec functions on byte strings, with no sockets. It covers ws_accept's handshake
 * answer and key trimming, and the header size ws_encode picks for each length class. For
 * ws_decode_frame it covers unmasking, waiting for whole frames, reading fin and opcode, and
 * flagging an oversized declared length early.
 */
#include "net/ws_codec.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(WsAccept, MatchesTheHandshakeExampleAndTrimsTheKey) {
  EXPECT_EQ(ws_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Leading spaces and a trailing tab around the key give the same answer.
  EXPECT_EQ(ws_accept("  dGhlIHNhbXBsZSBub25jZQ==\t"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsEncode, ChoosesTheLengthClassByPayloadSize) {
  struct Row { std::size_t size; std::string header; };
  // Sizes sit at class edges: 125 is the largest one-byte length, 126 and 65535 bound the 16-bit
  // class, and 65536 is the first that needs eight length bytes.
  const Row rows[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Row& row : rows) {
    const std::string frame = ws_encode(std::string(row.size, 'x'));
    ASSERT_EQ(frame.size(), row.header.size() + row.size) << row.size;
    EXPECT_EQ(frame.substr(0, row.header.size()), row.header) << row.size;
    // What we encode, we decode back whole.
    auto decoded = ws_decode_frame(frame);
    ASSERT_TRUE(decoded.frame) << row.size;
    EXPECT_TRUE(decoded.frame->fin);
    EXPECT_EQ(decoded.frame->opcode, WS_OPCODE_TEXT);
    EXPECT_EQ(decoded.frame->payload.size(), row.size);
    EXPECT_EQ(decoded.consumed, frame.size());
  }
}

// Builds a masked client frame. A length below 126 goes in the second byte with the mask bit;
// below 65536 it follows the 0xfe marker as two big-endian bytes, otherwise it follows 0xff as
// eight. Each payload byte is XORed with the mask, cycling every four bytes. For 300 bytes the
// length part is 0xfe, 0x01, 0x2c.
std::string masked_frame(int first_byte, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(first_byte));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame += {static_cast<char>(0xfe), static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
  } else {
    frame.push_back(static_cast<char>(0xff));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

TEST(WsDecodeFrame, UnmasksEveryLengthClass) {
  for (std::size_t size : {0u, 5u, 125u, 126u, 65535u, 65536u}) {
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    // The appended tail checks that consumed stops exactly at the frame's end.
    const std::string frame = masked_frame(0x81, payload) + "tail";
    auto decoded = ws_decode_frame(frame);
    ASSERT_TRUE(decoded.frame) << size;
    EXPECT_EQ(decoded.frame->payload, payload) << size;
    EXPECT_EQ(frame.substr(decoded.consumed), "tail") << size;
  }
}

TEST(WsDecodeFrame, WaitsForEveryByteOfASplitFrame) {
  const std::string frame = masked_frame(0x81, std::string(300, 'q'));
  // A 300-byte payload makes a 308-byte frame (2 header, 2 length, 4 mask). Every shorter prefix
  // must give no frame and consume nothing, so the caller keeps buffering.
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    auto partial = ws_decode_frame(frame.substr(0, cut));
    EXPECT_FALSE(partial.frame) << "decoded with only " << cut << " bytes";
    EXPECT_EQ(partial.consumed, 0u);
  }
  EXPECT_TRUE(ws_decode_frame(frame).frame);
}

TEST(WsDecodeFrame, ReadsFinOpcodeAndIgnoresReservedBits) {
  auto continuation = ws_decode_frame(masked_frame(0x70, "abc"));  // reserved bits set, fin clear, opcode 0
  ASSERT_TRUE(continuation.frame);
  EXPECT_FALSE(continuation.frame->fin);
  EXPECT_EQ(continuation.frame->opcode, WS_OPCODE_CONTINUATION);
  auto ping = ws_decode_frame(std::string("\x89\x02hi", 4));  // unmasked frames are accepted as they are
  ASSERT_TRUE(ping.frame);
  EXPECT_EQ(ping.frame->opcode, WS_OPCODE_PING);
  EXPECT_EQ(ping.frame->payload, "hi");
}

TEST(WsDecodeFrame, ReportsADeclaredLengthOverTheLimitWithoutWaitingForIt) {
  std::string header("\x81\xff", 2);
  header.push_back('\x7f');
  for (int i = 0; i < 7; ++i) header.push_back('\0');  // declares far more than the limit, sends none of it
  bool too_large = false;
  // Only the 10 header bytes exist, yet the limit of 1024 is enough to report too_large.
  auto decoded = ws_decode_frame(header, &too_large, WsDecodeLimits{1024});
  EXPECT_FALSE(decoded.frame);
  EXPECT_TRUE(too_large);
}

}  // namespace
}  // namespace kvt
