/*
 * Runs the request handler `H` behind a real listening socket over a temporary static folder and
 * data folder, and checks its gatekeeping, route matching, JSON reply headers, bounded body
 * reading, OPTIONS and unsupported methods, static files, open service endpoints and shutdown. The
 * fixture installs runtime settings first, gives H a director check and an exit hook that only
 * record what they see, registers three routes that stand in for real endpoints, and publishes the
 * serving port through active_port so origin checks compare against it. Each test sends requests
 * with http_request and inspects status, headers and body.
 */
#include "api/request_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "core/banner.h"
#include "core/constants.h"
#include "core/runtime_settings.h"
#include "tests/support/net_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/json_text.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::HttpReply;
using testing::ServingThread;
using testing::TempDir;
using testing::TestSocket;
using testing::write_file;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Only DIRECTOR_TOKEN passes the fixture's check; OTHER_TOKEN has the same length, so its refusal
// rests on the comparison alone.
const std::string DIRECTOR_TOKEN(48, 'a');
const std::string OTHER_TOKEN(48, 'b');

// A running server with `H` over a temporary static folder and data folder. The
// director check accepts DIRECTOR_TOKEN only; the process exit is counted.
class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeSettings settings;
    settings.STATIC_DIR = dir_ / "web";
    settings.DATA_DIR = dir_ / "data";
    settings.SAVES_DIR = settings.DATA_DIR / SAVES_DIR_NAME;
    settings.TOURNAMENTS_DIR = settings.DATA_DIR / TOURNAMENTS_DIR_NAME;
    // Settings are installed before the handler and server are built so both see these folders;
    // secret.txt sits outside the static folder so the traversal test can try to reach it.
    install_runtime_settings(settings);
    write_file(dir_ / "web" / "launch.html", "<p>launch</p>");
    write_file(dir_ / "web" / "index.html", "<p>index</p>");
    write_file(dir_ / "web" / "notes.md", "notes");
    write_file(dir_ / "secret.txt", "secret");

    HandlerDependencies dependencies;
    // Runs on the server thread, so the seen list is guarded by mutex_ for the test thread that
    // reads it afterwards.
    dependencies.director_session_authorized = [this](const std::string& token) {
      std::lock_guard<std::mutex> hold(mutex_);
      tokens_seen_.push_back(token);
      return token == DIRECTOR_TOKEN;
    };
    // Counts instead of exiting, so the shutdown test can observe the request without ending the
    // test process.
    dependencies.request_process_exit = [this] { ++exit_requests_; };
    handler_ = std::make_unique<H>(std::move(dependencies));
    // whole_target compares the target including its query, so "/api/save?x=1" misses this route;
    // exact_path compares the path only.
    handler_->add_post_route({RouteMatch::whole_target, "/api/save", reply_saved});
    handler_->add_post_route({RouteMatch::exact_path, "/api/cloud/stop", echo_bounded_body});
    handler_->add_get_route({RouteMatch::exact_path, "/api/live-state", reply_saved});
    server_ = std::make_unique<ServingThread>(*handler_, hooks_);
    // Stored after the server has its port, because the origin check compares an Origin's port
    // with this value.
    active_port().store(server_->port());
  }
  void TearDown() override { server_.reset(); }

  static void reply_saved(H& handler, HttpExchange& exchange) {
    // The note carries non-ASCII UTF-8 bytes so a test can check that replies keep them unescaped.
    handler._send_json(exchange, 200, Json{{"ok", true}, {"note", "caf\xc3\xa9"}});
  }
  // Stands in for a bounded cloud operation: 413 for a size refusal, 400 for a value refusal.
  static void echo_bounded_body(H& handler, HttpExchange& exchange) {
    const JsonBody body = handler._read_json_limited(exchange, SMALL_JSON_BODY_LIMIT);
    if (body.failure == JsonBodyFailure::size) {
      handler._send_json(exchange, 413, error_reply(body.error, "invalid_request"));
    } else if (body.failure == JsonBodyFailure::value) {
      handler._send_json(exchange, 400, error_reply(body.error, "invalid_request"));
    } else {
      handler._send_json(exchange, 200, Json{{"ok", true}, {"echo", body.value}});
    }
  }

  int port() const { return server_->port(); }
  HttpReply get(const std::string& target, const Headers& headers = {}) {
    return http_request(port(), "GET", target, headers);
  }
  HttpReply post(const std::string& target, const std::string& body, Headers headers = {}) {
    // Content-Length is always set from the body, so callers need not add it.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    return http_request(port(), "POST", target, headers, body);
  }
  Headers director(const std::string& origin = "") const {
    Headers headers{{DIRECTOR_SESSION_HEADER, DIRECTOR_TOKEN}};
    // An Origin header is sent only when one is given, matching a same-origin request with none.
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    return headers;
  }
  std::string local_origin(int port_number) const { return "http://localhost:" + std::to_string(port_number); }

  TempDir dir_;
  testing::NoChannelHooks hooks_;
  std::unique_ptr<H> handler_;
  std::unique_ptr<ServingThread> server_;
  std::mutex mutex_;
  std::vector<std::string> tokens_seen_;
  std::atomic<int> exit_requests_{0};
};

