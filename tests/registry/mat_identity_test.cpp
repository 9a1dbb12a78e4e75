/*
 * Table-driven checks of the mat-identity helpers. They cover reading match ids and transport keys
 * (build generation, match instance) from a mat row, deciding whether two rows describe the same
 * match, reading each corner's participant, rebuilding a row's corners from its bout, hashing rows
 * and results, and searching a saved event document for bouts and mat lists. Inputs are written as
 * JSON text and parsed through js(). Each failing row prints its input. The pinned hashes guard
 * values that are stored elsewhere, so any change to key order, number formatting or the ignored
 * fields would break them.
 */
#include "registry/mat_identity.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

// Lets each row be written as raw JSON text, parsed strictly.
Json js(const std::string& text) { return parse_json_strict(text); }

// As the rows trace, the candidates are top-level matchId, then id, then match.id; inside result,
// matchId comes before id, and match.matchId is never read. Candidates are trimmed, blanks are
// skipped, numbers become text, and a non-object state gives "".
TEST(MatchIdFromMatState, FirstNonEmptyCandidateInTextForm) {
  struct Row { const char* state; const char* expected; };
  const Row rows[] = {
      {R"({"matchId":"  ","match":{"id":"B12"}})", "B12"},
      {R"({"matchId":7})", "7"},
      {R"({"matchId":" B3 ","id":"X"})", "B3"},
      {R"({"matchId":null,"id":"X","match":{"id":"Y"}})", "X"},
      {R"({"match":{"matchId":"ignored"},"result":{"matchId":"","id":"R1"}})", "R1"},
      {R"({"match":"B9","result":{"matchId":"R2","id":"R3"}})", "R2"},
      {R"({"status":"idle","mat":1})", ""},
      {R"(["B1"])", ""},
      {R"("B1")", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(kvt_match_id_from_mat_state(js(row.state)), row.expected) << row.state;
}

// Each key is looked for at the top level, then in match, then in result. false, null, "" and 0
// count as empty and are skipped, while the number 4 becomes "4". A blank string is taken and
// trimmed to "", so the lookup stops there. Non-object match or result values are ignored.
TEST(TransportKeys, FirstNotEmptyLikeOnStateMatchThenResult) {
  struct Row { const char* state; const char* generation; const char* instance; };
  const Row rows[] = {
      {R"({"buildGenerationId":"G1","matchInstanceId":"I1","match":{"buildGenerationId":"G2"}})", "G1", "I1"},
      {R"({"buildGenerationId":"","match":{"buildGenerationId":"G2","matchInstanceId":0},"result":{"matchInstanceId":"I3"}})",
       "G2", "I3"},
      {R"({"buildGenerationId":false,"matchInstanceId":null,"result":{"buildGenerationId":4}})", "4", ""},
      // Blanks are chosen (they are not empty) and give "".
      {R"({"buildGenerationId":"  ","match":{"buildGenerationId":"G2"}})", "", ""},
      {R"({"match":[1],"result":"x"})", "", ""},
      {R"(3)", "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kvt_build_generation_from_state(js(row.state)), row.generation) << row.state;
    EXPECT_EQ(kvt_match_instance_id_from_state(js(row.state)), row.instance) << row.state;
  }
}

// With both instance ids present, they must be equal, and two present generations must also match.
// With the instance id on one side only, or on neither side, any generation present must appear on
// both sides and be equal. Equal, non-empty match ids are always required, and a match id found in
// match.id counts.
TEST(SameTransportMatch, InstanceThenGenerationThenMatchId) {
  struct Row { const char* left; const char* right; bool expected; };
  const Row rows[] = {
      // Equal instance ids: one generation missing is fine, two different are not.
      {R"({"matchInstanceId":"I1","buildGenerationId":"G1","matchId":"A"})", R"({"matchInstanceId":"I1","matchId":"B"})", true},
      {R"({"matchInstanceId":"I1","buildGenerationId":"G1"})", R"({"matchInstanceId":"I1","buildGenerationId":"G2"})", false},
      {R"({"matchInstanceId":"I1"})", R"({"matchInstanceId":"I2"})", false},
      // Instance id on one side only: same generation and match id needed.
      {R"({"matchInstanceId":"I1","buildGenerationId":"G1","matchId":"A"})", R"({"buildGenerationId":"G1","matchId":"A"})", true},
      {R"({"matchInstanceId":"I1","matchId":"A"})", R"({"matchId":"A"})", false},
      {R"({"matchInstanceId":"I1","buildGenerationId":"G1","matchId":"A"})", R"({"buildGenerationId":"G1","matchId":"B"})", false},
      {R"({"buildGenerationId":"G1","matchId":"A"})", R"({"matchId":"A"})", false},
      {R"({"buildGenerationId":"G1","matchId":"A"})", R"({"buildGenerationId":"G2","matchId":"A"})", false},
      // Neither: match id alone, never two empty ones.
      {R"({"matchId":"A"})", R"({"match":{"id":"A"}})", true},
      {R"({"matchId":"A"})", R"({"matchId":"B"})", false},
      {R"({"status":"idle"})", R"({"status":"idle"})", false},
      {R"([])", R"({})", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kvt_same_transport_match(js(row.left), js(row.right)), row.expected) << row.left << " vs " << row.right;
  }
}

// Flattened keys such as redId win when present and not empty. "" and null fall back to the nested
// corner, but 0 is kept. A field missing from both places comes back null, and a non-object bout
// gives null fields.
TEST(MatchParticipant, FlattenedKeyWinsWhenPresentAndNotEmpty) {
  const Json bout = js(R"({"redId":"R1","redName":"","redTeam":null,"redRecord":0,
      "red":{"id":"nested","name":"Nested Name","team":"Nested Team","record":"9-1","weight":120},
      "green":{"id":"G1","name":"Green"},"greenDivision":"HS"})");
  const MatchParticipant red = _kvt_match_participant(bout, "red");
  EXPECT_EQ(red.id, "R1");
  EXPECT_EQ(red.name, "Nested Name");
  EXPECT_EQ(red.team, "Nested Team");
  EXPECT_EQ(red.record, 0);  // values come back as stored
  EXPECT_EQ(red.weight, 120);
  EXPECT_TRUE(red.division.is_null());
  const MatchParticipant green = _kvt_match_participant(bout, "green");
  EXPECT_EQ(green.id, "G1");
  EXPECT_EQ(green.division, "HS");
  EXPECT_TRUE(_kvt_match_participant(Json("B1"), "red").id.is_null());

  // Ids are returned red first, then green, as text. A blank nested id is dropped, a number
  // becomes text, and a non-object bout gives an empty list.
  EXPECT_EQ(kvt_match_participant_ids(bout), (std::vector<std::string>{"R1", "G1"}));
  EXPECT_EQ(kvt_match_participant_ids(js(R"({"red":{"id":" "},"greenId":5})")), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(kvt_match_participant_ids(Json::array()).empty());
}

// Names, ids and teams are flattened, while record, weight and division sit in nested corners;
// green has no weight.
const char* const BOUT = R"({"id":"B7","buildGenerationId":"G1","matchInstanceId":"I1",
    "redId":"R","redName":"Red Wrestler","redTeam":"RT","greenId":"G","greenName":"Green Wrestler","greenTeam":"GT",
    "red":{"record":"3-0","weight":106,"division":"MS"},"green":{"record":"1-2"}})";

TEST(NormalizeMatStateIdentity, CornersFollowTheBout) {
  // The row starts with stale corner fields, which the bout must overwrite.
  const Json state = js(R"({"status":"live","redScore":4,"redWrestlerId":"OLD","redName":"Stale","match":)" +
                        std::string(BOUT) + "}");
  // Every corner field is written under both naming schemes (WrestlerId and Id, WrestlerName and
  // Name). Identity keys come from the bout, and other keys pass through unchanged.
  const Json next = kvt_normalize_mat_state_identity(state);
  EXPECT_EQ(next["matchId"], "B7");
  EXPECT_EQ(next["buildGenerationId"], "G1");
  EXPECT_EQ(next["matchInstanceId"], "I1");
  EXPECT_EQ(next["redWrestlerId"], "R");
  EXPECT_EQ(next["redId"], "R");
  EXPECT_EQ(next["redWrestlerName"], "Red Wrestler");
  EXPECT_EQ(next["redName"], "Red Wrestler");
  EXPECT_EQ(next["redRecord"], "3-0");
  EXPECT_EQ(next["redWeight"], 106);
  EXPECT_EQ(next["redDivision"], "MS");
  EXPECT_EQ(next["greenId"], "G");
  EXPECT_EQ(next["greenRecord"], "1-2");
  EXPECT_TRUE(next["greenWeight"].is_null());
  EXPECT_EQ(next["redScore"], 4);  // the scoring page's keys pass through
  EXPECT_EQ(next["match"], js(BOUT));
  EXPECT_EQ(state["redName"], "Stale");  // the input is not changed
}

TEST(NormalizeMatStateIdentity, KeepsOnlyALegalCornerSwap) {
  struct Row { const char* corners; bool swapped; };
  const Row rows[] = {
      {R"("redWrestlerId":"G","greenWrestlerId":"R")", true},
      {R"("redWrestlerId":"G","greenWrestlerId":"X")", false},   // only one crossed
      {R"("redWrestlerId":"G","greenWrestlerId":"G")", false},
      {R"("redWrestlerId":"X","greenWrestlerId":"Y")", false},   // ids not in the bout
      {R"("redWrestlerId":" G","greenWrestlerId":"R")", false},  // compared without trimming
      {R"("redWrestlerId":"R","greenWrestlerId":"G")", false},
  };
  for (const Row& row : rows) {
    // Each row builds one state with the listed corners, a stale redName and the shared bout.
    const Json state = js(std::string("{") + row.corners + R"(,"redName":"stale","match":)" + BOUT + "}");
    const Json next = kvt_normalize_mat_state_identity(state);
    // A swap is kept only when the row's red id equals the bout's green id and the row's green id
    // equals the bout's red id, compared exactly. Corner fields are then filled from the opposite
    // side of the bout.
    const char* red = row.swapped ? "G" : "R";
    const char* green = row.swapped ? "R" : "G";
    EXPECT_EQ(next["redWrestlerId"], red) << row.corners;
    EXPECT_EQ(next["redId"], red) << row.corners;
    EXPECT_EQ(next["greenWrestlerId"], green) << row.corners;
    EXPECT_EQ(next["redName"], row.swapped ? "Green Wrestler" : "Red Wrestler") << row.corners;
    EXPECT_EQ(next["greenTeam"], row.swapped ? "RT" : "GT") << row.corners;
    EXPECT_EQ(next["match"]["redId"], "R") << "the bout itself is never swapped";
  }
  // Two equal ids in the bout can never count as a swap.
  const Json same = js(R"({"redWrestlerId":"S","greenWrestlerId":"S","match":{"id":"B","redId":"S","greenId":"S","greenName":"g"}})");
  // When the bout gives both corners the same id, no swap is taken. red therefore reads the bout's
  // red side, which has no name, instead of "g".
  EXPECT_EQ(kvt_normalize_mat_state_identity(same)["redName"], nullptr);
}

TEST(NormalizeMatStateIdentity, CanonicalBoutReplacesIncomingMatch) {
  const Json state = js(R"({"matchId":"OLD","matchInstanceId":"I-old","match":{"id":"OLD","redId":"x","extra":1}})");
  const Json canonical = js(R"({"matchId":"B9","redId":"R9","greenId":"G9"})");
  // The canonical bout replaces the row's match entirely, so keys only the incoming match had,
  // such as "extra", are dropped.
  const Json next = kvt_normalize_mat_state_identity(state, canonical);
  EXPECT_EQ(next["matchId"], "B9");
  EXPECT_FALSE(next["match"].contains("extra"));
  // The row's instance id is carried into the bout copy when the bout has none.
  EXPECT_EQ(next["matchInstanceId"], "I-old");
  EXPECT_EQ(next["match"]["matchInstanceId"], "I-old");
  EXPECT_EQ(next["redId"], "R9");
  // The canonical bout passed in is left untouched; only the copy gains the instance id.
  EXPECT_FALSE(canonical.contains("matchInstanceId"));
}

TEST(NormalizeMatStateIdentity, WithoutABoutTheRowIsUnchanged) {
  const Json state = js(R"({"status":"idle","mat":2,"redName":"left over","match":"B1"})");
  // A string bout is not a bout, so the row keeps even its stale corner names.
  EXPECT_EQ(kvt_normalize_mat_state_identity(state), state);
  // A non-object state becomes an empty object, yet with a canonical bout it is still filled with
  // that bout's identity.
  EXPECT_EQ(kvt_normalize_mat_state_identity(Json::array({1})), Json::object());
  EXPECT_EQ(kvt_normalize_mat_state_identity(Json::array(), js(R"({"id":"B1"})"))["matchId"], "B1");
}

TEST(MatStateRevision, ContentDecidesNotKeyOrder) {
  const Json a = js(R"({"status":"live","mat":2,"matchId":"B1","redScore":1.0})");
  const Json b = js(R"({"redScore":1.0,"matchId":"B1","mat":2,"status":"live"})");
  // The keys are sorted before hashing, so the same content in any key order hashes the same.
  EXPECT_EQ(kvt_mat_state_revision(a), kvt_mat_state_revision(b));
  // Pinned: SHA-256 of {"mat":2,"matchId":"B1","redScore":1.0,"status":"live"}.
  EXPECT_EQ(kvt_mat_state_revision(a), "77094cc5f31542b22c4e056800f416c870375fd6729be0a461e6e98cb9cb9276");
  // 1.0 and 1 hash differently, so number formatting is part of the hashed text.
  EXPECT_NE(kvt_mat_state_revision(a), kvt_mat_state_revision(js(R"({"status":"live","mat":2,"matchId":"B1","redScore":1})")));
  // A non-object state hashes as an empty object, and the digest is 64 hex characters.
  EXPECT_EQ(kvt_mat_state_revision(Json::array()), kvt_mat_state_revision(Json::object()));
  EXPECT_EQ(kvt_mat_state_revision(Json::object()).size(), 64u);
}

// Built with junk entries, a bracket that is not an object, duplicate bout ids, a second row for
// mat 2, a mat with no id and a fractional mat id.
const char* const DOCUMENT = R"({
  "brackets": {
    "b1": {"matches": [{"id": "", "matchId": "M1"}, "junk", {"id": " M2 ", "first": true}]},
    "b2": "not a bracket",
    "b3": {"matches": [{"id": "M2", "first": false}, {"id": 7}]}
  },
  "mats": [
    "junk",
    {"id": "2", "activeId": "A", "queueIds": ["Q1", "Q2", null, ""], "doneIds": ["D1", null]},
    {"id": 2, "activeId": "OTHER"},
    {"activeId": "NO-ID", "queueIds": []},
    {"id": 3.9, "activeId": null, "queueIds": [], "doneIds": ["D3"]}
  ]
})";

