/*
 * Exercises the registry's director and scorer leases through RegistryFixture. The fixture's
 * connect() opens a simulated page and returns its cid and page, remove() drops a connection, and
 * advancing the fixture's clock moves a test inside or past a reclaim grace window. Each test
 * checks three things: the lease fields read directly (_director, _scorers), the JSON replies of
 * takeover, status, PIN and lock calls, and the messages each simulated page received. Every
 * TEST_F starts from a fresh fixture, so leases never carry from one test to the next.
 */
#include <gtest/gtest.h>

#include "tests/registry/registry_fixture.h"

namespace kvt {
namespace {

using testing::RegistryFixture;

// Mixing gtest's Test with RegistryFixture lets each TEST_F body call connect, registry and clock
// without a fixture prefix.
class Leases : public ::testing::Test, public RegistryFixture {};

TEST_F(Leases, FirstLocalDirectorGetsTheLeaseARemoteOneOnlyWithThePin) {
  // A remote page that connects first is given no lease; only a local page is granted the director
  // lease without a PIN.
  auto remote = connect("director", 0, "far", "", /*local=*/false);
  EXPECT_FALSE(registry->_director);
  auto local = connect("director", 0, "laptop", "", true, "tab-1");
  ASSERT_TRUE(registry->_director);
  EXPECT_EQ(registry->_director->cid, local.cid);
  // The test fixes the token lengths at 32 characters for the session and 48 for the HTTP session.
  EXPECT_EQ(registry->_director->session.size(), 32u);
  EXPECT_EQ(registry->_director->http_session.size(), 48u);

  // A wrong PIN leaves the holder unchanged, and the reply carries the reason and timeoutSec.
  Json refused = registry->director_takeover(remote.cid, "far", "9999");
  EXPECT_EQ(refused, Json::parse(R"({"ok":false,"reason":"invalid_pin","timeoutSec":45})"));
  EXPECT_EQ(registry->_director->cid, local.cid);

  // "1111" is the director PIN here; PinRules shows reset_director_pin reporting the same value.
  Json taken = registry->director_takeover(remote.cid, "far", "1111");
  EXPECT_TRUE(taken["ok"].get<bool>());
  EXPECT_EQ(registry->_director->cid, remote.cid);
  // The takeover reply hands the new holder its session, which becomes the lease's session.
  EXPECT_EQ(registry->_director->session, taken["session"]);
  // The loser hears it lost control, then its connection is closed and dropped.
  auto lost = local.page->received_of_type("director_auth");
  // Exactly one loss message: it sends null tokens and names "takeover" as the reason.
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0], Json::parse(
      R"({"type":"director_auth","granted":false,"timeoutSec":45,"session":null,"httpSession":null,"reason":"takeover"})"));
  EXPECT_TRUE(local.page->connection->closed());
  // After the takeover the loser's client record is gone, not just its lease.
  EXPECT_FALSE(registry->client_record(local.cid));
}

TEST_F(Leases, DirectorReloadWithinGraceReclaimsSameSessionWithNewHttpSession) {
  auto first = connect("director", 0, "dev", "", true, "inst");
  // The lease is copied before removal so that the old tokens can be compared with the reclaimed
  // ones.
  const DirectorLease before = *registry->_director;
  registry->remove(first.cid);
  // 9.5 seconds after removal is still inside the grace, so the same device, instance and earlier
  // session take the lease back.
  clock += 9.5;
  auto reload = connect("director", 0, "dev", before.session, true, "inst");
  ASSERT_TRUE(registry->_director);
  EXPECT_EQ(registry->_director->cid, reload.cid);
  EXPECT_EQ(registry->_director->session, before.session);
  // A reclaim keeps the session but issues a new HTTP session, so the old page's HTTP token no
  // longer matches.
  EXPECT_NE(registry->_director->http_session, before.http_session);

  // Past the grace the lease is gone; a local page then gets a new one with its claimed session.
  registry->remove(reload.cid);
  // Ten more seconds after the second removal is past the grace. A local page with another device
  // and instance then gets a fresh lease that adopts its claimed session.
  clock += 10.0;
  auto late = connect("director", 0, "other", "claimed", true, "inst2");
  EXPECT_EQ(registry->_director->cid, late.cid);
  EXPECT_EQ(registry->_director->session, "claimed");
}

