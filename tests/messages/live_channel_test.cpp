// The live channel end to end: real WebSocket pages against the Registry.
#include "messages/live_channel.h"

#include <gtest/gtest.h>

#include "projection/public_projection.h"
#include "tests/support/net_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/local_time.h"

namespace kvt {
namespace {

using testing::ServingThread;
using testing::WsTestClient;

// Answers every plain HTTP request with 404; these tests reach the server only through WebSocket
// upgrades.
class NotFound final : public HttpHandler {
 public:
  void handle(HttpExchange& exchange) override { exchange.send_error(404); }
};

// Points all four Registry files into the test's own temporary directory, so a test writes nothing
// outside it.
RegistryOptions options_in(const testing::TempDir& dir) {
  RegistryOptions options;
  options.runtime_file = dir / "live.json";
  options.runtime_previous_file = dir / "live_previous.json";
  options.result_file = dir / "results.json";
  options.result_previous_file = dir / "results_previous.json";
  return options;
}

// Members are built in declaration order: dir_ before registry_, whose options read it, registry_
// before channel_, and server_ last because it serves http_ and channel_. Destruction runs in
// reverse, so the server stops before the channel and Registry go away.
class LiveChannelTest : public ::testing::Test {
 protected:
  // Fills the Registry's private fields directly. matCount 4 limits what is shown publicly, while
  // rows exist for mats 1 to 6. Each row has matchId b<mat>, an actionLog that public forms must
  // drop, and _serverSequence equal to the mat number. Only mat 2 is result_pending.
  void SetUp() override {
    // An event that shows mats 1 to 4; six mats hold rows.
    Json document = Json::parse(R"({"tournamentId":"evt-1","tournamentName":"Spring","matCount":4})");
    registry_._tournament = std::make_shared<const Json>(document);
    registry_._public_tournament = std::make_shared<const Json>(project_public_tournament_state(document));
    for (int mat = 1; mat <= 6; ++mat) {
      char match_id[16];
      std::snprintf(match_id, sizeof match_id, "b%d", mat);
      Json row = {{"status", mat == 2 ? "result_pending" : "live"}, {"mat", mat}, {"matchId", match_id},
                  {"actionLog", Json::array({"takedown"})}, {"_serverSequence", mat}};
      registry_._mat[mat] = std::make_shared<const Json>(row);
    }
  }

  // Messages until the closing `connections` of a welcome burst.
  static std::vector<Json> burst(WsTestClient& client) {
    std::vector<Json> messages;
    // read_json waits up to 3 seconds per message, and the loop also ends when nothing arrives in
    // time. A burst lacking its closing connections message returns whatever came.
    while (auto message = client.read_json(3.0)) {
      messages.push_back(*message);
      if ((*message)["type"] == "connections") break;
    }
    return messages;
  }
  // Keeps arrival order, so comparing with a vector also checks that mats arrive in ascending
  // order.
  static std::vector<int> mats_of(const std::vector<Json>& messages) {
    std::vector<int> mats;
    for (const auto& m : messages) {
      if (m["type"] == "mat_state") mats.push_back(m["mat"].get<int>());
    }
    return mats;
  }

  testing::TempDir dir_;
  Registry registry_{options_in(dir_)};
  LiveChannel channel_{registry_};
  NotFound http_;
  ServingThread server_{http_, channel_};
};

TEST_F(LiveChannelTest, ViewersAreGreetedWithPublicRowsOfShownMatsOnly) {
  WsTestClient viewer(server_.port(), "/ws?role=viewer");
  auto messages = burst(viewer);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0]["type"], "tournament_state");
  EXPECT_EQ(messages[0]["publicOnly"], true);
  EXPECT_EQ(mats_of(messages), (std::vector<int>{1, 2, 3, 4}));
  for (const auto& m : messages) {
    if (m["type"] != "mat_state") continue;
    EXPECT_FALSE(m["state"].contains("actionLog"));
    EXPECT_EQ(m["state"]["status"], "live");  // result_pending is shown as live
  }
  EXPECT_EQ(messages.back()["type"], "connections");
  EXPECT_FALSE(messages.back().contains("scorer_locks"));
}