TEST(FindSavedMatch, FirstBoutWithTheTrimmedIdInDocumentOrder) {
  const Json document = js(DOCUMENT);
  // The first bout has an empty id, and it is found through its matchId.
  const Json* m1 = kvt_find_saved_match(document, "M1");
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ((*m1)["matchId"], "M1");
  // Both the wanted id and the bout ids are trimmed, so " M2" finds the b1 bout before the b3 one,
  // in document order.
  const Json* m2 = kvt_find_saved_match(document, " M2");
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ((*m2)["first"], true);
  EXPECT_EQ(m2, &document["brackets"]["b1"]["matches"][2]);  // the document's own object
  // A number is matched against the numeric id 7.
  EXPECT_NE(kvt_find_saved_match(document, 7), nullptr);
  EXPECT_EQ(kvt_find_saved_match(document, "M3"), nullptr);
  EXPECT_EQ(kvt_find_saved_match(document, ""), nullptr);
  EXPECT_EQ(kvt_find_saved_match(document, nullptr), nullptr);
  // Only an object of brackets is searched; an array of brackets finds nothing.
  EXPECT_EQ(kvt_find_saved_match(js(R"({"brackets":[{"matches":[{"id":"M1"}]}]})"), "M1"), nullptr);
  EXPECT_EQ(kvt_find_saved_match(Json::array(), "M1"), nullptr);
}