TEST_F(Leases, DirectorReclaimNeedsSessionDeviceAndInstance) {
  // Each row gives the device, the instance, whether the earlier session is offered, and whether a
  // reclaim is expected. Only the row matching all three reclaims; another instance, an empty one,
  // another device or a wrong session each fails.
  struct Row { const char* device; const char* instance; bool session_ok; bool reclaims; };
  const Row rows[] = {
      {"dev", "inst", true, true}, {"dev", "other", true, false}, {"dev", "", true, false},
      {"x", "inst", true, false},  {"dev", "inst", false, false},
  };
  for (const Row& row : rows) {
    // A fresh fixture per row keeps each reclaim attempt from seeing the previous row's lease. The
    // clock is never advanced, so every attempt falls inside the grace.
    RegistryFixture f;
    auto first = f.connect("director", 0, "dev", "", true, "inst");
    const std::string session = f.registry->_director->session;
    f.registry->remove(first.cid);
    auto again = f.connect("director", 0, row.device, row.session_ok ? session : "wrong", true, row.instance);
    // A refused reclaim leaves the lease recorded under the first, removed cid.
    EXPECT_EQ(f.registry->_director->cid == again.cid, row.reclaims) << row.device << "/" << row.instance;
  }
}

TEST_F(Leases, DirectorWithoutSessionInUpgradeRegainsLeaseWithFirstKeepAlive) {
  auto first = connect("director", 0, "dev", "", true, "inst");
  const std::string session = registry->_director->session;
  registry->remove(first.cid);
  // Connecting with an empty session does not reclaim, even with the same device and instance.
  auto again = connect("director", 0, "dev", "", true, "inst");
  EXPECT_EQ(registry->_director->cid, first.cid);  // not granted at connection
  clock += 5;
  // Five seconds later, a status call that presents the earlier session grants the lease to the
  // new connection and returns that same session.
  Json status = registry->director_status(again.cid, session);
  EXPECT_TRUE(status["granted"].get<bool>());
  EXPECT_EQ(status["session"], session);
  EXPECT_EQ(registry->_director->cid, again.cid);
}

TEST_F(Leases, ConnectedSilentHolderKeepsItsLeaseForever) {
  auto director = connect("director");
  auto scorer = connect("scorer", 3, "tab");
  // A day with no activity does not expire a lease whose holder is still connected, for the
  // director and for a scorer alike.
  clock += 24 * 3600;
  EXPECT_TRUE(registry->director_status(director.cid, registry->_director->session)["granted"].get<bool>());
  // scorer_status with a null session still reports this connection as the owner.
  EXPECT_EQ(registry->scorer_status(3, scorer.cid, Json())["ownerCid"], scorer.cid);
}

TEST_F(Leases, DirectorSessionTokenIsValidOnlyWhileTheHolderIsConnected) {
  auto director = connect("director", 0, "d", "", true, "i");
  const std::string token = registry->_director->http_session;
  EXPECT_TRUE(registry->director_session_authorized(token));
  // The token is compared after trimming surrounding whitespace; a truncated token and the empty
  // string are both refused.
  EXPECT_TRUE(registry->director_session_authorized("  " + token + "\n"));
  EXPECT_FALSE(registry->director_session_authorized(token.substr(1)));
  EXPECT_FALSE(registry->director_session_authorized(""));
  registry->remove(director.cid);
  // Once the holder is removed its token stops authorizing, even though the lease could still be
  // reclaimed within the grace.
  EXPECT_FALSE(registry->director_session_authorized(token));  // within the grace, still refused
}

