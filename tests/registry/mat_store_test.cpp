/*
 * Tests for the registry's mat store: the guarded update `try_set_mat_state_exclusive`, the plain
 * `set_mat_state`, snapshots, per-mat sequences, cross-mat reservations, cloud publishing,
 * reconciliation against a saved document, busy mats for a guarded recovery, and pushing a mat's
 * state to a page. Each case builds a fresh `RegistryFixture`. It seeds the registry's private
 * members directly (`load_document`, `put_row`, `_pending_results`) so that no stamping or
 * journalling happens. It then calls one registry method and checks both the answer and what the
 * store holds afterwards.
 */
#include <gtest/gtest.h>

#include "registry/mat_identity.h"
#include "tests/registry/registry_fixture.h"
#include "tests/registry/sample_event.h"

namespace kvt {
namespace {

using testing::bout_row;
using testing::RegistryFixture;
using testing::sample_bout;
using testing::sample_event;

// Collects the keys in the order the object yields them; the expected key lists below are not
// alphabetical, so these checks pin down the order the registry inserted them in.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// `row` is taken by value, so the caller's object is left as it was; for example, `with(idle,
// "recoveryReset", true)` leaves `idle` as `{"status":"idle"}`.
Json with(Json row, const std::string& key, const Json& value) {
  row[key] = value;
  return row;
}

// `syncing` connects a scorer and leaves its lease in the sync-required state that `connect`
// produces; `granted` goes through `granted_scorer`, which clears `sync_required` for the mat.
enum class Lease { none, syncing, granted };

struct GuardedCase {
  const char* name;
  Json current;  // null: the mat has no row
  Json proposal;
  // Passed as the third argument of the guarded update; when the case connects a scorer, the
  // scorer's cid and session are filled in at run time.
  MatStateExpectations expect;
  const char* reason;  // "" when the store must succeed
  Lease lease = Lease::none;
  bool document = true;  // the sample event is the loaded document
};

// One row per check of the guarded update, in the order they apply, each built
// to pass every earlier check; then the cases that must get through.
std::vector<GuardedCase> guarded_cases() {
  // The third and fourth arguments are the build generation and match instance, so this row passes
  // the transport checks only when the expectations name g1 and i1.
  const Json live_b1 = bout_row("live", "B1", "g1", "i1");
  const Json assigned_b1 = bout_row("assigned", "B1", "g1", "i1");
  const Json idle = Json::parse(R"({"status":"idle"})");
  // The number in each name is the check's position; 01 and 22 appear twice because two routes
  // reach the same check. The cases after the blank line must store.
  return {
      {"01 no scorer lease", Json(), bout_row("live", "B1"), {.require_scorer_lease = true}, "stale_scorer_lease"},
      {"01 lease still syncing", Json(), bout_row("live", "B1"), {.require_scorer_lease = true},
       "scorer_sync_required", Lease::syncing},
      {"02 event required", Json(), bout_row("live", "B1"), {.require_event_identity = true}, "missing_tournament_id"},
      {"03 match id required", Json(), bout_row("live", "B1"),
       {.expected_match_id = "", .require_match_identity = true}, "missing_match_id"},
      {"04 status required", Json(), bout_row("live", "B1"), {.require_status_identity = true}, "missing_mat_status"},
      {"05 current generation unconfirmed", live_b1, live_b1, {.require_transport_identity = true},
       "missing_build_generation"},
      {"06 current instance unconfirmed", live_b1, live_b1,
       {.expected_build_generation = "g1", .require_transport_identity = true}, "missing_match_instance_id"},
      {"07 proposal without generation", idle, bout_row("live", "B1"),
       {.expected_build_generation = "g1", .require_transport_identity = true}, "missing_build_generation"},
      {"08 proposal without instance", Json(), bout_row("live", "B1", "g1"), {.require_transport_identity = true},
       "missing_match_instance_id"},
      {"09 other event", Json(), bout_row("live", "B1"), {.expected_event_id = "EVT-2"}, "wrong_tournament"},
      {"10 current generation differs", live_b1, live_b1, {.expected_build_generation = "g0"},
       "stale_build_generation"},
      {"11 current instance differs", live_b1, live_b1,
       {.expected_build_generation = "g1", .expected_match_instance_id = "i0"}, "stale_match_instance"},
      {"12 proposal generation differs", Json(), bout_row("live", "B1", "g2"), {.expected_build_generation = "g1"},
       "stale_build_generation"},
      {"13 same bout under a new instance", assigned_b1, bout_row("assigned", "B1", "g1", "i2"),
       {.expected_match_id = "B1", .expected_build_generation = "g1", .expected_match_instance_id = "i1"},
       "stale_match_instance"},
      {"14 pending result, even the same bout", bout_row("result_pending", "B1"), bout_row("result_pending", "B1"),
       {}, "pending_result_must_commit"},
      {"15 recovery reset", with(idle, "recoveryReset", true), bout_row("live", "B1"),
       {.require_canonical_recovery = true}, "recovery_reset_requires_director_assignment"},
      {"16 status not clearable", live_b1, idle,
       {.allowed_current_statuses = std::vector<std::string>{"assigned"}, .protect_live_match = false},
       "mat_status_not_clearable"},
      {"17 live with another bout, before the revision", live_b1, bout_row("live", "B2"),
       {.expected_revision = "stale"}, "mat_live_with_other_match"},
      {"18 revision moved", live_b1, live_b1, {.expected_revision = "stale"}, "mat_state_changed"},
      {"19 bout moved", live_b1, live_b1, {.expected_match_id = "B9"}, "mat_state_changed"},
      {"20 status moved", live_b1, live_b1, {.expected_status = " Assigned "}, "mat_state_changed"},
      {"21 assigned to another bout", assigned_b1, bout_row("assigned", "B2"), {}, "mat_assigned_to_other_match"},
      {"22 second in the saved queue", Json(), bout_row("live", "B3"), {.require_canonical_recovery = true},
       "scorer_snapshot_not_canonical"},
      {"22 idle row without a bout counts as empty", idle, bout_row("live", "B3"),
       {.require_canonical_recovery = true}, "scorer_snapshot_not_canonical"},

      {"ok granted lease", Json(), bout_row("live", "B1"), {.require_scorer_lease = true}, "", Lease::granted},
      {"ok event compared without case", Json(), bout_row("live", "B1"),
       {.expected_event_id = "evt-1", .require_event_identity = true}, ""},
      {"ok replacing the assigned bout", assigned_b1, bout_row("assigned", "B2"),
       {.replace_assigned_match_id = "B1"}, ""},
      {"ok director clears a live row", live_b1, idle, {.protect_live_match = false}, ""},
      {"ok snapshot of the active bout", Json(), bout_row("live", "B1"), {.require_canonical_recovery = true}, ""},
      {"ok snapshot of the queue head", Json(), bout_row("assigned", "B2"), {.require_canonical_recovery = true}, ""},
      {"ok no document, no canonical check", Json(), bout_row("live", "B3"), {.require_canonical_recovery = true}, "",
       Lease::none, false},
  };
}

// A new fixture per case keeps rows, leases and issued sequences from one case out of the next.
TEST(GuardedUpdate, EachCheckRefusesInOrderAndWritesNothing) {
  for (GuardedCase& test : guarded_cases()) {
    SCOPED_TRACE(test.name);
    RegistryFixture f;
    // Only the last case skips the document, showing that the canonical-snapshot check is not
    // applied when no saved event is loaded.
    if (test.document) f.load_document(sample_event());
    if (!test.current.is_null()) f.put_row(1, test.current);
    std::optional<RegistryFixture::Connected> scorer;
    // A bare `connect` leaves the lease syncing, which the guarded update refuses as
    // `scorer_sync_required`.
    if (test.lease == Lease::syncing) scorer = f.connect("scorer", 1, "tab");
    if (test.lease == Lease::granted) scorer = f.granted_scorer(1);
    if (scorer) {
      // The lease check compares these against the mat's real scorer; when no scorer is connected
      // they stay unset, which gives `stale_scorer_lease` in the first case.
      test.expect.expected_scorer_cid = scorer->cid;
      test.expect.expected_scorer_session = f.scorer_session(1);
    }
    // Taken before the call so a refusal can be shown to leave the row exactly as it was.
    const MatRow before = f.registry->get_mat_state(1);

    Json outcome = f.registry->try_set_mat_state_exclusive(1, test.proposal, test.expect);

    // Tests the first character: a non-empty reason means the case expects a refusal.
    if (*test.reason) {
      EXPECT_EQ(outcome["ok"], false);
      EXPECT_EQ(outcome["reason"], test.reason);
      EXPECT_EQ(f.registry->get_mat_state(1), before);
      // `put_row` issues no sequence, so an entry here could only come from the refused call.
      EXPECT_FALSE(f.registry->_mat_sequence.count(1));
    } else {
      EXPECT_EQ(outcome["ok"], true) << outcome["reason"];
      // The stored row is the stamped state the call returned, not the raw proposal.
      EXPECT_EQ(*f.registry->get_mat_state(1), outcome["state"]);
    }
  }
}

// Mat 0 and a non-object proposal are both refused with only `ok` and `reason`, and the plain
// store returns a null row for mat 0.
TEST(GuardedUpdate, InvalidInputAnswersOnlyTheReason) {
  RegistryFixture f;
  const Json invalid = Json::parse(R"({"ok":false,"reason":"invalid_mat_state"})");
  EXPECT_EQ(f.registry->try_set_mat_state_exclusive(0, bout_row("live", "B1")), invalid);
  EXPECT_EQ(f.registry->try_set_mat_state_exclusive(1, Json::array()), invalid);
  EXPECT_EQ(f.registry->set_mat_state(0, bout_row("live", "B1")), nullptr);
  EXPECT_TRUE(f.registry->_mat.empty());
}

TEST(GuardedUpdate, OutcomesCarryTheirKeysInOrder) {
  RegistryFixture f;
  f.load_document(sample_event());
  const Json current = bout_row("live", "B1", "g1", "i1");
  f.put_row(1, current);

  // The revision "old" cannot match, so this is refused as `mat_state_changed`; the empty third
  // argument leaves the proposal without a generation.
  Json refused = f.registry->try_set_mat_state_exclusive(
      1, bout_row("live", "B1", "", "i1"), {.expected_revision = "old", .expected_event_id = "EVT-1",
                                           .expected_build_generation = "g1"});
  // A refusal carries the current row and current/incoming pairs of every identity, in this fixed
  // order.
  EXPECT_EQ(keys_of(refused),
            (std::vector<std::string>{"ok", "reason", "state", "currentEventId", "incomingEventId", "currentMatchId",
                                      "incomingMatchId", "currentStatus", "currentRevision",
                                      "currentBuildGenerationId", "incomingBuildGenerationId",
                                      "currentMatchInstanceId", "incomingMatchInstanceId"}));
  EXPECT_EQ(refused["reason"], "mat_state_changed");
  EXPECT_EQ(refused["state"], current);
  EXPECT_EQ(refused["currentRevision"], kvt_mat_state_revision(current));
  EXPECT_EQ(refused["currentEventId"], "EVT-1");
  EXPECT_EQ(refused["currentStatus"], "live");
  EXPECT_EQ(refused["incomingBuildGenerationId"], "g1");  // the proposal has none: the expected one
  EXPECT_EQ(refused["incomingMatchInstanceId"], "i1");

  // Passing the stored row's real revision lets the same bout through; a success answers with just
  // these four keys.
  Json stored = f.registry->try_set_mat_state_exclusive(
      1, bout_row("live", "B1", "g1", "i1"), {.expected_revision = kvt_mat_state_revision(current)});
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"ok", "state", "revision", "eventId"}));
  EXPECT_EQ(stored["revision"], kvt_mat_state_revision(stored["state"]));
  EXPECT_EQ(stored["eventId"], "EVT-1");
}

