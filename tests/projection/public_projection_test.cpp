/*
 * Exercises the public projection of a tournament document: project_public_tournament_state and
 * its helpers must keep only allow-listed keys with scalar values, turn feeds and routes into
 * compact bout numbers and short labels, and cap list sizes and text lengths. Table-driven tests
 * pin each helper's handling of empty, null, wrongly typed, duplicate and out-of-range input.
 * build_event generates a whole event with "SECRET" values at every level, and
 * expect_only_public_keys checks any projected state against per-level key allow-lists and
 * searches its text for those values. The large-event test pushes every list past its cap, then
 * walks the whole output to check sizes and text lengths.
 */
#include "projection/public_projection.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "util/json_text.h"

namespace kvt {
namespace {

// Lets table rows be written as raw JSON literals and parsed in place.
Json js(const std::string& text) { return parse_json_strict(text); }

// Returns keys in iteration order, so comparing against a vector checks key order as well as key
// set. That only works because these tests expect Json objects to keep insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.cbegin(); it != object.cend(); ++it) keys.push_back(it.key());
  return keys;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives the code-point
// count of valid UTF-8. For "a\xC3\xA9" (3 bytes), 'a' and 0xC3 count, and 0xA9 & 0xC0 == 0x80
// does not, so the result is 2.
size_t code_points(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Passed as the known-id set so that no match wrestler counts as rostered.
const std::unordered_set<std::string> NO_KNOWN_IDS;

// "W12" and the like (built by appending: GCC 12 warns falsely about "literal" + std::string).
std::string numbered(const char* prefix, long long number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Every input that is not a usable object (empty object, array, string, null) must still yield
// exactly these eight head keys, in this order, with empty roster, brackets and mats.
TEST(ProjectPublicTournamentState, EmptyOrNonObjectDocumentGivesTheHeadOnly) {
  // Json() is the null value.
  for (const Json& document : {Json::object(), Json::array({1}), Json("x"), Json()}) {
    const Json state = project_public_tournament_state(document);
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"publicStateVersion", "appRevision", "productVersion",
                                                         "generatedAt", "matCount", "roster", "brackets", "mats"}));
    EXPECT_EQ(state["publicStateVersion"], 5);
    EXPECT_EQ(state["appRevision"], "V14.13");
    EXPECT_EQ(state["productVersion"], "14.0.13.0");
    EXPECT_EQ(state["generatedAt"].get<std::string>().size(), 20u);  // "%Y-%m-%dT%H:%M:%SZ"
    EXPECT_EQ(state["generatedAt"].get<std::string>().back(), 'Z');
    EXPECT_EQ(state["matCount"], 0);
    EXPECT_EQ(state["roster"], Json::array());
    EXPECT_EQ(state["brackets"], Json::object());
    EXPECT_EQ(state["mats"], Json::array());
  }
}

// Only scalar event fields are copied, and they come out in the head's fixed order, not the
// document's. directorPin is absent and the object tournamentLocation is dropped.
TEST(ProjectPublicTournamentState, EventScalarsAndGeneratedAt) {
  const Json state = project_public_tournament_state(js(R"({
      "generatedAt": 1717000000, "tourneyMode": "bracket", "tournamentName": "Spring Open",
      "tournamentId": "T1", "tournamentStarted": false, "completedAt": null, "periodSecs": 0,
      "tournamentLocation": {"private": "object"}, "matCount": "2", "directorPin": "1234"})"));
  // completedAt null, tournamentStarted false and periodSecs 0 all appear here, so these head
  // fields keep null, false and zero.
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{"publicStateVersion", "appRevision", "productVersion",
                                                       "generatedAt", "tourneyMode", "matCount", "periodSecs",
                                                       "tournamentName", "tournamentId", "completedAt",
                                                       "tournamentStarted", "roster", "brackets", "mats"}));
  // A numeric generatedAt comes out as text.
  EXPECT_EQ(state["generatedAt"], "1717000000");
  EXPECT_EQ(state["matCount"], 2);  // the number of public mats, not the document's text
  EXPECT_EQ(state["completedAt"], nullptr);
  EXPECT_EQ(state["tournamentStarted"], false);
  EXPECT_EQ(state["periodSecs"], 0);
  // A non-scalar value has no public form; an absent mat count is still written.
  const Json without_count = project_public_tournament_state(js(R"({"tournamentName":"N","generatedAt":"G"})"));
  EXPECT_EQ(keys_of(without_count)[5], "matCount");
  EXPECT_EQ(without_count["generatedAt"], "G");
}