TEST_F(Leases, PinRules) {
  auto holder = connect("director");
  // "other" is a remote page holding no lease.
  auto other = connect("director", 0, "", "", false);
  // set_director_pin rejects a blank PIN as empty_pin before it checks authorization.
  // set_scorer_pin checks authorization first: the blank PIN from "other" gets not_authorized, and
  // only the holder gets empty_pin.
  EXPECT_EQ(registry->set_director_pin(other.cid, "  "), Json::parse(R"({"ok":false,"reason":"empty_pin"})"));
  EXPECT_EQ(registry->set_director_pin(other.cid, "5"), Json::parse(R"({"ok":false,"reason":"not_authorized"})"));
  EXPECT_EQ(registry->set_scorer_pin(other.cid, " "), Json::parse(R"({"ok":false,"reason":"not_authorized"})"));
  EXPECT_EQ(registry->set_scorer_pin(holder.cid, " "), Json::parse(R"({"ok":false,"reason":"empty_pin"})"));
  EXPECT_EQ(registry->reset_director_pin(other.cid), Json::parse(R"({"ok":false,"reason":"not_authorized"})"));

  // The PIN is trimmed before it is stored. After this, "1111" is refused until reset_director_pin
  // restores it.
  EXPECT_EQ(registry->set_director_pin(holder.cid, " 4242 "), Json::parse(R"({"ok":true})"));
  // A numeric PIN is accepted and echoed back as text.
  EXPECT_EQ(registry->set_scorer_pin(holder.cid, 77), Json::parse(R"({"ok":true,"pin":"77"})"));
  EXPECT_EQ(registry->director_takeover(other.cid, "", "1111")["reason"], "invalid_pin");
  EXPECT_EQ(registry->reset_director_pin(holder.cid), Json::parse(R"({"ok":true,"pin":"1111"})"));
  EXPECT_EQ(registry->reset_scorer_pin(holder.cid), Json::parse(R"({"ok":true,"pin":"2222"})"));
}

TEST_F(Leases, ScorerOnAFreeMatGetsASyncingLeaseOthersNeedThePin) {
  // The first scorer on a free mat is not granted outright. It gets a syncing lease with reason
  // scorer_reconnect and a 32-character sync token.
  auto first = connect("scorer", 2, "tab-a");
  Json status = registry->scorer_status(2, first.cid, Json());
  EXPECT_FALSE(status["granted"].get<bool>());
  EXPECT_TRUE(status["syncing"].get<bool>());
  EXPECT_EQ(status["syncReason"], "scorer_reconnect");
  EXPECT_EQ(status["syncToken"].get<std::string>().size(), 32u);

  // A second, remote tablet sees the mat locked and is shown the owner's cid but never the owner's
  // session.
  auto second = connect("scorer", 2, "tab-b", "", false);
  Json locked = registry->scorer_status(2, second.cid, Json());
  EXPECT_TRUE(locked["locked"].get<bool>());
  EXPECT_EQ(locked["ownerCid"], first.cid);
  EXPECT_EQ(locked["session"], nullptr);

  // The refusal names the mat and carries a timeoutSec of 120.
  Json refused = registry->scorer_takeover(2, second.cid, "tab-b", "0000");
  EXPECT_EQ(refused, Json::parse(R"({"ok":false,"reason":"invalid_pin","timeoutSec":120,"mat":2})"));
  // "2222" is the scorer PIN, the value that reset_scorer_pin reports in PinRules.
  Json taken = registry->scorer_takeover(2, second.cid, "tab-b", "2222");
  EXPECT_TRUE(taken["ok"].get<bool>());
  EXPECT_EQ(taken["syncReason"], "scorer_takeover");
  // The takeover reply names the session it revoked and hands the new holder an idle state for the
  // mat.
  EXPECT_EQ(taken["revokedSession"], status["session"]);
  EXPECT_EQ(taken["state"], Json::parse(R"({"status":"idle","mat":2})"));
  EXPECT_EQ(registry->_scorers.at(2).cid, second.cid);
  // Unlike a director takeover, a scorer takeover does not close the previous holder's connection.
  EXPECT_FALSE(first.page->connection->closed());  // the old tablet stays connected

  // Mat 0 is treated like any other mat and gets its own lease entry.
  auto no_mat = connect("scorer", 0, "tab-c");
  EXPECT_EQ(registry->_scorers.at(0).cid, no_mat.cid);
}

