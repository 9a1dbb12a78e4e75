/*
 * Tests how the registry moves a mat-1 scorer lease from a pending sync offer to a grant, and how
 * a granted scorer's passing signals are scoped and relayed. The ScorerSync helpers follow one
 * call sequence. A scorer connects, reads the current offer with its syncToken and serverSequence,
 * then confirms that token and sequence. lease() copies the registry's mat-1 lease under its lock
 * so a test can read sync_required and sync_token directly. ScorerSignals starts from the loaded
 * sample event with bout B1 live on mat 1 and a granted scorer, then checks the order of the scope
 * check's refusals and who receives a relayed payload.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/registry/registry_fixture.h"
#include "tests/registry/sample_event.h"

namespace kvt {
namespace {

using testing::bout_row;
using testing::RegistryFixture;
using testing::sample_event;

// Fixture for one scorer on mat 1 whose lease starts out waiting for confirmation; the registry's
// lock and lease map are reached directly to inspect lease state.
class ScorerSync : public ::testing::Test, public RegistryFixture {
 protected:
  // A scorer on mat 1 whose new lease waits for its first confirmation.
  Connected syncing_scorer() { return connect("scorer", 1, "tablet"); }
  // Returns the offer the lease currently holds; the tests show that asking twice with no mat
  // change gives back the same syncToken.
  Json current_offer(const Connected& scorer) {
    return registry->current_scorer_sync_offer(1, scorer.cid, scorer_session(1));
  }
  // Reports that the tablet applied the offered state; emit_grant also asks for the scorer_auth
  // message to be sent, and the reply's grantSent says whether it went out.
  Json confirm(const Connected& scorer, const Json& token, const Json& sequence, bool emit_grant = false) {
    return registry->acknowledge_scorer_state_applied(1, scorer.cid, scorer_session(1), token, sequence, emit_grant);
  }
  // Copies the mat-1 lease while holding the registry's recursive lock, so the test reads one
  // consistent snapshot; at() throws if mat 1 has no lease.
  ScorerLease lease() {
    std::lock_guard<std::recursive_mutex> hold(registry->_lock);
    return registry->_scorers.at(1);
  }
};

// A set_mat_state after the offer raises the server sequence from 0 to 1, so the old token is
// refused with a fresh offer carrying the newer row, and only that fresh token at sequence 1 is
// granted.
TEST_F(ScorerSync, AStoreBetweenOfferAndConfirmationGivesAFreshOfferWithTheNewerRow) {
  auto scorer = syncing_scorer();
  const Json offer = current_offer(scorer);
  // A new lease's first offer is at sequence 0, before anything has been stored on the mat.
  ASSERT_EQ(offer["serverSequence"], 0);

  // A score lands on the mat after the tablet was offered the old row.
  registry->set_mat_state(1, bout_row("live", "B1"));
  // The tablet confirms the old token at sequence 0, which no longer matches the lease.
  Json refused = confirm(scorer, offer["syncToken"], offer["serverSequence"]);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["reason"], "scorer_sync_changed");
  EXPECT_EQ(refused["resync"], true);
  EXPECT_EQ(refused["syncReason"], "scorer_sync_retry");
  // The refusal carries the new offer itself: sequence 1, the B1 row just stored, and a token
  // unlike the first.
  EXPECT_EQ(refused["serverSequence"], 1);
  EXPECT_EQ(refused["state"]["matchId"], "B1");
  EXPECT_NE(refused["syncToken"], offer["syncToken"]);
  // A refusal leaves the lease still waiting for confirmation.
  EXPECT_TRUE(lease().sync_required);

  // Confirming the fresh token at sequence 1 grants the lease; duplicate is false because this
  // token had not been confirmed before.
  Json granted = confirm(scorer, refused["syncToken"], 1, /*emit_grant=*/true);
  EXPECT_EQ(granted, Json({{"ok", true}, {"granted", true}, {"mat", 1}, {"session", scorer_session(1)},
                           {"syncToken", refused["syncToken"]}, {"serverSequence", 1}, {"duplicate", false},
                           {"grantSent", true}}));
  // The grant clears the waiting flag.
  EXPECT_FALSE(lease().sync_required);
  // With emit_grant set, exactly one scorer_auth message reaches the tablet, carrying the granted
  // token, the sequence and the 120-second timeout.
  auto auth = scorer.page->received_of_type("scorer_auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0], Json({{"type", "scorer_auth"}, {"granted", true}, {"syncing", false}, {"timeoutSec", 120},
                           {"session", scorer_session(1)}, {"syncToken", refused["syncToken"]},
                           {"serverSequence", 1}, {"mat", 1}}));
}

