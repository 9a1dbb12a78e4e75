/*
 * Runs ThreadedServer on a real port through ServingThread and talks to it over raw sockets.
 * EchoHandler answers with the method, target and any body, throws for "/throw" and sends a plain
 * error for "/error", while RecordingHooks stands in for the WebSocket side. The tests cover
 * HTTP/1.0 replies, error replies, bad connections that leave later ones unharmed, upgrades taken
 * before the handler, port reuse, bind conflicts and shutdown before serving.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <system_error>

#include "tests/net/channel_hooks_recorder.h"
#include "tests/support/server_fixture.h"
#include "tests/support/net_client.h"

namespace kvt {
namespace {

using testing::http_request;
using testing::RecordingHooks;
using testing::ServingThread;
using testing::TestSocket;

// Echoes the request in a small reply; "/throw" fails inside the handler.
class EchoHandler final : public HttpHandler {
 public:
  void handle(HttpExchange& exchange) override {
    if (exchange.path() == "/throw") throw std::runtime_error("handler bug");
    if (exchange.path() == "/error") {
      exchange.send_error(403, "Invalid static path");
      return;
    }
    std::string body = exchange.method() + " " + exchange.target();
    if (auto length = exchange.header("content-length")) {
      auto data = exchange.read_body(std::stoul(*length));
      body += " body=" + data.value_or("<none>");
    }
    exchange.send(200, {{"Content-Type", "text/plain"}}, body);
  }
};

// Handler and hooks are fixture members, so they outlive every server a test creates.
class HttpServerTest : public ::testing::Test {
 protected:
  EchoHandler handler_;
  RecordingHooks hooks_;
};

TEST_F(HttpServerTest, RepliesWithHttp10AndClosesAfterEachReply) {
  ServingThread server(handler_, hooks_);
  auto reply = http_request(server.port(), "POST", "/api/x?a=1", {{"Content-Length", "5"}}, "hello");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.body, "POST /api/x?a=1 body=hello");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
}

TEST_F(HttpServerTest, PlainErrorReplyUsesTheMessageAsReasonPhrase) {
  ServingThread server(handler_, hooks_);
  auto reply = http_request(server.port(), "GET", "/error");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Invalid static path");
  EXPECT_EQ(reply.header("Content-Type"), "text/html;charset=utf-8");
  EXPECT_NE(reply.body.find("Error code: 403"), std::string::npos);
}

// Non-HTTP bytes, a head over HTTP_HEADER_LIMIT, a request cut off mid-line and a handler that
// throws each end only their own connection. The final request shows the server still answers.
TEST_F(HttpServerTest, GarbageOversizedHeadsAndFailingHandlersEndOnlyTheirOwnConnection) {
  ServingThread server(handler_, hooks_);
  {
    TestSocket garbage(server.port());
    garbage.send("\x16\x03\x01 definitely not http\r\n\r\n");
    EXPECT_TRUE(garbage.closed_by_peer(3.0));
  }
  {
    TestSocket huge(server.port());
    huge.send("GET / HTTP/1.1\r\nX-Big: " + std::string(HTTP_HEADER_LIMIT + 10, 'a') + "\r\n\r\n");
    EXPECT_TRUE(huge.closed_by_peer(3.0));
  }
  {
    TestSocket vanishing(server.port());
    vanishing.send("GET /ok HTT");
  }
  auto failed = http_request(server.port(), "GET", "/throw");
  // Status 0 means no reply came: the throwing handler's connection is closed with nothing sent.
  EXPECT_EQ(failed.status, 0);  // closed without a reply
  auto after = http_request(server.port(), "GET", "/ok");
  EXPECT_EQ(after.status, 200);
}

TEST_F(HttpServerTest, UpgradeIsTakenBeforeTheHandlerOnAnyPathAndCase) {
  ServingThread server(handler_, hooks_);
  TestSocket socket(server.port());
  // This path would otherwise go to the handler. The mixed-case Upgrade value and a 101 prefix
  // show the upgrade was taken first.
  socket.send("GET /api/load HTTP/1.1\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: x\r\n\r\n");
  auto head = socket.receive_some(2.0);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
}

TEST_F(HttpServerTest, RestartRebindsTheSamePortRightAfterServingTraffic) {
  int port = 0;
  {
    ServingThread first(handler_, hooks_);
    port = first.port();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_request(port, "GET", "/x").status, 200);
  }
  // The server closed those connections first, so they sit in TIME_WAIT now.
  ServingThread second(handler_, hooks_, port);
  EXPECT_EQ(second.port(), port);
  EXPECT_EQ(http_request(port, "GET", "/again").status, 200);
}

TEST_F(HttpServerTest, ASecondListenerOnAHeldPortFails) {
  ServingThread first(handler_, hooks_);
  // Both the loopback and the wildcard address on the held port must throw.
  EXPECT_THROW(ThreadedServer("127.0.0.1", first.port(), handler_, hooks_), std::system_error);
  EXPECT_THROW(ThreadedServer("0.0.0.0", first.port(), handler_, hooks_), std::system_error);
}

TEST_F(HttpServerTest, ShutdownBeforeServingMakesServeReturnAtOnce) {
  ThreadedServer server("127.0.0.1", 0, handler_, hooks_);
  server.shutdown();
  server.serve_forever();  // must not block
  server.server_close();
}

}  // namespace
}  // namespace kvt
