/*
 * Serves the WebSocket channel on a real port, with RecordingHooks capturing what the read loop
 * hands over and a console capture collecting log lines. Tests drive it with WsTestClient, often
 * writing raw frames. They check the exact handshake, query parsing, how fragments and control
 * frames are assembled, that bad messages are logged while the connection stays open, that
 * oversized frames close it, and that concurrent writes keep frames whole.
 */
#include "net/ws_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/console.h"
#include "tests/net/channel_hooks_recorder.h"
#include "tests/support/server_fixture.h"
#include "tests/support/net_client.h"

namespace kvt {
namespace {

using testing::RecordingHooks;
using testing::ServingThread;
using testing::WsTestClient;

class NoHttp final : public HttpHandler {
 public:
  void handle(HttpExchange& exchange) override { exchange.send_error(404); }
};

// The capture callback runs on server threads, so lines_ is guarded by lines_mutex_. capture_ is
// declared before server_, so it exists for every line the server logs.
class ChannelTest : public ::testing::Test {
 protected:
  std::vector<std::string> console_lines() {
    std::lock_guard<std::mutex> hold(lines_mutex_);
    return lines_;
  }
  // Polls a copy of the lines every 10 ms until the deadline; false means no line matched in time.
  bool wait_for_line_containing(const std::string& text, double timeout = 3.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& line : console_lines()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  ScopedConsoleCapture capture_{[this](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_mutex_);
    lines_.push_back(line);
  }};
  NoHttp http_;
  RecordingHooks hooks_;
  ServingThread server_{http_, hooks_};
};

TEST_F(ChannelTest, UpgradeAnswersExactly101AndGreetsTheConnection) {
  WsTestClient client(server_.port(), "/anything?role=viewer&mat=2&device=tab%201&session=s&instance=i");
  EXPECT_EQ(client.handshake(),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  client.send_json({{"type", "hello"}});
  // Waiting for the first message ensures add has run before its recorded values are read.
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  const auto added = hooks_.added_copy();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].role, "viewer");
  EXPECT_EQ(added[0].mat, 2);
  EXPECT_EQ(added[0].device, "tab%201");  // query values are never percent-decoded
  EXPECT_EQ(added[0].claimed_session, "s");
  EXPECT_EQ(added[0].instance, "i");
  EXPECT_TRUE(added[0].client_is_local);
  EXPECT_TRUE(wait_for_line_containing("  [+] viewer mat=2 connected (id=1, device=tab%201)"));
}

TEST_F(ChannelTest, QueryRulesForRoleAndMat) {
  {
    // Without a role the connection is a director. The blank-padded first mat, the bare x and the
    // later mat=-3 leave mat at -3, and device defaults to empty.
    WsTestClient defaults(server_.port(), "/ws?mat=%20-3%20&x&mat=-3");  // later piece wins; negative kept
    defaults.send_json({{"type", "a"}});
    ASSERT_TRUE(hooks_.wait_for_messages(1));
    EXPECT_EQ(hooks_.added_copy()[0].role, "director");
    EXPECT_EQ(hooks_.added_copy()[0].mat, -3);
    EXPECT_EQ(hooks_.added_copy()[0].device, "");
  }
  // An empty, unknown or wrongly cased role is refused with a 400 before any upgrade, so role
  // matching is case-sensitive.
  for (const char* target : {"/ws?role=", "/ws?role=admin", "/ws?role=Viewer"}) {
    WsTestClient refused(server_.port(), target);
    EXPECT_EQ(refused.handshake().rfind("HTTP/1.0 400 Unsupported WebSocket role\r\n", 0), 0u) << target;
  }
  WsTestClient letters(server_.port(), "/ws?role=scorer&mat=one");
  EXPECT_EQ(letters.handshake(), "");  // closed without any reply
  // Still 1: the refused and non-numeric requests never reached add.
  EXPECT_EQ(hooks_.added_copy().size(), 1u);
}

TEST_F(ChannelTest, FragmentsWithAPingBetweenAreDeliveredOnceWhole) {
  WsTestClient client(server_.port(), "/ws?role=scorer&mat=1");
  // Sent in order: first fragment, middle fragment, a ping, a whole message, last fragment. The
  // whole message is delivered first, and the fragments are joined once the final one arrives.
  client.send_frame(WS_OPCODE_TEXT, "{\"type\":", false);
  client.send_frame(WS_OPCODE_CONTINUATION, "\"frag\",", false);
  client.send_frame(WS_OPCODE_PING, "payload is not echoed");
  client.send_json({{"type", "between"}});  // a whole message in the middle leaves the fragments alone
  client.send_frame(WS_OPCODE_CONTINUATION, "\"n\":1}", true);

  auto pong = client.socket().receive_some(2.0, 2);
  ASSERT_TRUE(pong);
  // The reply is exactly two bytes, so the ping's payload is not sent back.
  EXPECT_EQ(*pong, std::string("\x8A\x00", 2));
  ASSERT_TRUE(hooks_.wait_for_messages(2));
  const auto messages = hooks_.messages_copy();
  EXPECT_EQ(messages[0], Json({{"type", "between"}}));
  EXPECT_EQ(messages[1], Json::parse(R"({"type":"frag","n":1})"));
}

TEST_F(ChannelTest, StrayContinuationAndBinaryFramesAreIgnored) {
  WsTestClient client(server_.port(), "/ws?role=viewer");
  client.send_frame(WS_OPCODE_CONTINUATION, "{\"type\":\"stray\"}", true);
  client.send_frame(WS_OPCODE_BINARY, "{\"type\":\"binary\"}", true);
  client.send_json({{"type", "real"}});
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  // A short pause lets any wrongly accepted frame show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(hooks_.messages_copy().size(), 1u);
  EXPECT_EQ(hooks_.messages_copy()[0]["type"], "real");
}

TEST_F(ChannelTest, FrameArrivingByteByByteIsDecodedOnceComplete) {
  WsTestClient client(server_.port(), "/ws?role=viewer");
  // Build the masked frame through the client, then dribble it out.
  const std::string text = R"({"type":"slow","pad":")" + std::string(200, 'x') + "\"}";
  // 0x81 is a final text frame, and 0x80 | 126 sets the mask bit and selects a 16-bit length. The
  // text is 224 bytes, giving length bytes 0 and 224.
  std::string frame;
  frame += static_cast<char>(0x81);
  frame += static_cast<char>(0x80 | 126);
  frame += static_cast<char>(text.size() >> 8);
  frame += static_cast<char>(text.size() & 0xff);
  frame += std::string(4, '\0');  // zero mask: payload bytes stay as they are
  frame += text;
  for (char byte : frame) {
    client.socket().send(std::string(1, byte));
    // Bytes go out one per send, with a pause at the single '{', so the server holds a partial
    // frame for a while.
    if (byte == '{') std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  EXPECT_EQ(hooks_.messages_copy()[0]["type"], "slow");
}

TEST_F(ChannelTest, BadMessagesGiveOneErrorLineEachAndTheConnectionStaysOpen) {
  WsTestClient client(server_.port(), "/ws?role=director");
  client.send_text("[1,2]");
  client.send_text("{not json");
  client.send_text(std::string("{\"type\":\"\xff\"}"));
  // Five bad inputs come first: a JSON array, broken JSON, an invalid UTF-8 byte, a handler throw,
  // and a control character with a long tail. Messages are handled in order, so by the time
  // still-open arrives all five errors are logged.
  client.send_json({{"type", "explode"}});
  client.send_text(std::string("\x01{") + std::string(200, 'z'));
  client.send_json({{"type", "still-open"}});
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  EXPECT_EQ(hooks_.messages_copy()[0]["type"], "still-open");

  std::vector<std::string> errors;
  for (const auto& line : console_lines()) {
    if (line.rfind("  msg error: ", 0) == 0) errors.push_back(line);
  }
  // Exactly one line per bad input. In the last, \x01, '{' and 118 'z' are the first 120 input
  // bytes.
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_NE(errors[0].find(" | preview='[1,2]'"), std::string::npos) << errors[0];
  // The invalid byte appears replaced in the preview rather than copied raw.
  EXPECT_NE(errors[2].find("preview='{\"type\":\"\xEF\xBF\xBD\"}'"), std::string::npos) << errors[2];
  EXPECT_NE(errors[3].find("handler failed"), std::string::npos) << errors[3];
  // Control characters are escaped and the preview stops at 120 bytes.
  EXPECT_NE(errors[4].find("preview='\\x01{" + std::string(118, 'z') + "'"), std::string::npos) << errors[4];
}

TEST_F(ChannelTest, DeeplyNestedJsonIsAMessageErrorNotACrash) {
  WsTestClient client(server_.port(), "/ws?role=viewer");
  // 100,000 opening and closing brackets; the later "after" message shows the connection survived.
  client.send_text(std::string(100000, '[') + std::string(100000, ']'));
  client.send_json({{"type", "after"}});
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  EXPECT_TRUE(wait_for_line_containing("msg error: Invalid JSON: nested deeper than"));
}

TEST_F(ChannelTest, CloseFrameEndsTheConnectionAndRunsTheCleanUp) {
  // A close frame with an empty payload must run remove, close the socket from the server side and
  // log the disconnect line.
  WsTestClient client(server_.port(), "/ws?role=scorer&mat=4&device=tab");
  client.send_frame(WS_OPCODE_CLOSE, "");
  ASSERT_TRUE(hooks_.wait_for_removal(1));
  EXPECT_TRUE(client.closed_by_peer(2.0));
  EXPECT_TRUE(wait_for_line_containing("  [-] scorer mat=4 disconnected (id=1, device=tab)"));
}

TEST_F(ChannelTest, AFrameOverTheSizeLimitClosesTheConnection) {
  WsTestClient client(server_.port(), "/ws?role=viewer");
  // The mask bit with the 64-bit length marker, then eight length bytes whose top byte is 0x7f,
  // then four mask bytes and no payload. The server must close without waiting for the declared
  // data.
  std::string header("\x81\xff", 2);
  header.push_back('\x7f');
  for (int i = 0; i < 7; ++i) header.push_back('\0');
  client.socket().send(header + "mask");
  ASSERT_TRUE(hooks_.wait_for_removal(1));
  EXPECT_TRUE(client.closed_by_peer(2.0));
}

TEST_F(ChannelTest, WritesFromManyThreadsNeverInterleave) {
  WsTestClient client(server_.port(), "/ws?role=viewer");
  client.send_json({{"type", "ready"}});
  ASSERT_TRUE(hooks_.wait_for_messages(1));
  auto connection = hooks_.connections.at(0);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Four threads times 50 frames give the 200 reads below; a torn or interleaved frame would
        // fail to parse or have the wrong pad length. Writers are joined only after reading, so
        // the client drains while they write.
        connection->write_bounded(ws_encode(Json({{"t", t}, {"pad", std::string(3000, 'p')}}).dump()), 2.0);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto message = client.read_json(3.0);
    ASSERT_TRUE(message) << "frame " << i;
    ASSERT_EQ((*message)["pad"].get<std::string>().size(), 3000u);
  }
  for (auto& writer : writers) writer.join();
}

}  // namespace
}  // namespace kvt