TEST_F(Leases, ScorerReconnectReclaimsWithinGraceAndMustSyncAgain) {
  // On a free mat, the claimed session "s-1" becomes the lease session.
  auto first = connect("scorer", 5, "tab", "s-1");
  EXPECT_EQ(registry->_scorers.at(5).session, "s-1");
  registry->remove(first.cid);
  clock += 9;
  // Nine seconds later, inside the grace, a reconnect with no device name does not reclaim; the
  // lease stays under the old cid.
  auto without_device = connect("scorer", 5, "", "s-1");
  EXPECT_EQ(registry->_scorers.at(5).cid, first.cid);
  // With the device and session both matching, the lease is reclaimed but marked sync_required,
  // and its sync token is cleared.
  auto back = connect("scorer", 5, "tab", "s-1");
  const ScorerLease& lease = registry->_scorers.at(5);
  EXPECT_EQ(lease.cid, back.cid);
  EXPECT_TRUE(lease.sync_required);
  EXPECT_EQ(lease.sync_token, "");
  // Until the tablet syncs, its own session is rejected as scorer_sync_required, while any other
  // session is stale_scorer_lease.
  EXPECT_EQ(registry->_scorer_lease_rejection_locked(5, back.cid, "s-1"), "scorer_sync_required");
  EXPECT_EQ(registry->_scorer_lease_rejection_locked(5, back.cid, "s-2"), "stale_scorer_lease");

  registry->remove(back.cid);
  // Ten seconds after the second removal the grace has passed, so a new tablet gets the mat with a
  // session other than "s-1".
  clock += 10;
  auto later = connect("scorer", 5, "tab2");
  EXPECT_EQ(registry->_scorers.at(5).cid, later.cid);
  EXPECT_NE(registry->_scorers.at(5).session, "s-1");
}

TEST_F(Leases, ClearScorerLockNeedsTheDirectorLease) {
  auto director = connect("director");
  auto other = connect("director", 0, "", "", false);
  auto scorer = connect("scorer", 1, "tab", "s");
  // Only the director lease holder may clear a scorer lock.
  EXPECT_EQ(registry->clear_scorer_lock(1, other.cid)["reason"], "not_authorized");
  // Clearing erases the mat's lease entry and reports the revoked session. A second clear still
  // succeeds, with revokedSession null.
  EXPECT_EQ(registry->clear_scorer_lock(1, director.cid), Json::parse(R"({"ok":true,"mat":1,"revokedSession":"s"})"));
  EXPECT_FALSE(registry->_scorers.count(1));
  EXPECT_EQ(registry->clear_scorer_lock(1, director.cid), Json::parse(R"({"ok":true,"mat":1,"revokedSession":null})"));
}

TEST_F(Leases, ConnectionCountsAndNetworkSnapshot) {
  auto director = connect("director");
  auto viewer = connect("viewer");
  auto holder = connect("scorer", 4, "tab");
  auto bystander = connect("scorer", 4, "tab2");  // holds no lease: not counted
  // One push goes to every page, the bystander included, but the totals count only lease holders
  // and viewers: 3 out of 4 connections.
  registry->_push_connections();
  auto full = director.page->received_of_type("connections");
  ASSERT_EQ(full.size(), 1u);
  // The director's copy includes scorer_locks and scorer_pin_set; the viewer's copy leaves both
  // out.
  EXPECT_EQ(full[0], Json::parse(R"({"type":"connections","total":3,"directors":1,"viewers":1,"scorer_mats":[4],
      "scorer_locks":[{"mat":4,"device":"tab","lastSeen":1000.0,"locked":true}],"scorer_pin_set":true})"));
  auto partial = viewer.page->received_of_type("connections");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_FALSE(partial[0].contains("scorer_locks"));
  EXPECT_FALSE(partial[0].contains("scorer_pin_set"));
  EXPECT_EQ(bystander.page->received_of_type("connections").size(), 1u);

  // A throttled push 1.5 seconds after the full push sends nothing; one at 2.5 seconds sends.
  clock += 1.5;
  registry->_push_connections_throttled();
  EXPECT_TRUE(viewer.page->received_of_type("connections").empty());
  clock += 1.0;
  registry->_push_connections_throttled();
  EXPECT_EQ(viewer.page->received_of_type("connections").size(), 1u);

  Json snapshot = registry->network_snapshot();
  EXPECT_EQ(snapshot["type"], "network_test_result");
  EXPECT_EQ(snapshot["total"], 3);
  EXPECT_EQ(snapshot["scorer_mats"], Json::parse("[4]"));
  // The expected key list fixes the snapshot's key order, which relies on Json keeping keys in
  // insertion order rather than sorting them.
  std::vector<std::string> keys;
  for (auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "ok", "revision", "ip", "port", "serverTime", "total", "directors",
                                            "viewers", "scorer_mats", "scorer_locks", "scorer_pin_set"}));
}

}  // namespace
}  // namespace kvt
