/*
 * Tests the checks on tournament save documents, the marker-key shape test and the id lookup,
 * mostly through tables of documents and the exact message each one should produce.
 * validation_message turns a thrown TournamentValidationError into its text and a pass into an
 * empty string. It also checks that the validator hands back the very object it was given. Each
 * document is the minimal passing one with one or two fields replaced through with(), so each row
 * isolates one rule. Rows that hold two faults at once fix which check runs first.
 */
#include "storage/tournament_document.h"

#include <gtest/gtest.h>

#include "util/json_text.h"

namespace kvt {
namespace {

// Empty message: the document must pass.
std::string validation_message(const Json& state) {
  // Any exception other than TournamentValidationError escapes this catch and fails the test
  // outright, so every rejection must come through that one type.
  try {
    const Json& returned = validate_tournament_save_state(state);
    // Comparing addresses rather than values shows the function returns a reference to its
    // argument, not a copy or a rebuilt document.
    EXPECT_EQ(&returned, &state) << "validation must hand back the same document";
    return "";
  } catch (const TournamentValidationError& e) {
    return e.what();
  }
}

// Holds the four required fields, each with the expected type and a non-blank mode, so it passes
// and is the base every row alters.
Json minimal_document() {
  return parse_json_strict(R"({"roster":[],"brackets":{},"mats":[],"tourneyMode":"bracket"})");
}

// Takes the document by value so the caller's base stays untouched; nesting two calls sets two
// fields, as the order-of-checks rows do.
Json with(Json document, const char* key, Json value) {
  document[key] = std::move(value);
  return document;
}

// Builds one object per given value, in order, whose only field is id; for example, {4} gives
// [{"id":4}].
Json mats_with_ids(std::initializer_list<Json> ids) {
  Json mats = Json::array();
  for (const Json& id : ids) mats.push_back(Json{{"id", id}});
  return mats;
}

// As the rows below show, the first message is for values that cannot be read as a whole number,
// such as 2.5, and the second is for whole numbers outside 0 through 18, such as 19.
constexpr const char* WHOLE = "Save payload matCount must be a whole number from 0 through 18";
constexpr const char* COUNT_RANGE = "Save payload matCount must be from 0 through 18";
// BAD_MAT_ID is for an id that cannot be read as a number; MAT_RANGE is for a readable id that
// falls outside 1 through 18.
constexpr const char* BAD_MAT_ID = "Save payload contains an invalid mat identifier";
constexpr const char* MAT_RANGE = "Save payload contains a mat outside the supported 1 through 18 range";

// Each field is checked for presence and then type, in the order roster, brackets, mats,
// tourneyMode. That is why a brackets array is reported even though mats and tourneyMode are also
// missing. Next comes a blank mode, which beats a bad roster. Last come the entry checks for
// roster, brackets and mats, in that order.
TEST(ValidateTournamentSaveState, StructureChecksInOrder) {
  struct Row { const char* name; Json state; const char* message; };
  const Row rows[] = {
      {"array", Json::array(), "Save payload is not a tournament object"},
      {"number", Json(3), "Save payload is not a tournament object"},
      {"text", Json("x"), "Save payload is not a tournament object"},
      {"null", Json(), "Save payload is not a tournament object"},
      {"empty object", Json::object(), "Save payload is missing required field: roster"},
      {"only version", Json{{"version", 3}}, "Save payload is missing required field: roster"},
      {"roster object", with(minimal_document(), "roster", Json::object()),
       "Save payload field roster has the wrong type"},
      {"missing mats and mode", parse_json_strict(R"({"roster":[],"brackets":{}})"),
       "Save payload is missing required field: mats"},
      {"brackets array before missing mode", parse_json_strict(R"({"roster":[],"brackets":[]})"),
       "Save payload field brackets has the wrong type"},
      {"mats object", with(minimal_document(), "mats", Json::object()), "Save payload field mats has the wrong type"},
      {"mode number", with(minimal_document(), "tourneyMode", 1),
       "Save payload field tourneyMode has the wrong type"},
      {"mode null", with(minimal_document(), "tourneyMode", nullptr),
       "Save payload field tourneyMode has the wrong type"},
      {"mode blank", with(minimal_document(), "tourneyMode", "   "), "Save payload field tourneyMode is empty"},
      {"mode blank before bad roster",
       with(with(minimal_document(), "tourneyMode", "\t"), "roster", Json::array({1})),
       "Save payload field tourneyMode is empty"},
      {"roster entry", with(minimal_document(), "roster", Json::array({Json::object(), "w"})),
       "Save payload roster contains an invalid entry"},
      {"brackets entry", with(minimal_document(), "brackets", Json{{"a", Json::object()}, {"b", Json::array()}}),
       "Save payload brackets contains an invalid entry"},
      {"mats entry", with(minimal_document(), "mats", Json::array({Json::object(), nullptr})),
       "Save payload mats contains an invalid entry"},
      {"bad roster before bad brackets",
       with(with(minimal_document(), "roster", Json::array({1})), "brackets", Json{{"a", 1}}),
       "Save payload roster contains an invalid entry"},
      {"minimal passes", minimal_document(), ""},
  };
  // A pass is expected only in the last row, where the message is empty.
  for (const Row& row : rows) EXPECT_EQ(validation_message(row.state), row.message) << row.name;
}

// null, an empty string and empty containers count as no matCount and pass. Other non-numbers,
// fractions, fraction text and a blank string are not whole. Whole values, whether integer, 3.0 or
// digits with spaces around them, must lie in 0 through 18. Values too large for 64 bits, such as
// 1e300 or a long digit string, get the range message rather than the whole-number one.
TEST(ValidateTournamentSaveState, MatCountRules) {
  struct Row { Json count; const char* message; };
  const Row rows[] = {
      {true, WHOLE},        {false, WHOLE},       {2.5, WHOLE},          {"two", WHOLE},
      {"2.0", WHOLE},       {"  ", WHOLE},        {Json::array({1}), WHOLE}, {Json{{"n", 1}}, WHOLE},
      {std::numeric_limits<double>::infinity(), WHOLE},
      {nullptr, ""},        {"", ""},             {Json::array(), ""},   {Json::object(), ""},
      {0, ""},              {18, ""},             {3.0, ""},             {" 3 ", ""},
      {"18", ""},           {19, COUNT_RANGE},    {-1, COUNT_RANGE},     {"19", COUNT_RANGE},
      {"-1", COUNT_RANGE},  {1e300, COUNT_RANGE}, {"99999999999999999999999", COUNT_RANGE},
      {18446744073709551615ULL, COUNT_RANGE},
  };
  for (const Row& row : rows) {
    // The minimal document's mats array is empty, so only the count rule can fail here.
    EXPECT_EQ(validation_message(with(minimal_document(), "matCount", row.count)), row.message) << row.count.dump();
  }
}

// Without matCount, the number of mat rows stands in for the count, and that count is checked
// before any id. Nineteen rows, one more than 18, therefore give the range error even though every
// id is unreadable.
TEST(ValidateTournamentSaveState, CountWithoutMatCountIsNumberOfRowsCheckedBeforeIds) {
  Json nineteen = Json::array();
  for (int i = 0; i < 19; ++i) nineteen.push_back(Json{{"id", "not a mat"}});
  EXPECT_EQ(validation_message(with(minimal_document(), "mats", nineteen)), COUNT_RANGE);
  // An explicit count that fits lets the ids be looked at.
  EXPECT_EQ(validation_message(with(with(minimal_document(), "mats", nineteen), "matCount", 2)), BAD_MAT_ID);
}

// matCount 0 passes, so each mats list alone decides the outcome. Trimmed digit text and numeric
// fractions are accepted when they land in range: 2.7 passes while 0.5 fails the range check.
// Booleans, null, blank text, fraction text, arrays and NaN are unreadable.
TEST(ValidateTournamentSaveState, MatIdRules) {
  struct Row { Json mats; const char* message; };
  const Row rows[] = {
      // A row without an id counts as its 1-based position.
      {Json::array({Json{{"id", 1}}, Json{{"id", 2}}, Json::object()}), ""},
      {mats_with_ids({"4"}), ""},
      {mats_with_ids({" 4 "}), ""},
      {mats_with_ids({2.7}), ""},
      {mats_with_ids({18, 18}), ""},  // duplicates are not this check's concern
      {mats_with_ids({0}), MAT_RANGE},
      {mats_with_ids({19}), MAT_RANGE},
      {mats_with_ids({"0"}), MAT_RANGE},
      {mats_with_ids({0.5}), MAT_RANGE},
      {mats_with_ids({-1}), MAT_RANGE},
      {mats_with_ids({true}), BAD_MAT_ID},
      {mats_with_ids({nullptr}), BAD_MAT_ID},
      {mats_with_ids({"two"}), BAD_MAT_ID},
      {mats_with_ids({""}), BAD_MAT_ID},
      {mats_with_ids({"2.5"}), BAD_MAT_ID},
      {mats_with_ids({Json::array({1})}), BAD_MAT_ID},
      {mats_with_ids({std::numeric_limits<double>::quiet_NaN()}), BAD_MAT_ID},
      {mats_with_ids({1, true, 40}), BAD_MAT_ID},
      {mats_with_ids({1, 40, true}), MAT_RANGE},
  };
  // The first bad id met in row order decides the message: true before 40 gives BAD_MAT_ID, and 40
  // before true gives MAT_RANGE.
  for (const Row& row : rows) {
    EXPECT_EQ(validation_message(with(with(minimal_document(), "matCount", 0), "mats", row.mats)), row.message)
        << row.mats.dump();
  }
  // Three rows with an id-less third, plus sixteen rows with id 1, make nineteen in all. With
  // matCount 3 the count passes, and the third row stands for mat 3.
  Json third_without_id = parse_json_strict(R"([{"id":1},{"id":2},{}])");
  for (int i = 0; i < 16; ++i) third_without_id.push_back(Json{{"id", 1}});
  // Position 19 without an id would be out of range; here the third row is mat 3.
  EXPECT_EQ(validation_message(with(with(minimal_document(), "matCount", 3), "mats", third_without_id)), "");
  // The appended id-less row sits at position 20, beyond 18. It fails the range check even though
  // matCount stays 3.
  Json nineteenth_without_id = third_without_id;
  nineteenth_without_id.push_back(Json::object());
  EXPECT_EQ(validation_message(with(with(minimal_document(), "matCount", 3), "mats", nineteenth_without_id)),
            MAT_RANGE);
}

// Unknown fields, a blank id, duplicate mat ids, matCount as text and a huge nested number must
// all pass. The document must stay equal to a copy taken beforehand.
TEST(ValidateTournamentSaveState, PassingDocumentIsUntouchedWhateverElseItHolds) {
  const std::string text =
      R"({"version":7,"roster":[{"id":"W1","x":[1]}],"brackets":{"b":{"matches":[{"id":"","junk":null}]}},)"
      R"("mats":[{"id":1,"queueIds":[null]},{"id":1}],"tourneyMode":"pool","matCount":"2","tournamentId":" ",)"
      R"("lastSavedTimestamp":"whenever","z":{"deep":{"er":1.5e300}}})";
  const Json state = parse_json_strict(text);
  const Json before = state;
  EXPECT_EQ(validation_message(state), "");
  EXPECT_EQ(state, before);
  // Comparing compact text as well as values checks that key order and number forms are also kept.
  EXPECT_EQ(json_compact(state), json_compact(parse_json_strict(text)));
}

// Only exact lowercase keys count, with any value, even null or 0: version, mats and tourneyMode
// each suffice alone. tournamentId and a differently cased Roster do not count. An array holding a
// tournament-like object and a plain string both return false.
TEST(HasTournamentShape, AnyOneMarkerKeyIsEnough) {
  EXPECT_TRUE(has_tournament_shape(Json{{"version", nullptr}}));
  EXPECT_TRUE(has_tournament_shape(Json{{"mats", 0}}));
  EXPECT_TRUE(has_tournament_shape(parse_json_strict(R"({"other":1,"tourneyMode":""})")));
  EXPECT_FALSE(has_tournament_shape(Json::object()));
  EXPECT_FALSE(has_tournament_shape(Json{{"tournamentId", "T"}, {"Roster", Json::array()}}));
  EXPECT_FALSE(has_tournament_shape(Json::array({Json{{"roster", Json::array()}}})));
  EXPECT_FALSE(has_tournament_shape(Json("roster")));
}

// tournamentId is trimmed and used first. When it is empty, blank or null, the trimmed eventId is
// used instead. A number id becomes its decimal text. A document with neither key, or one that is
// not an object, gives an empty string.
TEST(KvtTournamentId, TrimmedTournamentIdThenEventId) {
  struct Row { Json state; const char* expected; };
  const Row rows[] = {
      {Json{{"tournamentId", " T-1 "}, {"eventId", "E"}}, "T-1"},
      {Json{{"eventId", "E-2"}}, "E-2"},
      {Json{{"tournamentId", ""}, {"eventId", " E-3"}}, "E-3"},
      {Json{{"tournamentId", nullptr}, {"eventId", "E-4"}}, "E-4"},
      {Json{{"tournamentId", "  "}, {"eventId", "E-5"}}, "E-5"},
      {Json{{"tournamentId", 42}}, "42"},
      {Json::object(), ""},
      {Json::array({"T"}), ""},
      {Json("T"), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(kvt_tournament_id(row.state), row.expected) << row.state.dump();
}

}  // namespace
}  // namespace kvt