// Only the lease's current token with its matching sequence, 0 here since nothing was stored, is
// granted; every other pairing is refused as scorer_sync_changed and leaves the offer pending.
TEST_F(ScorerSync, OnlyTheCurrentOffersTokenAndSequenceAreGranted) {
  auto scorer = syncing_scorer();
  const Json first = current_offer(scorer);
  EXPECT_EQ(current_offer(scorer)["syncToken"], first["syncToken"]);  // scorer_ready twice: same offer
  // prepare_scorer_sync replaces the offer with a new token even though the mat did not change,
  // which makes first stale.
  const Json second = registry->prepare_scorer_sync(1, scorer.cid, scorer_session(1));
  ASSERT_NE(second["syncToken"], first["syncToken"]);

  EXPECT_EQ(confirm(scorer, first["syncToken"], 0)["reason"], "scorer_sync_changed");  // an earlier offer
  const std::string token = lease().sync_token;
  EXPECT_EQ(confirm(scorer, token, 5)["reason"], "scorer_sync_changed");       // wrong sequence
  EXPECT_EQ(confirm(scorer, lease().sync_token, "x")["reason"], "scorer_sync_changed");  // unreadable: -1
  // An empty token is refused the same way while an offer is pending.
  EXPECT_EQ(confirm(scorer, "", 0)["reason"], "scorer_sync_changed");
  // The current token at sequence 0 is the one pair accepted.
  EXPECT_EQ(confirm(scorer, lease().sync_token, 0)["ok"], true);
}

// current_offer reissues the same token until the mat changes; after one store the offer has a new
// token, sequence 1 and the scorer_sync_retry reason.
TEST_F(ScorerSync, ScorerReadyKeepsItsTokenUntilTheMatChanges) {
  auto scorer = syncing_scorer();
  const Json first = current_offer(scorer);
  registry->set_mat_state(1, bout_row("live", "B1"));
  const Json after = current_offer(scorer);
  EXPECT_NE(after["syncToken"], first["syncToken"]);
  EXPECT_EQ(after["syncReason"], "scorer_sync_retry");
  EXPECT_EQ(after["serverSequence"], 1);
}

// Once granted, the same token can be confirmed again and succeeds as a duplicate that can resend
// the grant, even at sequence 0.
TEST_F(ScorerSync, ARepeatedConfirmationIsGrantedAgainEvenAtSequenceZero) {
  auto scorer = syncing_scorer();
  const Json offer = current_offer(scorer);
  EXPECT_EQ(confirm(scorer, offer["syncToken"], 0)["duplicate"], false);
  Json again = confirm(scorer, offer["syncToken"], 0, /*emit_grant=*/true);
  EXPECT_EQ(again["ok"], true);
  EXPECT_EQ(again["duplicate"], true);
  EXPECT_EQ(again["grantSent"], true);

  // After the grant no offer is outstanding, so a different token gets scorer_sync_not_pending
  // instead of scorer_sync_changed.
  EXPECT_EQ(confirm(scorer, "other", 0),
            Json({{"ok", false}, {"reason", "scorer_sync_not_pending"}, {"mat", 1}, {"session", scorer_session(1)}}));
}