// The first director page, with device and instance, takes the lease. It gets raw rows for all six
// mats, a granted director_auth with a 48-character httpSession, and scorer_locks in its
// connections message.
TEST_F(LiveChannelTest, DirectorHolderSeesRawRowsOtherDirectorsPublicForms) {
  WsTestClient holder(server_.port(), "/ws?role=director&device=d1&instance=i1");
  auto first = burst(holder);
  EXPECT_EQ(mats_of(first), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  for (const auto& m : first) {
    if (m["type"] == "mat_state" && m["mat"] == 2) {
      EXPECT_EQ(m["state"]["status"], "result_pending");
    }
  }
  // Keeps the last director_auth of the burst; if none came, auth stays null and the granted check
  // fails.
  Json auth;
  for (const auto& m : first) {
    if (m["type"] == "director_auth") auth = m;
  }
  EXPECT_EQ(auth["granted"], true);
  EXPECT_EQ(auth["httpSession"].get<std::string>().size(), 48u);
  EXPECT_TRUE(first.back().contains("scorer_locks"));

  // A second director page on this computer does not get the lease.
  WsTestClient second(server_.port(), "/ws?role=director&device=d2");
  auto other = burst(second);
  EXPECT_EQ(mats_of(other), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  for (const auto& m : other) {
    if (m["type"] == "mat_state") {
      EXPECT_FALSE(m["state"].contains("actionLog"));
    }
    if (m["type"] == "director_auth") {
      EXPECT_EQ(m, Json::parse(
          R"({"type":"director_auth","granted":false,"timeoutSec":45,"session":null,"httpSession":null})"));
    }
  }

  // director_auth reaches every director page; anything else only the holder.
  registry_.to_directors({{"type", "director_auth"}, {"granted", false}});
  registry_.to_directors({{"type", "match_result"}});
  EXPECT_TRUE(second.read_until_type("director_auth"));
  EXPECT_TRUE(holder.read_until_type("director_auth"));
  EXPECT_TRUE(holder.read_until_type("match_result"));
  // A short 0.3 second wait is enough here, since the check is that nothing arrives.
  EXPECT_FALSE(second.read_until_type("match_result", 0.3));
}

// The first scorer on mat 3 gets scorer_auth first, echoing its session and marked syncing, then
// the row tied to it by the same syncToken. serverSequence 3 comes from _serverSequence being set
// to the mat number in SetUp.
TEST_F(LiveChannelTest, ScorerOnAHeldMatGetsTheRowAndANoGrant) {
  WsTestClient holder(server_.port(), "/ws?role=scorer&mat=3&device=t1&session=abc");
  auto offer = burst(holder);
  ASSERT_GE(offer.size(), 2u);
  EXPECT_EQ(offer[0]["type"], "scorer_auth");
  EXPECT_EQ(offer[0]["syncing"], true);
  EXPECT_EQ(offer[0]["session"], "abc");
  EXPECT_EQ(offer[1]["type"], "mat_state");
  EXPECT_EQ(offer[1]["syncToken"], offer[0]["syncToken"]);
  EXPECT_EQ(offer[1]["serverSequence"], 3);

  // A second scorer on the held mat gets the reverse order: the row first, then a refusal with a
  // null session.
  WsTestClient other(server_.port(), "/ws?role=scorer&mat=3&device=t2");
  auto refused = burst(other);
  ASSERT_GE(refused.size(), 2u);
  EXPECT_EQ(refused[0]["type"], "mat_state");
  EXPECT_EQ(refused[0]["state"]["matchId"], "b3");
  EXPECT_EQ(refused[1]["type"], "scorer_auth");
  EXPECT_EQ(refused[1]["granted"], false);
  EXPECT_EQ(refused[1]["session"], nullptr);
}

TEST_F(LiveChannelTest, MatStateToViewersFollowsThePublicMatRule) {
  WsTestClient viewer(server_.port(), "/ws?role=viewer");
  burst(viewer);
  // Mat 6 is sent first, and the single mat_state read below must be mat 2, so mat 6 was dropped
  // and not just delayed. The mat given as the string "2" still counts as shown and comes back
  // unchanged.
  registry_.to_viewers({{"type", "mat_state"}, {"mat", 6}, {"state", {{"status", "live"}}}});
  registry_.to_viewers({{"type", "mat_state"}, {"mat", "2"},
                        {"state", {{"status", "result_pending"}, {"periodLog", Json::array()}, {"_serverSequence", 9},
                                   {"tournamentId", "evt-1"}}}});
  auto message = viewer.read_until_type("mat_state");
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["mat"], "2");
  EXPECT_EQ((*message)["state"]["status"], "live");
  EXPECT_FALSE((*message)["state"].contains("periodLog"));
  // The row's _serverSequence 9 comes back as matSequence and its tournamentId at the top level,
  // while status becomes live and periodLog is removed.
  EXPECT_EQ((*message)["matSequence"], 9);
  EXPECT_EQ((*message)["tournamentId"], "evt-1");
  EXPECT_FALSE(viewer.read_until_type("mat_state", 0.3));  // mat 6 is not shown publicly
}

// The stalled viewer stops reading after its greeting, so 60 broadcasts of about 1 MiB each must
// eventually block on it. The Registry has to drop it after a bounded write time-out while the
// reading viewer receives all 60.
TEST_F(LiveChannelTest, StalledViewerIsDroppedWhileOthersKeepReceiving) {
  WsTestClient stalled(server_.port(), "/ws?role=viewer&device=stalled");
  WsTestClient reader(server_.port(), "/ws?role=viewer&device=reader");
  burst(stalled);  // registered and greeted; from here on it never reads
  burst(reader);
  long long stalled_cid = 0;
  {
    // _clients is scanned under the Registry's own recursive lock so the scan does not race
    // connection threads changing the records.
    std::lock_guard<std::recursive_mutex> hold(registry_._lock);
    for (const auto& [cid, record] : registry_._clients) {
      if (record.device == "stalled") stalled_cid = cid;
    }
  }
  ASSERT_TRUE(registry_.client_record(stalled_cid));

  // 1 << 20 is 1,048,576 bytes of padding, so 60 sends queue roughly 60 MiB toward the stalled
  // socket.
  const Json big = {{"type", "tournament_state"}, {"pad", std::string(1 << 20, 'x')}};
  std::atomic<bool> done{false};
  std::atomic<int> read{0};
  // Reading on a separate thread keeps the second viewer drained while the main thread broadcasts.
  // A 5 second gap without a message ends the loop and leaves read below 60.
  std::thread consumer([&] {
    while (!done || read < 60) {
      auto message = reader.read_until_type("tournament_state", 5.0);
      if (!message) break;
      ++read;
    }
  });
  double slowest = 0;
  for (int i = 0; i < 60; ++i) {
    const double started = monotonic_seconds();
    registry_.broadcast(big);
    // Tracks the slowest single broadcast, which includes the wait on the stalled write before
    // that client is dropped.
    slowest = std::max(slowest, monotonic_seconds() - started);
  }
  done = true;
  consumer.join();
  EXPECT_EQ(read.load(), 60);
  EXPECT_FALSE(registry_.client_record(stalled_cid));  // dropped
  EXPECT_TRUE(stalled.closed_by_peer(10.0));
  EXPECT_GE(slowest, 0.7);  // the stalled write was given its full time-out ...
  EXPECT_LT(slowest, 3.0);  // ... and not much more
}

}  // namespace
}  // namespace kvt