// A positive count, as a number or numeric text, decides the mats: 2.9 truncates to 2 and 99 caps
// at 18. Rows are used only when the count is absent, not positive or not numeric. In that case
// mat ids within 1..18 are kept in first-seen order without duplicates: {3,1,3,40} gives {3,1}. A
// positive count ignores rows entirely, as the {"id":9} row shows.
TEST(ConfiguredPublicMatIds, MatCountDecidesThenMatRows) {
  struct Row { const char* document; std::vector<int> expected; };
  const Row rows[] = {
      {R"({"matCount":"4"})", {1, 2, 3, 4}},
      {R"({"matCount":4,"mats":[{"id":9}]})", {1, 2, 3, 4}},
      {R"({"matCount":0,"mats":[{"id":3},{"id":1},{"id":3},{"id":40}]})", {3, 1}},
      {R"({"matCount":99})", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {R"({"matCount":2.9})", {1, 2}},
      {R"({"matCount":-3,"mats":[{"id":"2"},"x",{"id":null},{"id":2.5},{"id":true}]})", {2, 1}},
      {R"({"matCount":"many","mats":[{"id":5}]})", {5}},
      {R"({"mats":[{},{"id":0},{"id":19}]})", {}},
      {R"([{"id":1}])", {}},
  };
  // Streams the failing document text along with the mismatch.
  for (const Row& row : rows) EXPECT_EQ(kvt_configured_public_mat_ids(js(row.document)), row.expected) << row.document;
  // Only the first 18 rows are read.
  Json late = Json{{"mats", Json::array()}};
  // Eighteen rows with the out-of-range id 40 and then a valid id 7 in row nineteen. The empty
  // result shows reading stops after 18 rows.
  for (int i = 0; i < 18; ++i) late["mats"].push_back(Json{{"id", 40}});
  late["mats"].push_back(Json{{"id", 7}});
  EXPECT_TRUE(kvt_configured_public_mat_ids(late).empty());
}

// Output mats run from 1 to matCount, sorted by id, one entry per mat with the six fixed keys.
// Only the first row for an id is used. Queue items may be strings or objects with an id; nulls,
// empty strings, arrays and objects without an id are dropped, but repeated ids such as B6 are
// kept. queueIds wins over queue, and displayQueueIds defaults to the queue list. Mat 3 has no
// row, so it gets activeId null and empty lists.
TEST(ProjectPublicTournamentState, PublicMatsFromTheirRows) {
  const Json state = project_public_tournament_state(js(R"({"matCount":3,"mats":[
      {"id":2,"active":{"id":"B5","secret":1},"queue":["B6",{"id":"B7"},{"noId":1},null,"",["B8"],"B6"],
       "done":[" "],"doneIds":["B1",{"id":"B2"}],"projectedIds":["P1"],"note":"private"},
      {"id":1,"activeId":"","queueIds":["Q1"],"queue":["ignored"],"displayQueueIds":["D1","D2"]},
      {"id":1,"activeId":"second row for mat 1"}]})"));
  // ASSERT stops the test before the indexing below can run past a shorter array.
  ASSERT_EQ(state["mats"].size(), 3u);
  EXPECT_EQ(state["mats"][0], js(R"({"id":1,"activeId":"","queueIds":["Q1"],"displayQueueIds":["D1","D2"],
      "projectedIds":[],"doneIds":[]})"));
  EXPECT_EQ(state["mats"][1], js(R"({"id":2,"activeId":"B5","queueIds":["B6","B7","B6"],
      "displayQueueIds":["B6","B7","B6"],"projectedIds":["P1"],"doneIds":["B1","B2"]})"));
  EXPECT_EQ(state["mats"][2], js(R"({"id":3,"activeId":null,"queueIds":[],"displayQueueIds":[],
      "projectedIds":[],"doneIds":[]})"));
}

// Each row pairs a raw wrestler with its expected public form. In the rows shown, an empty-like id
// ("" or 0) falls back to wrestlerId and a null name falls back to displayName, while an id of
// false is kept. Non-scalar team and record, private dob and phone, and an empty division are
// dropped, but seed 0 stays.
TEST(ProjectPublicWrestler, AllowListedScalarsWithFallbacks) {
  struct Row { const char* wrestler; const char* expected; };
  const Row rows[] = {
      {R"({"id":"W1","name":"Ann","team":"Hawks","dob":"2010-01-01","phone":"555","seed":1,"weight":106.5})",
       R"({"id":"W1","name":"Ann","team":"Hawks","weight":106.5,"seed":1})"},
      {R"({"id":"","wrestlerId":"W2","displayName":"Bo","name":null})", R"({"wrestlerId":"x","id":"W2","name":"Bo"})"},
      {R"({"id":0,"wrestlerId":7})", R"({"id":7})"},
      {R"({"id":false,"name":"C"})", R"({"id":false,"name":"C"})"},
      {R"({"team":["a"],"record":{"w":1},"division":"","seed":0})", R"({"seed":0})"},
  };
  for (const Row& row : rows) {
    Json expected = js(row.expected);
    expected.erase("wrestlerId");  // (only there to check key order below)
    // Streams the raw wrestler text on failure.
    EXPECT_EQ(_project_public_wrestler(js(row.wrestler)), expected) << row.wrestler;
  }
  // With an empty id, the id taken from wrestlerId is written after name.
  EXPECT_EQ(keys_of(_project_public_wrestler(js(R"({"name":"Z","id":"","wrestlerId":"W"})"))),
            (std::vector<std::string>{"name", "id"}));
  // Non-object roster items and items with no public key are left out of the roster. An item whose
  // id comes from wrestlerId still appears.
  const Json state = project_public_tournament_state(js(R"({"roster":[
      {"id":"W1"}, "not a wrestler", {"notes":"private only"}, {"id":"","wrestlerId":"W3"}]})"));
  EXPECT_EQ(state["roster"], js(R"([{"id":"W1"},{"id":"W3"}])"));
}

// Duplicates are judged by text form, so 5 and "5" collapse to the first (numeric) 5, and " 5"
// does not survive either. Objects contribute their id, or wrestlerId when id is null. Empty
// strings, nulls and arrays are skipped, and the later "W1" repeats the object's W1.
TEST(PublicWrestlerIds, FirstOccurrenceByTextFormWins) {
  EXPECT_EQ(_public_wrestler_ids(js(R"({"wrestlerIds":[5,"5"," 5",{"id":"W1"},{"id":null,"wrestlerId":"W2"},
      "",null,[1],"W1"]})")),
            js(R"([5,"W1","W2"])"));
  // A wrestlerIds value that is not an array falls through to the wrestlers list, which may mix
  // objects and bare ids.
  EXPECT_EQ(_public_wrestler_ids(js(R"({"wrestlerIds":"W1","wrestlers":[{"id":"A"},"B"]})")), js(R"(["A","B"])"));
  EXPECT_EQ(_public_wrestler_ids(js(R"({"wrestlers":{}})")), Json::array());
  Json many = Json{{"wrestlerIds", Json::array()}};
  // 6000 ids against a cap of 5000: the first 5000 are kept, so the last is W4999.
  for (int i = 0; i < 6000; ++i) many["wrestlerIds"].push_back(numbered("W", i));
  const Json ids = _public_wrestler_ids(many);
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ids.back(), "W4999");
}