// Confirmations from another connection, with an empty session or with a wrong session, are
// refused as stale_scorer_lease and leave the holder's pending offer and token as they were.
TEST_F(ScorerSync, AConfirmationFromAnyoneButTheHolderIsStaleAndChangesNothing) {
  auto scorer = syncing_scorer();
  auto other = connect("scorer", 1, "second-tablet");
  const ScorerLease before = lease();
  // The second tablet presents the holder's own session and token with its own connection id and
  // is still refused.
  const Json stale_other =
      registry->acknowledge_scorer_state_applied(1, other.cid, before.session, before.sync_token, 0, true);
  // The refusal names the holder's session as revokedSession.
  EXPECT_EQ(stale_other, Json({{"ok", false}, {"reason", "stale_scorer_lease"}, {"mat", 1},
                               {"revokedSession", before.session}}));
  // With an empty session the refusal carries no revokedSession value.
  const Json no_session = registry->acknowledge_scorer_state_applied(1, scorer.cid, "", before.sync_token, 0);
  EXPECT_EQ(no_session["revokedSession"], nullptr);
  EXPECT_EQ(registry->acknowledge_scorer_state_applied(1, scorer.cid, "wrong", before.sync_token, 0)["reason"],
            "stale_scorer_lease");
  EXPECT_TRUE(lease().sync_required);
  EXPECT_EQ(lease().sync_token, before.sync_token);
  // Nothing is sent to the refused connection.
  EXPECT_TRUE(other.page->received().empty());
}

// If the grant message cannot reach the tablet, the lease stays unconfirmed and the reply carries
// a fresh offer.
TEST_F(ScorerSync, AGrantThatCannotBeDeliveredBecomesAFreshOffer) {
  auto scorer = syncing_scorer();
  const Json offer = current_offer(scorer);
  scorer.page->connection->close();  // the tablet's socket is gone

  // emit_grant is set so that the registry tries to send scorer_auth over the closed connection.
  Json outcome = confirm(scorer, offer["syncToken"], 0, /*emit_grant=*/true);
  EXPECT_EQ(outcome["ok"], false);
  EXPECT_EQ(outcome["reason"], "scorer_grant_delivery_failed");
  EXPECT_EQ(outcome["grantSent"], false);
  EXPECT_EQ(outcome["resync"], true);
  EXPECT_EQ(outcome["syncReason"], "scorer_sync_retry");
  // The lease was never left granted to a tablet that did not hear it.
  EXPECT_TRUE(lease().sync_required);
  // The fresh token sent back in the reply is now the lease's current token.
  EXPECT_EQ(lease().sync_token, outcome["syncToken"]);
  EXPECT_NE(outcome["syncToken"], offer["syncToken"]);
}

// With sync_boundary_pending set on the lease, even the current token at the current sequence is
// refused and the lease keeps waiting.
TEST_F(ScorerSync, DuringASaveBoundaryEveryConfirmationGetsANewOffer) {
  auto scorer = syncing_scorer();
  const Json offer = current_offer(scorer);
  {
    // The flag is written directly into the lease map, which is registry state, so the registry's
    // lock is held while doing it.
    std::lock_guard<std::recursive_mutex> hold(registry->_lock);
    registry->_scorers.at(1).sync_boundary_pending = true;
  }
  EXPECT_EQ(confirm(scorer, offer["syncToken"], 0)["reason"], "scorer_sync_changed");
  EXPECT_TRUE(lease().sync_required);
}

// ---- Scope and relay of the scorer's passing signals ----