// The exact compact refusal body, including the build revision, which every 403 from the director
// check must equal byte for byte.
const std::string DIRECTOR_REFUSAL =
    R"({"ok":false,"error":"Director authorization is required for this operation.",)"
    R"("code":"director_authorization_required","revision":")" +
    std::string(REVISION) + R"("})";

TEST_F(RequestHandlerTest, PrivateRequestsNeedATrustedOriginAndTheDirectorsToken) {
  struct Row {
    std::string method;
    std::string target;
    Headers headers;
    int status;  // 403 refused; admitted GETs find no endpoint yet (404), admitted saves answer 200
  };
  const Row rows[] = {
      {"GET", "/api/load", {}, 403},
      {"GET", "/api/load", {{DIRECTOR_SESSION_HEADER, OTHER_TOKEN}}, 403},
      {"GET", "/api/load", director(), 404},
      {"GET", "/api/load?x=1", director(local_origin(port())), 404},
      {"GET", "/api/cloud/unknown", director(), 404},
      {"GET", "/api/load", director(local_origin(port() + 1)), 403},
      {"GET", "/api/load", director("http://evil.example:" + std::to_string(port())), 403},
      {"GET", "/api/load", director("null"), 403},
      {"POST", "/api/save", {}, 403},
      {"POST", "/api/save", director(), 200},
      {"POST", "/api/save", director("http://127.0.0.1:" + std::to_string(port())), 200},
      {"POST", "/api/save", director("https://localhost:" + std::to_string(port())), 403},
      {"POST", "/api/import-roster?x=1", {}, 403},
  };
  for (const Row& row : rows) {
    auto headers = row.headers;
    // Every POST row carries the two-byte body "{}" with a matching length.
    if (row.method == "POST") headers.emplace_back("Content-Length", "2");
    const HttpReply reply = http_request(port(), row.method, row.target, headers, row.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, row.status) << row.method << " " << row.target;
    if (row.status == 403) {
      EXPECT_EQ(reply.body, DIRECTOR_REFUSAL);
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      EXPECT_EQ(reply.header("Cache-Control"), "no-store");
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
      // Refusals carry JSON headers but never the open cross-origin header.
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), std::nullopt);
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  EXPECT_EQ(tokens_seen_.front(), "");  // an absent header is checked as empty text
}

TEST_F(RequestHandlerTest, WithoutARegistryCheckNoDirectorIsAuthorised) {
  // A handler built without dependencies has no director check, so even the right token is
  // refused.
  H plain;
  testing::NoChannelHooks hooks;
  ServingThread server(plain, hooks);
  active_port().store(server.port());
  const HttpReply reply = http_request(server.port(), "GET", "/api/load", director());
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, DIRECTOR_REFUSAL);
}