// A numeric entrantCount, or numeric text, wins and is truncated (7.9 gives 7); a negative one
// means no key at all. Otherwise a non-empty wrestlers array gives its size, and failing that the
// count of distinct ids: A,B,A gives 2, and wrestlers [] falls back to 1.
TEST(ProjectPublicBracket, EntrantCountAndDoubleElimMeta) {
  struct Row { const char* bracket; Json entrant_count; };
  const Row rows[] = {
      {R"({"wrestlerIds":["A","B","A"]})", 2},
      {R"({"wrestlerIds":["A"],"wrestlers":[1,2,3]})", 3},
      {R"({"wrestlerIds":["A"],"wrestlers":[]})", 1},
      {R"({"wrestlerIds":["A"],"entrantCount":null,"wrestlers":[1,2]})", 2},
      {R"({"wrestlerIds":["A"],"entrantCount":"8"})", 8},
      {R"({"wrestlerIds":["A"],"entrantCount":7.9})", 7},
      {R"({"wrestlerIds":["A"],"entrantCount":"eight"})", 1},
      {R"({"wrestlerIds":["A"],"entrantCount":-2})", nullptr},  // negative: not written
  };
  for (const Row& row : rows) {
    const Json bracket = _project_public_bracket(js(row.bracket), NO_KNOWN_IDS);
    // A null expected value in the table means the key must be absent.
    if (row.entrant_count.is_null()) {
      EXPECT_FALSE(bracket.contains("entrantCount")) << row.bracket;
    } else {
      EXPECT_EQ(bracket["entrantCount"], row.entrant_count) << row.bracket;
    }
  }
  // Empty mode, null status and private seedingNotes vanish. A non-array matches becomes [], and
  // missing wrestlerIds become [] with entrantCount 0. The double-elimination meta keeps only
  // non-empty allow-listed fields, so runnerUpId "", resetRequired false and history go.
  const Json bracket = _project_public_bracket(js(R"({"format":"double","mode":"","status":null,"seedingNotes":"x",
      "matches":"none","doubleElimMeta":{"championId":"A","runnerUpId":"","resetRequired":false,"history":[1]}})"),
                                               NO_KNOWN_IDS);
  EXPECT_EQ(bracket, js(R"({"format":"double","wrestlerIds":[],"entrantCount":0,"matches":[],
      "doubleElimMeta":{"championId":"A"}})"));
  // A meta left with nothing public is removed as a whole key.
  EXPECT_FALSE(_project_public_bracket(js(R"({"doubleElimMeta":{"resetRequired":false}})"), NO_KNOWN_IDS)
                   .contains("doubleElimMeta"));
}

// A side's wrestler comes from the red or green object, from wrestler1 (mapped to red), or from
// the flat redId/greenId. A known id travels alone; an unknown one brings its name, team and seed.
// Source, feed and resolved flags show only on a side with no wrestler. There, a parsable feed
// becomes a signed redFeed/greenFeed, other source text is kept as text, placeholder names such as
// "Waiting for prior bout", "BYE" and "Bye" are dropped, and "TBD" stays.
TEST(ProjectPublicMatch, RosteredWrestlersByIdAndPlaceholdersDescribed) {
  const std::unordered_set<std::string> known{"W1", "W2"};
  struct Row { const char* match; const char* expected; };
  const Row rows[] = {
      // Two rostered wrestlers: ids only.
      {R"({"id":"B1","red":{"id":"W1","name":"Ann","team":"Hawks"},"greenId":"W2","greenName":"Bea",
          "redSource":"Winner of Bout 3","redResolved":true})",
       R"({"id":"B1","redId":"W1","greenId":"W2"})"},
      // Not in the roster: name, team and seed travel with the bout.
      {R"({"id":"B2","wrestler1":{"wrestlerId":"X9","displayName":"Guest","team":"Visitors","seed":2}})",
       R"({"id":"B2","redId":"X9","redName":"Guest","redTeam":"Visitors","redSeed":2})"},
      // No wrestler yet: the feed as a signed bout number.
      {R"({"id":"B3","redSource":"Loser of Bout 12","redName":"Waiting for prior bout","greenFeed":"winner bout 4",
          "greenName":"BYE","greenResolved":true})",
       R"({"id":"B3","greenResolved":true,"redFeed":-12,"greenFeed":4})"},
      {R"({"id":"B4","redSource":"Pool A 1st","redName":"Bye","greenSource":["x"],"greenName":"TBD"})",
       R"({"id":"B4","redSource":"Pool A 1st","greenName":"TBD"})"},
      {R"({"id":"B5","redFeed":0,"redSource":"Winner of Bout 0","redResolved":1})",
       R"({"id":"B5","redResolved":1,"redSource":"Winner of Bout 0"})"},
      // A side object's null id falls back to the flat key.
      {R"({"id":"B6","red":{"id":null,"name":"N"},"redId":"W1"})", R"({"id":"B6","redId":"W1"})"},
  };
  for (const Row& row : rows) {
    // Streams the raw match text on failure.
    EXPECT_EQ(_project_public_match(js(row.match), known), js(row.expected)) << row.match;
  }
}

// redScore 0, an empty notes, isBye false, the object paperResult and privateAudit are all
// dropped, while greenScore 3 stays. Side ids come last even though they appear first in the
// input. keys_of makes this an order check, not just a set check.
TEST(ProjectPublicMatch, KeysInConstructionOrderAndOmissions) {
  const Json match = js(R"({"greenId":"G","redId":"R","status":"done","id":"B9","boutNumber":109,"round":2,
      "mat":1,"notes":"","winner":"R","winType":"Fall","fallTime":"1:23","redScore":0,"greenScore":3,
      "completed":true,"isBye":false,"consolation":0,"winnerToBout":"17","loserToLabel":"Eliminated",
      "paperResult":{"x":1},"scoresRecorded":true,"matchInstanceId":"I9","privateAudit":[1,2]})");
  const Json projected = _project_public_match(match, {"R", "G"});
  EXPECT_EQ(keys_of(projected), (std::vector<std::string>{"id", "boutNumber", "round", "mat", "matchInstanceId",
                                                           "status", "winner", "winType", "fallTime",
                                                           "winnerToBout", "loserToLabel", "greenScore",
                                                           "scoresRecorded", "consolation", "completed", "redId",
                                                           "greenId"}));
  // The text "17" becomes the number 17.
  EXPECT_EQ(projected["winnerToBout"], 17);
  // The bare label "Eliminated" is expanded to the long form.
  EXPECT_EQ(projected["loserToLabel"], "Eliminated after second loss");
  EXPECT_EQ(projected["consolation"], 0);  // only false is left out of the flags

  // A pending status in any letter case, or a blank status, is omitted.
  for (const char* status : {"Pending", "PENDING", "", "  "}) {
    EXPECT_FALSE(_project_public_match(Json{{"id", "B"}, {"status", status}}, NO_KNOWN_IDS).contains("status"));
  }
  EXPECT_EQ(_project_public_match(Json{{"id", "B"}, {"status", "queued"}}, NO_KNOWN_IDS)["status"], "queued");
  // The bout id falls back to matchId when empty-like.
  EXPECT_EQ(_project_public_match(js(R"({"id":0,"matchId":"M"})"), NO_KNOWN_IDS)["id"], "M");
  // When id is missing altogether, the id from matchId is written after round.
  EXPECT_EQ(keys_of(_project_public_match(js(R"({"round":1,"matchId":"M"})"), NO_KNOWN_IDS)),
            (std::vector<std::string>{"round", "id"}));
}