// The proposal's `_serverSequence` of 999 is overwritten: mat 1 counts 1 then 2 across both store
// paths, while mat 2 starts again at 1.
TEST(MatStore, SequencesArePerMatAndIgnoreTheProposal) {
  RegistryFixture f;
  f.load_document(sample_event());
  Json proposal = with(bout_row("live", "B1"), "_serverSequence", 999);
  EXPECT_EQ((*f.registry->set_mat_state(1, proposal))["_serverSequence"], 1);
  Json second = f.registry->try_set_mat_state_exclusive(1, proposal);
  EXPECT_EQ(second["state"]["_serverSequence"], 2);
  EXPECT_EQ((*f.registry->set_mat_state(2, bout_row("assigned", "B5")))["_serverSequence"], 1);
  // The store stamps the loaded event and build generation.
  EXPECT_EQ(second["state"]["tournamentId"], "EVT-1");
  // The proposal carries no generation, so this value comes from the loaded document.
  EXPECT_EQ(second["state"]["buildGenerationId"], "gen-1");

  // The issued sequence outlives the row: a mat emptied by a reset continues from it.
  f.registry->_mat.erase(1);
  // With no row, the snapshot still reports 2, and the next store issues 3.
  EXPECT_EQ(f.registry->get_mat_state_snapshot(1)["serverSequence"], 2);
  EXPECT_EQ((*f.registry->set_mat_state(1, Json::parse(R"({"status":"idle"})")))["_serverSequence"], 3);
}