TEST(SavedMatAcceptsMatch, StatusDecidesWhichListsCount) {
  const Json document = js(DOCUMENT);
  // As the rows show, "live" accepts the active bout or the queue head. "assigned" accepts the
  // queue head but not a done bout, "result_pending" rejects a done bout, and "complete" accepts
  // only done bouts. An empty status or "idle" accepts any list. Status is trimmed and
  // case-insensitive, only the first row with a matching mat id is consulted, a mat id given as
  // text matches a numeric one, and 3.9 reads as 3.
  struct Row { Json mat; const char* match; const char* status; bool expected; };
  const Row rows[] = {
      {2, "A", "live", true},
      {2, "Q1", " LIVE ", true},
      {2, "Q2", "live", false},  // further down the queue
      {2, "D1", "assigned", false},
      {2, "D1", "result_pending", false},
      {2, "A", "complete", false},  // active but not finished
      {2, "D1", "complete", true},
      {2, "Q2", "", true},
      {2, "D1", "idle", true},
      {2, "A", "", true},
      {2, "OTHER", "", false},  // the first row for the mat decides
      {"2", "Q1", "assigned", true},
      {3, "D3", "complete", true},  // 3.9 reads as 3
      {3, "D3", "live", false},
      {5, "A", "", false},  // no saved row
      {2, "", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kvt_saved_mat_accepts_match(document, row.mat, row.match, row.status), row.expected)
        << row.mat.dump() << " " << row.match << " " << row.status;
  }
  EXPECT_FALSE(kvt_saved_mat_accepts_match(Json::array(), 2, "A", "live"));
  // An empty queue head never matches an empty wanted id, and a null head is "".
  EXPECT_FALSE(kvt_saved_mat_accepts_match(js(R"({"mats":[{"id":1,"queueIds":[null,"Q"]}]})"), 1, "Q", "live"));
}