// A feed text is "Winner" or "Loser", an optional "of", "Bout" and a positive integer, matched
// case-insensitively with any run of whitespace; Loser makes the result negative. A number feed is
// truncated (7.8 gives 7) and kept unless zero or NaN. Booleans, null, text before or between the
// words, glued words, trailing letters, bout 0 and an integer too large to hold all give nullopt.
TEST(CompactPublicFeed, SignedBoutNumbers) {
  struct Row { Json feed; std::optional<long long> expected; };
  const Row rows[] = {
      {"Winner of Bout 12", 12},  {"Loser of Bout 12", -12},  {"  loser   bout 7  ", -7},
      {"WINNER OF BOUT 3", 3},    {"Winner\tof\nBout 3", 3},  {12, 12},
      {-4, -4},                   {7.8, 7},                   {0, std::nullopt},
      {true, std::nullopt},       {nullptr, std::nullopt},    {"", std::nullopt},
      {"Winner Bout 12", 12},     {"Winner of Bout", std::nullopt}, {"Winner of Bout 12a", std::nullopt},
      {"Winnerof Bout 1", std::nullopt}, {"Winner of Bout 0", std::nullopt}, {"Pool A 1st", std::nullopt},
      {"The Winner of Bout 2", std::nullopt}, {"Winner of of Bout 2", std::nullopt},
      {"Winner of Bout 99999999999999999999999", std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  // dump() shows which feed value failed.
  for (const Row& row : rows) EXPECT_EQ(_compact_public_feed(row.feed), row.expected) << row.feed.dump();
}

// A positive bout number, as a number or text, becomes winnerToBout (7.9 gives 7) and drops the
// label. A zero or boolean bout falls back to the label. Known prefixes are stripped
// case-insensitively, but "Loser goes to" is stripped only on the loser side. A label naming "Bout
// N" gives winnerToBout N: in "Bout 14b, then Bout 15", 14b does not qualify, so the result is 15.
// Runner-up and second-loss variants map to fixed labels, inner spaces collapse, and blank or
// prefix-only labels write nothing.
TEST(CompactPublicRoute, BoutNumbersAndShortLabels) {
  struct Row { const char* match; const char* expected; };
  const Row rows[] = {
      {R"({"winnerToBout":"7"})", R"({"winnerToBout":7})"},
      {R"({"winnerToBout":7.9,"winnerToLabel":"Champion"})", R"({"winnerToBout":7})"},
      {R"({"winnerToBout":0,"winnerToLabel":"Winner advances to Championship"})", R"({"winnerToLabel":"Champion"})"},
      {R"({"winnerToLabel":"Winner advances to Consolation Semis"})", R"({"winnerToLabel":"Consolation Semis"})"},
      {R"({"winnerToLabel":"WINNER GOES TO   Pool Final"})", R"({"winnerToLabel":"Pool Final"})"},
      {R"({"winnerToLabel":"Loser goes to Pool Final"})", R"({"winnerToLabel":"Loser goes to Pool Final"})"},
      {R"({"loserToLabel":"Loser goes to Pool Final"})", R"({"loserToLabel":"Pool Final"})"},
      {R"({"winnerToLabel":"Winner to Bout 14"})", R"({"winnerToBout":14})"},
      {R"({"winnerToLabel":"Bout 0"})", R"({})"},
      {R"({"winnerToLabel":"Bouts 14"})", R"({"winnerToLabel":"Bouts 14"})"},
      {R"({"winnerToLabel":"Bout 14b, then Bout 15"})", R"({"winnerToBout":15})"},
      {R"({"loserToLabel":"Runner-up"})", R"({"loserToLabel":"2nd Place"})"},
      {R"({"loserToLabel":"runner up"})", R"({"loserToLabel":"2nd Place"})"},
      {R"({"loserToLabel":"2nd place match"})", R"({"loserToLabel":"2nd Place"})"},
      {R"({"loserToLabel":"Out after second   loss"})", R"({"loserToLabel":"Eliminated after second loss"})"},
      {R"({"loserToLabel":"out_after_2"})", R"({"loserToLabel":"Eliminated after second loss"})"},
      {R"({"loserToLabel":"Not  needed"})", R"({"loserToLabel":"Not needed"})"},
      {R"({"loserToLabel":"   "})", R"({})"},
      {R"({"winnerToBout":true,"winnerToLabel":"Final"})", R"({"winnerToLabel":"Final"})"},
      {R"({"winnerToLabel":"Winner advances to "})", R"({})"},
  };
  // Both sides write into the same output object, so each expected row holds the result of both
  // calls.
  for (const Row& row : rows) {
    Json out = Json::object();
    const Json match = js(row.match);
    _compact_public_route(out, match, "winner");
    _compact_public_route(out, match, "loser");
    EXPECT_EQ(out, js(row.expected)) << row.match;
  }
}

// The default cap is 512 code points. Each repeat of "a\xC3\xA9" is 2 code points in 3 bytes, so
// the cut keeps 256 repeats, which is 768 bytes. A second argument sets a smaller cap: a cap of 2
// keeps a whole four-byte sequence plus "x". Structured values give null and numbers pass through.
TEST(PublicScalar, TextCutByCodePoints) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "a\xC3\xA9";  // 600 code points, 900 bytes
  const Json cut = _public_scalar(Json(long_text));
  EXPECT_EQ(code_points(cut.get<std::string>()), 512u);
  EXPECT_EQ(cut.get<std::string>(), long_text.substr(0, 256 * 3));
  EXPECT_EQ(_public_scalar(Json("\xF0\x9F\x98\x80xyz"), 2), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(_public_scalar(Json::array({1})), nullptr);
  EXPECT_EQ(_public_scalar(Json(2.5)), 2.5);
  // The same cap is applied to head text, generatedAt and bracket keys in the projected state.
  const Json state = project_public_tournament_state(Json{{"tournamentName", long_text}, {"generatedAt", long_text},
                                                          {"brackets", {{long_text, Json::object()}}}});
  EXPECT_EQ(code_points(state["tournamentName"].get<std::string>()), 512u);
  EXPECT_EQ(code_points(state["generatedAt"].get<std::string>()), 512u);
  EXPECT_EQ(code_points(state["brackets"].begin().key()), 512u);
}

// The three options progressively drop values. The first drops null and "", the second also drops
// false, and the third instead drops zero, including -0.0. Objects are never copied and missing
// keys are skipped.
TEST(CopyPublicScalars, OptionsTable) {
  const Json source = js(R"({"n":null,"e":"","f":false,"z":0,"zf":-0.0,"t":true,"o":{"a":1},"s":"x","i":2})");
  const char* const keys[] = {"n", "e", "f", "z", "zf", "t", "o", "s", "i", "missing"};
  struct Row { PublicCopyOptions options; const char* expected; };
  const Row rows[] = {
      {{}, R"({"n":null,"e":"","f":false,"z":0,"zf":-0.0,"t":true,"s":"x","i":2})"},
      {{true, false, false}, R"({"f":false,"z":0,"zf":-0.0,"t":true,"s":"x","i":2})"},
      {{true, true, false}, R"({"z":0,"zf":-0.0,"t":true,"s":"x","i":2})"},
      {{true, false, true}, R"({"f":false,"t":true,"s":"x","i":2})"},
  };
  for (const Row& row : rows) {
    Json out = Json::object();
    _copy_public_scalars(out, source, keys, row.options);
    // Compact text is compared, so key order and the spelling of -0.0 both count.
    EXPECT_EQ(json_compact(out), json_compact(js(row.expected))) << row.expected;
  }
  Json out = Json::object();
  // A source that is not an object copies nothing.
  _copy_public_scalars(out, Json::array(), keys);
  EXPECT_TRUE(out.empty());
}

// A pending-result status, after trimming and in any case, is shown as "live". The pending and
// previous result ids and every log and audit key are removed. A result object is pruned to its
// public fields: here winnerId, method and score survive.
TEST(PublicMatState, PendingShowsLiveAndPrivateKeysGo) {
  const Json state = js(R"({"status":"RESULT_PENDING","mat":2,"matchId":"B1","redScore":3,"pendingResultId":"r1",
      "resultId":"r0","actionLog":[1],"matchAuditLog":[2],"matchAuditSeq":3,"periodLog":[4],
      "result":{"winnerId":"W","method":"Dec","resultId":"r1","submissionId":"s","eventId":"E","actionLog":[],
                "auditLog":[],"auditVersion":2,"scorerDevice":"tablet","periodLog":[],"score":"5-2"}})");
  const Json original = state;
  EXPECT_EQ(kvt_public_mat_state(state), js(R"({"status":"live","mat":2,"matchId":"B1","redScore":3,
      "result":{"winnerId":"W","method":"Dec","score":"5-2"}})"));
  // The input must come back unchanged; the projection works on a copy.
  EXPECT_EQ(state, original);
  EXPECT_EQ(kvt_public_mat_state(js(R"({"status":" result_pending "})"))["status"], "live");
  // A result that is not an object is copied as is.
  EXPECT_EQ(kvt_public_mat_state(js(R"({"status":"complete","result":"text"})")),
            js(R"({"status":"complete","result":"text"})"));
  // Input that is not an object yields an empty object.
  EXPECT_EQ(kvt_public_mat_state(Json::array()), Json::object());
  // The match-result helper also drops submissionId.
  EXPECT_EQ(kvt_public_match_result(js(R"({"matchId":"B","winnerId":"W","submissionId":"s"})")),
            js(R"({"matchId":"B","winnerId":"W"})"));
  EXPECT_EQ(kvt_public_match_result(Json(3)), Json::object());
}

// ---- A realistic event, a document full of private data, and the size limits ----

// Sizes of the brackets and pools of a generated event; every third bracket is a pool.
struct EventShape {
  int bracket_size = 8;    // double elimination
  // Bouts per double-elimination bracket. build_event feeds the red side of bouts from index 8
  // onward from an earlier bout.
  int bracket_bouts = 14;
  int pool_size = 4;       // round robin
  // Bouts per pool; pools get no feeds or routes.
  int pool_bouts = 6;
};

// Builds an event of `wrestler_count` wrestlers in brackets and pools of
// `shape`, at most `bouts_wanted` bouts, `mat_count` mats with queues, and
// private data at every level.
Json build_event(int wrestler_count, int bouts_wanted, int mat_count, EventShape shape = {}) {
  Json document = Json::object();
  // Every "SECRET" value below must be absent from any projection.
  document["version"] = 3;
  document["tournamentId"] = "EV-2024-SPRING";
  document["tournamentName"] = "Spring Open";
  document["tournamentDate"] = "2024-04-20";
  document["tourneyMode"] = "mixed";
  document["matCount"] = mat_count;
  document["buildGenerationId"] = "GEN-7";
  document["tournamentStarted"] = true;
  document["directorPin"] = "SECRET-PIN";
  document["restorePoints"] = Json::array({Json{{"label", "SECRET restore"}}});
  document["directorActionLog"] = Json::array({"SECRET action"});
  Json& roster = document["roster"] = Json::array();
  for (int i = 0; i < wrestler_count; ++i) {
    // Fields are derived from i: team i%12, weight 100+i%30, class 106+(i/8)%14, record "i%9-i%4".
    // For i=5 this gives "Team 5", 105.0, "106" and "5-1".
    roster.push_back(Json{{"id", numbered("W", i)},
                          {"name", numbered("Wrestler ", i)},
                          {"team", numbered("Team ", i % 12)},
                          {"weight", 100.0 + i % 30},
                          {"wc", std::to_string(106 + (i / 8) % 14)},
                          {"record", std::to_string(i % 9) + numbered("-", i % 4)},
                          {"dob", "SECRET-2010-01-01"},
                          {"parentPhone", "SECRET-555-0100"},
                          {"medical", Json{{"notes", "SECRET"}}}});
  }
  Json& brackets = document["brackets"] = Json::object();
  int bout_number = 100;
  int bracket_index = 0;
  // Brackets take consecutive slices of the roster. The loop stops when wrestlers run out or
  // bout_number-100, the number of bouts made so far, reaches bouts_wanted. For 40 wrestlers and
  // 60 bouts, brackets 0 to 3 use 48 bouts and bracket 4 stops after 12 more.
  for (int first = 0; first < wrestler_count && bout_number - 100 < bouts_wanted; ++bracket_index) {
    const bool pool = bracket_index % 3 == 2;
    const int size = pool ? shape.pool_size : shape.bracket_size;
    Json bracket = Json{{"format", pool ? "roundrobin" : "double"}, {"wc", std::to_string(106 + bracket_index)},
                        {"division", "HS"}, {"seedingNotes", "SECRET seeding"}, {"wrestlerIds", Json::array()}};
    // The last bracket may get fewer wrestlers than its size.
    for (int k = 0; k < size && first + k < wrestler_count; ++k) bracket["wrestlerIds"].push_back(numbered("W", first + k));
    Json& matches = bracket["matches"] = Json::array();
    const int bouts = pool ? shape.pool_bouts : shape.bracket_bouts;
    for (int b = 0; b < bouts && bout_number - 100 < bouts_wanted; ++b) {
      // Bout numbers start at 101 and run on across brackets.
      const std::string id = numbered("B", ++bout_number);
      // Round changes every four bouts and mats are used in turn. The first three bouts are done,
      // the next two queued and the rest pending.
      Json match = Json{{"id", id}, {"boutNumber", bout_number}, {"round", b / 4 + 1}, {"mat", b % mat_count + 1},
                        {"status", b < 3 ? "done" : (b < 5 ? "queued" : "pending")},
                        {"scorerNotes", "SECRET notes"},
                        {"_scorerResultId", "SECRET-result"},
                        {"red", Json{{"id", numbered("W", first + b % size)}, {"name", "Wrestler"},
                                     {"phone", "SECRET"}}},
                        {"green", Json{{"id", numbered("W", first + (b + 1) % size)}}},
                        {"actionLog", Json::array({Json{{"t", 1}, {"what", "SECRET takedown"}}})}};
      // Decided bouts give the red wrestler a 5-0 win; the zero score lets tests check that zero
      // scores are omitted.
      if (b < 3) {
        match["winner"] = numbered("W", first + b % size);
        match["winType"] = "Dec";
        match["redScore"] = 5;
        match["greenScore"] = 0;
      }
      // In double brackets, bouts from index 8 onward lose their red wrestler and are fed from
      // four bouts back. In bracket 0, index 8 is bout 109, fed by bout 105 and routed to bout
      // 111. The last bout is labelled as advancing to the championship.
      if (!pool && b >= 8) {
        match.erase("red");
        match["redSource"] = numbered("Winner of Bout ", bout_number - 4);
        match["redName"] = "Waiting for prior bout";
        match["winnerToLabel"] = b == bouts - 1 ? "Winner advances to Championship" : numbered("Winner to Bout ", bout_number + 2);
      }
      matches.push_back(std::move(match));
    }
    // Only an empty champion and a private history, so the projection is expected to drop the
    // whole meta.
    if (!pool) bracket["doubleElimMeta"] = Json{{"championId", ""}, {"history", Json::array({"SECRET"})}};
    brackets[numbered("Bracket ", bracket_index)] = std::move(bracket);
    // Advances by the full size even when the bracket got fewer wrestlers or bouts.
    first += size;
  }
  Json& mats = document["mats"] = Json::array();
  for (int m = 1; m <= mat_count; ++m) {
    // Mat m is active on B(100+m) and queues B(110+m) and B(120+m), so mat 3 has B103, B113 and
    // B123.
    mats.push_back(Json{{"id", m},
                        {"activeId", numbered("B", 100 + m)},
                        {"queueIds", Json::array({numbered("B", 110 + m), numbered("B", 120 + m)})},
                        {"doneIds", Json::array({numbered("B", 101)})},
                        {"scorerPin", "SECRET-PIN"},
                        {"tabletId", "SECRET-tablet"}});
  }
  return document;
}

// Every key of the output must come from an allow-list; no private value may appear.
void expect_only_public_keys(const Json& state) {
  const std::set<std::string> head{"publicStateVersion", "appRevision", "productVersion", "generatedAt",
                                   "tourneyMode", "matCount", "periodSecs", "tournamentName", "tournamentDate",
                                   "tournamentLocation", "tournamentId", "buildGenerationId", "tournamentStatus",
                                   "completedAt", "tournamentStarted", "tournamentPaused", "roster", "brackets",
                                   "mats"};
  const std::set<std::string> wrestler{"id", "name", "team", "weight", "wc", "weightClassLabel", "division",
                                       "record", "seed"};
  const std::set<std::string> bracket{"mode", "format", "bracketType", "wc", "weightClass", "weightClassLabel",
                                      "weightClassId", "division", "divisionConfigId", "periodSecs",
                                      "overtimeSecs", "wrestlingStyle", "status", "wrestlerIds", "entrantCount",
                                      "matches", "doubleElimMeta"};
  std::set<std::string> match{"id", "boutNumber", "round", "slot", "mat", "bracket", "bracketSide", "bracketType",
                              "matchType", "notes", "type", "gateRound", "sourceMatchId", "wc", "weightClass",
                              "weightClassLabel", "weightClassId", "division", "divisionConfigId", "periodSecs",
                              "overtimeSecs", "wrestlingStyle", "buildGenerationId", "matchInstanceId", "status",
                              "winner", "loser", "winType", "fallTime", "fallElapsedSeconds", "winnerToBout",
                              "winnerToLabel", "loserToBout", "loserToLabel", "redScore", "greenScore",
                              "paperResult", "scoresRecorded", "consolation", "isBye", "completed",
                              "conditionalFinal", "conditionalActivated"};
  // Each side contributes seven prefixed keys, such as redId and greenFeed.
  for (const char* side : {"red", "green"}) {
    for (const char* field : {"Id", "Name", "Team", "Seed", "Resolved", "Feed", "Source"}) {
      match.insert(std::string(side) + field);
    }
  }
  const std::set<std::string> meta{"championId", "runnerUpId", "thirdPlaceId", "completedAt", "resetRequired"};
  const std::set<std::string> mat{"id", "activeId", "queueIds", "displayQueueIds", "projectedIds", "doneIds"};

  // ASSERT returns only from this lambda, so a non-object stops the checks for that object alone.
  const auto check_keys = [](const Json& object, const std::set<std::string>& allowed, const char* what) {
    ASSERT_TRUE(object.is_object()) << what;
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
      EXPECT_TRUE(allowed.count(it.key())) << what << " leaks key " << it.key();
    }
  };
  const auto check_scalars = [](const Json& object, const char* what) {
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
      const Json& value = it.value();
      if (value.is_object() || value.is_array()) ADD_FAILURE() << what << " holds a non-scalar " << it.key();
    }
  };
  check_keys(state, head, "state");
  // The comma operator runs both checks for each wrestler.
  for (const Json& w : state["roster"]) check_keys(w, wrestler, "wrestler"), check_scalars(w, "wrestler");
  for (const Json& b : state["brackets"]) {
    check_keys(b, bracket, "bracket");
    // Ids inside lists must be scalars, not objects or arrays.
    for (const Json& id : b["wrestlerIds"]) EXPECT_FALSE(id.is_structured());
    for (const Json& m : b["matches"]) check_keys(m, match, "match"), check_scalars(m, "match");
    if (b.contains("doubleElimMeta")) check_keys(b["doubleElimMeta"], meta, "doubleElimMeta");
  }
  for (const Json& m : state["mats"]) {
    check_keys(m, mat, "mat");
    for (const char* list : {"queueIds", "displayQueueIds", "projectedIds", "doneIds"}) {
      for (const Json& id : m[list]) EXPECT_FALSE(id.is_structured());
    }
  }
  // Searches the compact text so a secret nested at any depth is found.
  const std::string text = json_compact(state);
  const size_t secret = text.find("SECRET");
  // On failure it prints a 200-character window starting up to 120 characters before the match.
  // std::min keeps the start at zero when the match is near the beginning.
  EXPECT_EQ(secret, std::string::npos) << text.substr(secret == std::string::npos ? 0 : secret - std::min<size_t>(secret, 120), 200);
}