// `eventId` and `tournamentSequence` come from `_public_tournament` (PUB-1, 7), not from the
// loaded document; an empty mat answers an empty state with the revision of an empty object and
// sequence 0.
TEST(MatStore, SnapshotIsDetachedAndReadsTheSequences) {
  RegistryFixture f;
  f.load_document(sample_event());
  f.registry->_public_tournament =
      std::make_shared<const Json>(Json::parse(R"({"tournamentId":"PUB-1","_serverSequence":7})"));
  Json empty = f.registry->get_mat_state_snapshot(3);
  EXPECT_EQ(empty, Json::parse(R"({"state":{},"revision":")" + kvt_mat_state_revision(Json::object()) +
                               R"(","eventId":"PUB-1","serverSequence":0,"tournamentSequence":7})"));

  f.registry->set_mat_state(3, bout_row("live", "B1"));
  // Taken before B2 is stored: it still reads B1 afterwards, so the snapshot does not follow later
  // writes.
  Json snapshot = f.registry->get_mat_state_snapshot(3);
  f.registry->set_mat_state(3, bout_row("live", "B2"));
  EXPECT_EQ(snapshot["state"]["matchId"], "B1");
  EXPECT_EQ(snapshot["revision"], kvt_mat_state_revision(snapshot["state"]));
  EXPECT_EQ(snapshot["serverSequence"], 1);
}