TEST_F(RequestHandlerTest, SaveTargetsMatchTheWholeTargetAndUnknownPostsAre404) {
  EXPECT_EQ(post("/api/save", "{}", director()).status, 200);
  const HttpReply with_query = post("/api/save?x=1", "{}", director());
  EXPECT_EQ(with_query.status, 404);
  EXPECT_EQ(with_query.header("Content-Type"), "text/html;charset=utf-8");
  // Without the token the query target gets 403, not 404: the director check runs before route
  // matching.
  EXPECT_EQ(post("/api/save?x=1", "{}").status, 403);  // the director check comes first
  EXPECT_EQ(post("/api/nothing", "{}").status, 404);
  EXPECT_EQ(post("/api/version", "{}").status, 404);
  // The bounded endpoint is matched on the path without query.
  EXPECT_EQ(post("/api/cloud/stop?x=1", R"({"eventId":"e1"})", director()).status, 200);
}

TEST_F(RequestHandlerTest, JsonRepliesAreCompactAndOpenOnlyOnPublicPaths) {
  const HttpReply open = get("/api/live-state");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, "{\"ok\":true,\"note\":\"caf\xc3\xa9\"}");
  EXPECT_EQ(open.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(open.header("Cache-Control"), "no-store");
  EXPECT_EQ(open.header("Content-Length"), std::to_string(open.body.size()));
  const HttpReply saved = post("/api/save", "{}", director());
  // The same handler reply gets "*" on a public path and no cross-origin header on a private one.
  EXPECT_EQ(saved.body, open.body);
  EXPECT_EQ(saved.header("Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(RequestHandlerTest, BoundedBodiesMapSizeAndValueRefusals) {
  struct Row {
    std::string content_length;  // empty: no header
    std::string body;
    int status;
    std::string error;
  };
  const Row rows[] = {
      {"", "", 413, "Request body size is invalid"},
      {"0", "", 413, "Request body size is invalid"},
      {"4097", "", 413, "Request body size is invalid"},
      {"3", "[1]", 400, "JSON body must be an object"},
      {"4", "{\"a\"", 400, ""},
      {"4", "\"\xff\"x", 400, ""},
      {"16", R"({"eventId":"e1"})", 200, ""},
      {" 16 ", R"({"eventId":"e1"})", 200, ""},
  };
  for (const Row& row : rows) {
    auto headers = director();
    if (!row.content_length.empty()) headers.emplace_back("Content-Length", row.content_length);
    const HttpReply reply = http_request(port(), "POST", "/api/cloud/stop", headers, row.body);
    EXPECT_EQ(reply.status, row.status) << row.content_length << " " << row.body;
    const Json body = Json::parse(reply.body);
    if (row.status == 200) {
      EXPECT_EQ(body["echo"]["eventId"], "e1");
    } else if (!row.error.empty()) {
      EXPECT_EQ(body["error"], row.error);
    }
  }
}

// The server's request parser already refuses malformed lengths; the handler's
// own reading stays strict for whatever reaches it.
TEST(ContentLength, WholeNumbersOnlyAndHugeValuesSaturate) {
  EXPECT_EQ(parse_content_length("16"), 16);
  EXPECT_EQ(parse_content_length(" +16 "), 16);
  // Negative values are returned, not refused, leaving range checks to the caller; overflow
  // saturates at the largest long long.
  EXPECT_EQ(parse_content_length("-5"), -5);
  EXPECT_EQ(parse_content_length("99999999999999999999999"), std::numeric_limits<long long>::max());
  for (const char* bad : {"", " ", "abc", "1.5", "1e3", "16 16", "+", "0x10"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

TEST_F(RequestHandlerTest, OversizedBodyIsRefusedBeforeItIsSent) {
  // Announces 5000 bytes and sends none, so a reply arriving at all shows the size refusal is made
  // from the header without reading the body.
  TestSocket socket(port());
  socket.send("POST /api/cloud/stop HTTP/1.1\r\nHost: localhost\r\n" + std::string(DIRECTOR_SESSION_HEADER) + ": " +
              DIRECTOR_TOKEN + "\r\nContent-Length: 5000\r\n\r\n");
  const HttpReply reply = testing::parse_http_reply(socket.receive_until_closed(5.0));
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(Json::parse(reply.body)["error"], "Request body size is invalid");
}

TEST_F(RequestHandlerTest, OptionsRefusesPrivatePathsAndOpensTheRest) {
  const HttpReply refused = http_request(port(), "OPTIONS", "/api/cloud/start");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"Cross-origin Director operations are not allowed.",)"
                          R"("code":"director_authorization_required","revision":")" +
                              std::string(REVISION) + R"("})");
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), std::nullopt);
  // A private path is refused for OPTIONS even with the director token and a query.
  EXPECT_EQ(http_request(port(), "OPTIONS", "/api/load?x=1", director()).status, 403);

  const HttpReply open = http_request(port(), "OPTIONS", "/api/live-state");
  // Open preflights answer on an HTTP/1.0 status line with an empty body and the allowed methods
  // and headers.
  EXPECT_EQ(open.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(open.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(open.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(open.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(open.body, "");
}

TEST_F(RequestHandlerTest, OtherMethodsGetThePlain501) {
  // Method names are case-sensitive, so lowercase "get" is unsupported like PUT or HEAD.
  for (const char* method : {"PUT", "DELETE", "HEAD", "PATCH", "get"}) {
    const HttpReply reply = http_request(port(), method, "/api/load");
    EXPECT_EQ(reply.status, 501) << method;
    EXPECT_NE(reply.status_line.find("Unsupported method"), std::string::npos) << method;
  }
}

TEST_F(RequestHandlerTest, StaticRepliesCarryNoCacheHeadersAndRefusalsArePlain) {
  // "/" serves launch.html, and falls back to index.html once launch.html is removed, as the end
  // of this test shows.
  const HttpReply page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>launch</p>");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Length"), "13");
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(page.header("Pragma"), "no-cache");
  EXPECT_EQ(page.header("Expires"), "0");
  EXPECT_EQ(page.header("Access-Control-Allow-Origin"), std::nullopt);
  EXPECT_EQ(get("/index.html?v=3").body, "<p>index</p>");

  // Plain, percent-encoded dot and encoded backslash forms of a parent step all get the 403 reason
  // phrase; a query on a static path is ignored.
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt"}) {
    EXPECT_EQ(get(target).status_line, "HTTP/1.0 403 Invalid static path") << target;
  }
  // A markdown file in the static folder is still not served.
  EXPECT_EQ(get("/notes.md").status, 404);
  EXPECT_EQ(get("/missing.js").status, 404);

  fs::remove(dir_ / "web" / "launch.html");
  EXPECT_EQ(get("/").body, "<p>index</p>");
}