// The private values are put inside keys that are themselves allowed, as structured values, so
// only scalar filtering can keep them out.
TEST(ProjectPublicTournamentState, NothingOutsideTheAllowListsLeaks) {
  Json document = build_event(40, 60, 3);
  // Private keys and structured values hidden in every allowed place as well.
  document["tournamentLocation"] = Json{{"address", "SECRET street"}};
  document["generatedAt"] = Json{{"by", "SECRET"}};
  document["roster"][0]["name"] = Json::array({"SECRET"});
  document["roster"][1]["id"] = Json{{"SECRET", 1}};
  document["roster"].push_back(Json{{"SECRET", "only private"}});
  Json& first_bracket = document["brackets"].begin().value();
  first_bracket["wrestlerIds"].push_back(Json{{"id", Json::array({"SECRET"})}});
  first_bracket["status"] = Json{{"SECRET", true}};
  Json& first_match = first_bracket["matches"][0];
  first_match["notes"] = Json::array({"SECRET"});
  first_match["redSource"] = Json{{"SECRET", 1}};
  first_match["winnerToLabel"] = Json::array({"SECRET"});
  first_match["wrestler1"] = Json{{"id", "W0"}, {"SECRET", 1}};
  // This bout's only id is a structured value.
  first_bracket["matches"].push_back(Json{{"id", Json{{"SECRET", 1}}}, {"boutNumber", 1}});  // no public id
  document["mats"][0]["activeId"] = Json::array({"SECRET"});
  document["mats"][0]["queueIds"].push_back(Json{{"id", Json{{"SECRET", 1}}}});
  document["mats"][1]["active"] = Json{{"id", "B5"}, {"SECRET", 1}};

  const Json state = project_public_tournament_state(document);
  expect_only_public_keys(state);
  // 41 items were given; only the one holding nothing but a private key is dropped. The wrestler
  // with a structured id stays because its name is public.
  EXPECT_EQ(state["roster"].size(), 40u);  // the private-only item is left out
}