TEST(Reservations, ABoutAndItsWrestlersAreHeldOnOneMatOnly) {
  struct Row {
    const char* name;
    Json other;      // the row on mat 2
    Json candidate;  // proposed for mat 1
    Json conflict;   // null: none
  };
  // The red side is given as flat `redId`/`redName` fields and green as a nested object; both
  // forms are read as wrestlers.
  Json crossed = bout_row("live", "X1");
  crossed["match"] = Json::parse(R"({"id":"X1","redId":"w9","redName":"Zed","green":{"id":"w1","name":"Amy"}})");
  // Shares both w1 and w9 with `crossed`; the conflict names w1, the smaller id, under the
  // candidate's name Amy.
  Json other_crossed = bout_row("live", "X2");
  other_crossed["match"] = Json::parse(R"({"id":"X2","red":{"id":"w1"},"green":{"id":"w9"}})");
  const Row rows[] = {
      {"same bout", bout_row("live", "B1"), bout_row("assigned", "B1"),
       Json::parse(R"({"code":"match_reserved_on_other_mat","conflictingMat":2,"conflictingMatchId":"B1",
                       "matchId":"B1"})")},
      {"shared wrestler", bout_row("assigned", "B3"), bout_row("assigned", "B1"),
       Json::parse(R"({"code":"wrestler_reserved_on_other_mat","wrestlerId":"w1","wrestlerName":"Ann",
                       "conflictingMat":2,"conflictingMatchId":"B3","matchId":"B1"})")},
      {"pending result reserves", bout_row("result_pending", "B3"), bout_row("live", "B1"),
       Json::parse(R"({"code":"wrestler_reserved_on_other_mat","wrestlerId":"w1","wrestlerName":"Ann",
                       "conflictingMat":2,"conflictingMatchId":"B3","matchId":"B1"})")},
      {"smallest shared id, candidate's name", other_crossed, crossed,
       Json::parse(R"({"code":"wrestler_reserved_on_other_mat","wrestlerId":"w1","wrestlerName":"Amy",
                       "conflictingMat":2,"conflictingMatchId":"X2","matchId":"X1"})")},
      {"complete reserves nothing", bout_row("complete", "B3"), bout_row("live", "B1"), Json()},
      {"other wrestlers", bout_row("live", "B2"), bout_row("live", "B1"), Json()},
      {"row without a bout object", Json::parse(R"({"status":"live","matchId":"B1"})"), bout_row("live", "B1"),
       Json()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RegistryFixture f;
    // The possibly conflicting row always sits on mat 2, and the candidate goes to mat 1.
    f.put_row(2, row.other);
    EXPECT_EQ(f.registry->find_mat_reservation_conflict(1, row.candidate), row.conflict);
    // Its own mat never conflicts with itself.
    EXPECT_TRUE(f.registry->find_mat_reservation_conflict(2, row.candidate).is_null());

    // Called without expectations, so a reservation conflict is the only refusal this proposal can
    // meet.
    Json outcome = f.registry->try_set_mat_state_exclusive(1, row.candidate);
    if (row.conflict.is_null()) {
      EXPECT_EQ(outcome["ok"], true);
    } else {
      // A conflict refusal adds the conflict object after the reason but carries no transport
      // identity keys.
      EXPECT_EQ(keys_of(outcome),
                (std::vector<std::string>{"ok", "reason", "conflict", "state", "currentEventId", "incomingEventId",
                                          "currentMatchId", "incomingMatchId", "currentStatus", "currentRevision"}));
      EXPECT_EQ(outcome["reason"], row.conflict["code"]);
      EXPECT_EQ(outcome["conflict"], row.conflict);
      // The refused candidate never reaches mat 1, which had no row before.
      EXPECT_FALSE(f.registry->get_mat_state(1));
    }
  }
}

TEST(MatStore, CloudReceivesThePublicRowsOfTheEventsMats) {
  std::vector<std::pair<std::map<long long, Json>, std::string>> handed;
  // `false` leaves the runtime journal off; the publisher records each call's rows and event and
  // reports success.
  RegistryFixture f(false, [&](const std::map<long long, Json>& rows, const std::string& event) {
    handed.emplace_back(rows, event);
    return true;
  });
  f.load_document(sample_event());
  f.registry->_public_tournament =
      std::make_shared<const Json>(Json::parse(R"({"tournamentId":"EVT-1","matCount":2})"));
  Json pending = with(bout_row("result_pending", "B1"), "actionLog", Json::array({"takedown"}));
  f.registry->set_mat_state(1, pending);
  f.registry->try_set_mat_state_exclusive(7, bout_row("live", "B5"));  // a mat the event does not show

  // Each store published once, so the second call reflects both writes but lists only mat 1.
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].second, "EVT-1");
  ASSERT_EQ(handed[1].first.size(), 1u);
  const Json& shown = handed[1].first.at(1);
  EXPECT_EQ(shown["status"], "live");  // spectators never see a pending result
  EXPECT_FALSE(shown.contains("actionLog"));
}