class ScorerSignals : public ::testing::Test, public RegistryFixture {
 protected:
  // Every signal test starts with the sample event loaded, B1 live on mat 1 and a scorer already
  // granted there.
  void SetUp() override {
    load_document(sample_event());
    registry->set_mat_state(1, bout_row("live", "B1"));
    scorer = granted_scorer(1);
  }
  // Builds a period_end signal for EVT-1, bout B1 and mat 1; change edits it before it is
  // returned, as the refusal rows do.
  Json message(std::function<void(Json&)> change = {}) {
    Json m = Json::parse(R"({"type":"period_end","eventId":"EVT-1","tournamentId":"evt-1","matchId":"B1",
                             "matId":1})");
    if (change) change(m);
    return m;
  }
  // Calls the scope check directly with the registry lock held; the session is always the mat-1
  // scorer session.
  Json scope(long long mat, long long cid, const Json& msg) {
    std::lock_guard<std::recursive_mutex> hold(registry->_lock);
    return registry->_scorer_notification_scope_locked(mat, cid, scorer_session(1), msg);
  }
  Connected scorer;
};

// Each row builds its own fixture, applies one change and expects the first refusal the scope
// check reaches, moving through mat, lease, event, mat and bout checks. The last two rows are
// accepted, where matId is the text "1" or empty.
TEST_F(ScorerSignals, ScopeRefusalsInOrder) {
  struct Row {
    const char* name;
    std::function<void(RegistryFixture&)> setup;
    long long mat;
    bool from_other_connection;
    std::function<void(Json&)> change;
    const char* expected;
  };
  const Row rows[] = {
      {"invalid mat", {}, 0, false, {}, R"({"ok":false,"reason":"invalid_mat"})"},
      {"not the holder", {}, 1, true, {}, R"({"ok":false,"reason":"stale_scorer_lease","mat":1})"},
      {"lease syncing",
       [](RegistryFixture& f) { f.registry->_scorers.at(1).sync_required = true; }, 1, false, {},
       R"({"ok":false,"reason":"scorer_sync_required","mat":1})"},
      {"no tournamentId", {}, 1, false, [](Json& m) { m.erase("tournamentId"); },
       R"({"ok":false,"reason":"missing_event_identity"})"},
      {"no event loaded", [](RegistryFixture& f) { f.load_document(Json::object()); }, 1, false, {},
       R"({"ok":false,"reason":"missing_event_identity"})"},
      {"other event", {}, 1, false, [](Json& m) { m["eventId"] = "EVT-2"; },
       R"({"ok":false,"reason":"stale_scorer_event","currentEventId":"EVT-1"})"},
      {"other mat", {}, 1, false, [](Json& m) { m["matId"] = 2; }, R"({"ok":false,"reason":"stale_scorer_mat"})"},
      {"row of another event",
       [](RegistryFixture& f) {
         // A stored row whose tournamentId differs from the loaded event is refused even though
         // the signal names the right event.
         Json row = bout_row("live", "B1");
         row["tournamentId"] = "OLD";
         f.put_row(1, row);
       },
       1, false, {}, R"({"ok":false,"reason":"stale_server_mat_event","currentEventId":"EVT-1"})"},
      {"no bout named", {}, 1, false, [](Json& m) { m["matchId"] = " "; },
       R"({"ok":false,"reason":"missing_match_identity","currentEventId":"EVT-1","currentMatchId":"B1"})"},
      {"another bout", {}, 1, false, [](Json& m) { m["matchId"] = "B2"; },
       R"({"ok":false,"reason":"stale_scorer_bout","currentEventId":"EVT-1","currentMatchId":"B1"})"},
      {"mat without a bout", [](RegistryFixture& f) { f.registry->_mat.erase(1); }, 1, false, {},
       R"({"ok":false,"reason":"stale_scorer_bout","currentEventId":"EVT-1","currentMatchId":""})"},
      {"accepted, matId as text", {}, 1, false, [](Json& m) { m["matId"] = "1"; },
       R"({"ok":true,"mat":1,"eventId":"EVT-1","matchId":"B1"})"},
      {"accepted, empty matId", {}, 1, false, [](Json& m) { m["matId"] = ""; },
       R"({"ok":true,"mat":1,"eventId":"EVT-1","matchId":"B1"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fixture for each row keeps one row's setup, such as an erased mat or an emptied
    // document, from reaching the next row.
    RegistryFixture f;
    f.load_document(sample_event());
    f.registry->set_mat_state(1, bout_row("live", "B1"));
    auto holder = f.granted_scorer(1);
    auto other = f.connect("scorer", 1, "other");
    // The setup lambdas edit private registry state, so they run under the registry's lock.
    if (row.setup) {
      std::lock_guard<std::recursive_mutex> hold(f.registry->_lock);
      row.setup(f);
    }
    Json msg = message(row.change);
    // The lock is held around the scope call, as in the fixture's scope helper.
    std::lock_guard<std::recursive_mutex> hold(f.registry->_lock);
    EXPECT_EQ(f.registry->_scorer_notification_scope_locked(row.mat, row.from_other_connection ? other.cid : holder.cid,
                                                            f.scorer_session(1), msg),
              Json::parse(row.expected));
  }
}

// A scoped signal reaches the director connected with the true flag and, when include_viewers is
// set, the viewers; the director without a lease, other scorers and the sender get nothing.
TEST_F(ScorerSignals, RelayReachesTheDirectorAndViewersNeverTheSender) {
  auto director = connect("director", 0, "laptop", "", true, "tab");
  auto bystander = connect("director", 0, "phone", "", false, "tab2");  // no lease
  auto viewer = connect("viewer");
  auto other_scorer = connect("scorer", 1, "second");
  // The payload's matId, eventId and matchId differ from the scope; in the relayed copy they are
  // replaced by mat 1, EVT-1 and B1, and mat and tournamentId are added.
  const Json payload = Json::parse(R"({"type":"period_end","period":2,"matId":"9","eventId":"x","matchId":"y"})");

  Json relayed = registry->dispatch_scoped_scorer_notification(1, scorer.cid, scorer_session(1), message(), payload,
                                                               /*include_viewers=*/true);
  EXPECT_EQ(relayed["ok"], true);
  // Two deliveries: the leased director and the viewer.
  EXPECT_EQ(relayed["delivered"], 2);
  const Json expected = Json::parse(R"({"type":"period_end","period":2,"matId":1,"eventId":"EVT-1","matchId":"B1",
                                        "mat":1,"tournamentId":"EVT-1"})");
  EXPECT_EQ(relayed["payload"], expected);
  EXPECT_EQ(director.page->received_of_type("period_end"), std::vector<Json>{expected});
  EXPECT_EQ(viewer.page->received_of_type("period_end"), std::vector<Json>{expected});
  EXPECT_TRUE(bystander.page->received_of_type("period_end").empty());
  EXPECT_TRUE(other_scorer.page->received_of_type("period_end").empty());
  EXPECT_TRUE(scorer.page->received_of_type("period_end").empty());

  // Without include_viewers, call_wrestler reaches only the director, so delivered is 1.
  Json call = registry->dispatch_scoped_scorer_notification(1, scorer.cid, scorer_session(1), message(),
                                                            Json::parse(R"({"type":"call_wrestler"})"));
  EXPECT_EQ(call["delivered"], 1);
  EXPECT_EQ(director.page->received_of_type("call_wrestler").size(), 1u);
  EXPECT_TRUE(viewer.page->received_of_type("call_wrestler").empty());

  // A signal for a bout that is no longer on the mat is dropped, and the sender is not told.
  Json dropped = registry->dispatch_scoped_scorer_notification(
      1, scorer.cid, scorer_session(1), message([](Json& m) { m["matchId"] = "B2"; }), payload, true);
  // A scope refusal returns its reason with no payload.
  EXPECT_EQ(dropped["reason"], "stale_scorer_bout");
  EXPECT_FALSE(dropped.contains("payload"));
  EXPECT_TRUE(director.page->received_of_type("period_end").empty());
  EXPECT_TRUE(scorer.page->received().empty());
}

}  // namespace
}  // namespace kvt