// The document is compared as compact text before and after, so any change to the input is caught.
TEST(ProjectPublicTournamentState, RealisticEventOfFortyWrestlersOnThreeMats) {
  const Json document = build_event(40, 60, 3);
  const std::string before = json_compact(document);
  const Json state = project_public_tournament_state(document);
  EXPECT_EQ(json_compact(document), before) << "the projection must not change the document";
  expect_only_public_keys(state);

  EXPECT_EQ(state["tournamentId"], "EV-2024-SPRING");
  EXPECT_EQ(state["matCount"], 3);
  ASSERT_EQ(state["roster"].size(), 40u);
  // Only allow-listed fields remain for this wrestler: dob, parentPhone and medical are gone.
  EXPECT_EQ(state["roster"][5], js(R"({"id":"W5","name":"Wrestler 5","team":"Team 5","weight":105.0,"wc":"106",
      "record":"5-1"})"));
  ASSERT_EQ(state["brackets"].size(), 5u);  // 8 + 8 + 4 + 8 + 8 wrestlers
  const Json& pool = state["brackets"]["Bracket 2"];
  EXPECT_EQ(pool["format"], "roundrobin");
  EXPECT_EQ(pool["entrantCount"], 4);
  EXPECT_EQ(pool["matches"].size(), 6u);

  const Json& bracket = state["brackets"]["Bracket 0"];
  EXPECT_EQ(bracket["wrestlerIds"], js(R"(["W0","W1","W2","W3","W4","W5","W6","W7"])"));
  ASSERT_EQ(bracket["matches"].size(), 14u);
  // A decided bout between rostered wrestlers: ids only, scores without the zero.
  EXPECT_EQ(bracket["matches"][0], js(R"({"id":"B101","boutNumber":101,"round":1,"mat":1,"status":"done",
      "winner":"W0","winType":"Dec","redScore":5,"redId":"W0","greenId":"W1"})"));
  // A pending bout keeps no status; a bout fed by another carries the feed.
  EXPECT_FALSE(bracket["matches"][5].contains("status"));
  // Bout 109's feed "Winner of Bout 105" becomes the number 105.
  EXPECT_EQ(bracket["matches"][8]["redFeed"], 105);
  EXPECT_FALSE(bracket["matches"][8].contains("redName"));
  // The label "Winner to Bout 111" becomes a bout number.
  EXPECT_EQ(bracket["matches"][8]["winnerToBout"], 111);
  // The last bout's championship label is shortened.
  EXPECT_EQ(bracket["matches"][13]["winnerToLabel"], "Champion");
  EXPECT_FALSE(bracket.contains("doubleElimMeta"));  // only an empty champion and a private history

  ASSERT_EQ(state["mats"].size(), 3u);
  // Mat 3 from build_event: the private pins and tablet fields are gone, and displayQueueIds
  // copies the queue.
  EXPECT_EQ(state["mats"][2], js(R"({"id":3,"activeId":"B103","queueIds":["B113","B123"],
      "displayQueueIds":["B113","B123"],"projectedIds":[],"doneIds":["B101"]})"));
}