TEST(FreezeRecoveredMatState, StopsEveryClockAndKeepsValues) {
  const Json state = js(R"({"running":true,"clock":83.5,"stopTimers":{"injury":{"running":true,"int":17,"secs":12},
      "blood":{"running":false,"secs":0},"odd":5}})");
  // Top-level running is set to false even where it was absent, as the last check shows.
  const Json frozen = kvt_freeze_recovered_mat_state(state);
  EXPECT_EQ(frozen["running"], false);
  EXPECT_EQ(frozen["clock"], 83.5);
  // Each timer object gets running false and loses its "int" key, while its other values stay.
  // Non-object entries such as "odd" pass through.
  EXPECT_EQ(frozen["stopTimers"]["injury"], js(R"({"running":false,"secs":12})"));
  EXPECT_EQ(frozen["stopTimers"]["blood"], js(R"({"running":false,"secs":0})"));
  EXPECT_EQ(frozen["stopTimers"]["odd"], 5);
  EXPECT_EQ(state["stopTimers"]["injury"]["int"], 17);
  EXPECT_EQ(kvt_freeze_recovered_mat_state(js(R"({"mat":1})")), js(R"({"mat":1,"running":false})"));
}

TEST(ResultPayloadHash, IgnoresResultAndSubmissionIdsOnly) {
  const Json result = js(R"({"matchId":"B12","winnerId":"W1","loserId":"W2","method":"Fall","resultId":"r-1",
      "submissionId":"s-1","score":{"red":5.5,"green":0},"note":"café"})");
  // The hash covers the trimmed event id, the mat and the result minus resultId and submissionId.
  // A non-object result hashes as an empty object.
  const std::string hash = kvt_result_payload_hash("EV-1", 3, result);
  // Pinned: this hash is stored in the result journal and must never change.
  EXPECT_EQ(hash, "ac6edf7d7e0f7de800ae4cbaee03676b922f1d2248b7ea7fe82c1d72652f3116");
  Json other_ids = result;
  other_ids["resultId"] = "r-2";
  other_ids.erase("submissionId");
  EXPECT_EQ(kvt_result_payload_hash(" EV-1 ", 3, other_ids), hash);
  Json other_winner = result;
  other_winner["winnerId"] = "W2";
  EXPECT_NE(kvt_result_payload_hash("EV-1", 3, other_winner), hash);
  EXPECT_NE(kvt_result_payload_hash("EV-1", 4, result), hash);
  EXPECT_NE(kvt_result_payload_hash("EV-2", 3, result), hash);
  EXPECT_EQ(kvt_result_payload_hash("E", 1, Json("x")), kvt_result_payload_hash("E", 1, Json::object()));
}

TEST(StableLegacyResultId, SameForRetriesOfTheSamePayload) {
  const Json result = js(R"({"matchId":"B12","winnerId":"W1","loserId":"W2","method":"Fall","resultId":"r-1",
      "submissionId":"s-1","score":{"red":5.5,"green":0},"note":"café"})");
  // Only the "legacy-" prefix and the 24-character length of this id are relied on here.
  const std::string id = kvt_stable_legacy_result_id("EV-1", 3, result);
  EXPECT_EQ(id, "legacy-37658565abb1d4e1c48ab47b");
  Json retry = result;
  retry["submissionId"] = "s-2";
  // A retry with a new submissionId keeps the id, so the retry resolves to the same result.
  EXPECT_EQ(kvt_stable_legacy_result_id("EV-1", 3, retry), id);
  EXPECT_NE(kvt_stable_legacy_result_id("EV-1", 2, result), id);
  EXPECT_NE(kvt_stable_legacy_result_id(" EV-1", 3, result), id);  // the event id is used unchanged here
  EXPECT_EQ(kvt_stable_legacy_result_id("E", 0, Json()).size(), std::string("legacy-").size() + 24);
}

}  // namespace
}  // namespace kvt