TEST_F(RequestHandlerTest, OpenServiceEndpointsUsePlainBodiesWithoutLength) {
  const HttpReply version = get("/api/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Json::parse(version.body)["revision"], REVISION);

  // A foreign Origin makes no difference on this open endpoint, whose reply has no length or cache
  // header.
  const HttpReply info = get("/api/network-info", {{"Origin", "http://elsewhere.example"}});
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.header("Content-Type"), "application/json");
  EXPECT_EQ(info.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(info.header("Content-Length"), std::nullopt);
  EXPECT_EQ(info.header("Cache-Control"), std::nullopt);
  const std::string ip = get_ip();
  const std::string base = ip + ":" + std::to_string(port());
  Json expected = Json::object();
  expected["ip"] = ip;
  expected["port"] = port();
  expected["director_url"] = "http://" + base + "/";
  expected["scorer_url"] = "http://" + base + "/scoring.html?mat=";
  expected["ws_url"] = "ws://" + base + "/ws";
  expected["revision"] = REVISION;
  // The body must equal json_plain of the expected object, so key order and formatting matter, not
  // only the values.
  EXPECT_EQ(info.body, json_plain(expected));
}

TEST_F(RequestHandlerTest, ShutdownFromThisComputerRepliesThenAsksTheProcessToStop) {
  const HttpReply reply = get("/__shutdown");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  // Unlike the compact JSON replies, this body uses spaced JSON text.
  EXPECT_EQ(reply.body, R"({"ok": true, "revision": ")" + std::string(REVISION) +
                            R"(", "message": "Korvane server shutting down."})");
  // The connection closes only after the endpoint returns, so the request was made.
  EXPECT_EQ(exit_requests_.load(), 1);
  // Shutdown answers GET only: a POST is 404 and leaves the exit count at one.
  EXPECT_EQ(http_request(port(), "POST", "/__shutdown", {{"Content-Length", "0"}}).status, 404);
  EXPECT_EQ(exit_requests_.load(), 1);
}

}  // namespace
}  // namespace kvt