TEST(ProjectPublicTournamentState, LargeEventStaysWithinTheLimits) {
  // 5,000 wrestlers and 10,000 bouts, plus lists beyond every cap.
  Json document = build_event(5000, 10000, 18, EventShape{16, 32, 8, 16});
  ASSERT_EQ(document["brackets"].size(), 375u);
  // 6500 roster entries against the cap. The projected roster must end at W4999, so the first
  // entries are the ones kept.
  for (int i = 0; i < 1500; ++i) document["roster"].push_back(Json{{"id", numbered("X", i)}});
  Json big_bracket = Json{{"matches", Json::array()}, {"wrestlerIds", Json::array()}};
  for (int i = 0; i < 6000; ++i) {
    big_bracket["matches"].push_back(Json{{"id", numbered("Z", i)}});
    big_bracket["wrestlerIds"].push_back(numbered("Z", i));
  }
  document["brackets"]["Big"] = big_bracket;
  // After 376 generated brackets, these 600 extras push the count past the cap; "Extra 135" is the
  // 512th key in insertion order.
  for (int i = 0; i < 600; ++i) document["brackets"][numbered("Extra ", i)] = Json{{"matches", Json::array()}};
  for (int i = 0; i < 5000; ++i) document["mats"][0]["queueIds"].push_back(numbered("Q", i));
  // Extra rows for mat 1 repeat an id already seen, so they add no mats.
  for (int i = 0; i < 5; ++i) document["mats"].push_back(Json{{"id", 1}});
  // 40 is above the 18-mat cap.
  document["matCount"] = 40;

  const Json state = project_public_tournament_state(document);
  EXPECT_EQ(state["roster"].size(), MAX_PUBLIC_ROSTER);
  EXPECT_EQ(state["roster"].back()["id"], "W4999");
  EXPECT_EQ(state["brackets"].size(), MAX_PUBLIC_BRACKETS);
  EXPECT_EQ(state["mats"].size(), static_cast<size_t>(MAX_PUBLIC_MATS));
  EXPECT_EQ(state["matCount"], MAX_PUBLIC_MATS);
  EXPECT_EQ(state["mats"][0]["queueIds"].size(), MAX_PUBLIC_MATCHES_PER_BRACKET);
  size_t bouts = 0;
  for (const Json& bracket : state["brackets"]) {
    EXPECT_LE(bracket["matches"].size(), MAX_PUBLIC_MATCHES_PER_BRACKET);
    EXPECT_LE(bracket["wrestlerIds"].size(), MAX_PUBLIC_ROSTER);
    bouts += bracket["matches"].size();
  }
  // All 10000 generated bouts survive; only "Big" is cut, down to the per-bracket cap, and the
  // extras have no matches.
  EXPECT_EQ(bouts, 10000u + MAX_PUBLIC_MATCHES_PER_BRACKET);
  EXPECT_EQ(state["brackets"]["Big"]["wrestlerIds"].size(), MAX_PUBLIC_ROSTER);
  EXPECT_EQ(state["brackets"]["Big"]["entrantCount"], MAX_PUBLIC_ROSTER);
  EXPECT_TRUE(state["brackets"].contains("Extra 135"));  // the 512th entry
  EXPECT_FALSE(state["brackets"].contains("Extra 136"));
  expect_only_public_keys(state);

  // Every text within 512 code points, anywhere in the state.
  std::function<void(const Json&)> check_texts = [&](const Json& value) {
    if (value.is_string()) {
      EXPECT_LE(code_points(value.get<std::string>()), MAX_PUBLIC_TEXT);
    }
    if (value.is_structured()) {
      for (auto it = value.cbegin(); it != value.cend(); ++it) {
        // Object keys are text too and are held to the same code-point cap.
        if (value.is_object()) {
          EXPECT_LE(code_points(it.key()), MAX_PUBLIC_TEXT);
        }
        check_texts(it.value());
      }
    }
  };
  check_texts(state);
  // The public state is far smaller than the document it comes from.
  EXPECT_LT(json_compact(state).size(), json_compact(document).size() / 2);
}

}  // namespace
}  // namespace kvt