TEST(MatStore, AFailingCloudPublisherNeverFailsTheStore) {
  // The publisher throws on every call; the store must still answer `ok`.
  RegistryFixture f(false, [](const std::map<long long, Json>&, const std::string&) -> bool {
    throw std::runtime_error("offline");
  });
  EXPECT_EQ(f.registry->try_set_mat_state_exclusive(1, bout_row("live", "B1"))["ok"], true);
}

TEST(MatStore, ReconcileCompletesOnlyFinishedBoutsThatLeftTheMat) {
  RegistryFixture f;
  Json saved = sample_event();
  // Index 1 of bracket b1's matches is B2; giving it a winner marks B2 finished in the saved
  // document.
  saved["brackets"]["b1"]["matches"][1]["winner"] = "w3";  // B2 finished but still queued on mat 1
  f.load_document(saved);
  f.put_row(1, bout_row("live", "B2"));
  f.put_row(2, bout_row("live", "B4"));            // finished, not on mat 2's saved row
  // B4 is finished, but a result-pending row is left for its own result to complete.
  f.put_row(3, bout_row("result_pending", "B4"));  // only its exact result may complete it
  f.put_row(4, bout_row("assigned", "B5"));        // not finished
  const MatRow untouched = f.registry->get_mat_state(1);

  // Returns the rows it completed, keyed by mat; only mat 2 qualifies, and its result is taken
  // from the saved document (w6, Fall).
  auto completed = f.registry->_reconcile_completed_mat_reservations(saved);

  ASSERT_EQ(completed.size(), 1u);
  const Json& row = completed.at(2);
  EXPECT_EQ(row["status"], "complete");
  EXPECT_EQ(row["mat"], 2);
  EXPECT_EQ(row["matchId"], "B4");
  EXPECT_EQ(row["result"], Json::parse(R"({"matchId":"B4","winnerId":"w6","method":"Fall"})"));
  // Sequence 1 because `put_row` issued none before this completion.
  EXPECT_EQ(row["_serverSequence"], 1);
  EXPECT_EQ(*f.registry->get_mat_state(2), row);
  EXPECT_EQ(f.registry->get_mat_state(1), untouched);
  EXPECT_EQ((*f.registry->get_mat_state(3))["status"], "result_pending");
}

