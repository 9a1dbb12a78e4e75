// Roster import and weigh-in hand-off over HTTP: routing, access, body limits and
// the reply forms of each endpoint.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "api/request_handler.h"
#include "core/runtime_settings.h"
#include "tests/support/net_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/json_text.h"

namespace kvt {
namespace {

using testing::http_request;
using testing::HttpReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Session token that the handler's authorisation callback accepts; post() sends it unless told not
// to.
const std::string TOKEN(48, 'c');

// Encodes with EVP_EncodeBlock into a buffer of 4 characters per started 3-byte group, plus one
// for the terminating NUL it writes, then trims to the returned length. For example, 52 bytes make
// 18 groups, a 73-byte buffer and 72 characters, and empty input gives an empty string.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class RosterEndpoints : public ::testing::Test {
 protected:
  // The transfer folder variable and the runtime settings are installed before the handler is
  // built, and the serving thread starts last, over the finished handler and hooks_.
  void SetUp() override {
    ::setenv("KORVANE_TRANSFER_DIR", (dir_ / "transfers").c_str(), 1);
    RuntimeSettings settings;
    settings.STATIC_DIR = dir_ / "web";
    settings.DATA_DIR = dir_ / "data";
    install_runtime_settings(settings);
    HandlerDependencies dependencies;
    // Only the exact TOKEN counts as an authorised director session.
    dependencies.director_session_authorized = [](const std::string& token) { return token == TOKEN; };
    handler_ = std::make_unique<H>(std::move(dependencies));
    server_ = std::make_unique<testing::ServingThread>(*handler_, hooks_);
  }
  // The server is stopped before the transfer variable is removed, so no request is served while
  // it is unset.
  void TearDown() override {
    server_.reset();
    ::unsetenv("KORVANE_TRANSFER_DIR");
  }
  // Always sends a Content-Length that matches the body; authorised=false drops the session header
  // to reach the 403 path.
  HttpReply post(const std::string& target, const std::string& body, bool authorised = true) {
    Headers headers{{"Content-Length", std::to_string(body.size())}};
    if (authorised) headers.emplace_back("X-Korvane-Director-Session", TOKEN);
    return http_request(server_->port(), "POST", target, headers, body);
  }

  testing::TempDir dir_;
  testing::NoChannelHooks hooks_;
  std::unique_ptr<H> handler_;
  std::unique_ptr<testing::ServingThread> server_;
};

TEST_F(RosterEndpoints, ImportRosterAnswersInPlainFormWithoutRevision) {
  const std::string csv = "First Name,Last Name,Team,Weight\nAna,Lopez,Hawks,52\n";
  const Json request = {{"filename", "roster.csv"}, {"content", base64(csv)}};
  HttpReply reply = post("/api/import-roster", json_compact(request));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // rfind at position 0 is a prefix check: the reply text must open with ok, followed by a comma
  // and a space.
  EXPECT_EQ(reply.body.rfind("{\"ok\": true, ", 0), 0u) << reply.body;  // plain separators, ok first
  // The import reply carries no Content-Length header.
  EXPECT_FALSE(reply.header("Content-Length"));
  const Json body = Json::parse(reply.body);
  EXPECT_FALSE(body.contains("revision"));
  ASSERT_EQ(body["wrestlers"].size(), 1u);

  // Unparsable JSON is still answered with a JSON body that carries ok false.
  HttpReply broken = post("/api/import-roster", "{not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(Json::parse(broken.body)["ok"], false);

  EXPECT_EQ(post("/api/import-roster", json_compact(request), /*authorised=*/false).status, 403);
  // A query string makes the target miss the route, so the request is not found rather than
  // imported.
  EXPECT_EQ(post("/api/import-roster?x=1", json_compact(request)).status, 404);  // whole target only
}

TEST_F(RosterEndpoints, OversizedImportIsRefusedBeforeTheBodyIsRead) {
  // Only the headers are sent, announcing a huge body that never follows, so a 413 here shows that
  // the limit is applied to the declared length alone.
  testing::TestSocket socket(server_->port());
  socket.send("POST /api/import-roster HTTP/1.1\r\nX-Korvane-Director-Session: " + TOKEN +
              "\r\nContent-Length: 900000000\r\n\r\n");
  const HttpReply reply = testing::parse_http_reply(socket.receive_until_closed(5.0));
  EXPECT_EQ(reply.status, 413);
}

TEST_F(RosterEndpoints, WeighInPendingAndReceipts) {
  HttpReply pending = http_request(server_->port(), "GET", "/api/ostrel/pending",
                                   {{"X-Korvane-Director-Session", TOKEN}});
  ASSERT_EQ(pending.status, 200);
  EXPECT_EQ(Json::parse(pending.body)["pending"], false);
  EXPECT_EQ(pending.header("Cache-Control"), "no-store");
  EXPECT_FALSE(pending.header("Access-Control-Allow-Origin"));  // private path

  // A 70000-byte body exceeds the receipt limit, and the reply names the refusal in its error
  // field.
  HttpReply too_large = post("/api/ostrel/ack", std::string(70000, ' '));
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(Json::parse(too_large.body)["error"], "Receipt request is too large.");

  const Json request = {{"transferId", "T-9"}, {"eventId", "E1"}, {"status", "imported"}};
  HttpReply dismissed = post("/api/ostrel/dismiss", json_compact(request));
  ASSERT_EQ(dismissed.status, 200) << dismissed.body;
  const Json receipt = Json::parse(dismissed.body)["receipt"];
  EXPECT_EQ(receipt["status"], "dismissed");
  // The dismiss reply reports the receipt's path, and that file must already exist on disk.
  EXPECT_TRUE(std::filesystem::exists(receipt["receiptPath"].get<std::string>()));

  // Valid JSON that is not an object is refused with 400.
  EXPECT_EQ(post("/api/ostrel/ack", "[1]").status, 400);
}

}  // namespace
}  // namespace kvt