TEST(MatStore, BusyMatsForAGuardedRecovery) {
  RegistryFixture f;
  f.put_row(3, with(bout_row("result_pending", "B3"), "tournamentId", "EVT-1"));
  f.put_row(1, with(bout_row("live", "B1"), "tournamentId", "evt-1"));
  f.put_row(2, with(bout_row("live", "B5"), "tournamentId", "OTHER"));
  f.put_row(4, with(bout_row("assigned", "B2"), "tournamentId", "EVT-1"));
  // The result behind mat 3's row, and one whose row on mat 1 still shows "live".
  f.registry->_pending_results["r3"] = Json::parse(R"({"mat":3,"matchId":"B3","eventId":"EVT-1"})");
  f.registry->_pending_results["r1"] = Json::parse(R"({"mat":1,"matchId":"B1","eventId":"EVT-1"})");
  f.registry->_pending_results["rx"] = Json::parse(R"({"mat":5,"matchId":"B9","eventId":"OTHER"})");

  // The `_locked` method expects the caller to hold `_lock`; the mutex is recursive, so the
  // registry can take it again inside.
  std::lock_guard<std::recursive_mutex> hold(f.registry->_lock);
  // Event ids match without case, so "Evt-1" selects mats 1, 3 and 4. Assigned mat 4 is not busy.
  // Mat 1 appears twice, as a live row and as a pending result. Mat 3's row and its result give a
  // single entry.
  EXPECT_EQ(f.registry->_guarded_recovery_busy_mats_locked(Json::parse(R"({"tournamentId":"Evt-1"})")),
            Json::parse(R"([{"mat":1,"status":"live","matchId":"B1"},
                            {"mat":1,"status":"result_pending","matchId":"B1"},
                            {"mat":3,"status":"result_pending","matchId":"B3"}])"));
  // An empty incoming document asks for every event.
  EXPECT_EQ(f.registry->_guarded_recovery_busy_mats_locked(Json::object()).size(), 5u);
}

TEST(MatStore, SendCurrentMatStateSendsTheRowOrAnIdleOne) {
  RegistryFixture f;
  auto page = f.connect("viewer");
  // A mat with no row is answered and sent as an idle state that carries the mat number.
  EXPECT_EQ(kvt_send_current_mat_state(*f.registry, page.cid, 4), Json::parse(R"({"status":"idle","mat":4})"));
  const MatRow stored = f.registry->set_mat_state(2, bout_row("live", "B5"));
  EXPECT_EQ(kvt_send_current_mat_state(*f.registry, page.cid, 2, "live_repush"), *stored);
  auto sent = page.page->received_of_type("mat_state");
  ASSERT_EQ(sent.size(), 2u);
  // Compared whole, so a push without a reason carries no `syncReason` key at all.
  EXPECT_EQ(sent[0], Json::parse(R"({"type":"mat_state","mat":4,"state":{"status":"idle","mat":4}})"));
  EXPECT_EQ(sent[1]["syncReason"], "live_repush");
  EXPECT_EQ(sent[1]["state"], *stored);
}

}  // namespace
}  // namespace kvt
