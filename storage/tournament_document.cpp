/*
 * Checks a posted tournament document before anything is stored, and answers two lighter questions
 * about any JSON value. validate_tournament_save_state runs its checks in a fixed order: object,
 * required fields and their types, non-blank tourneyMode, entry kinds, mat count, then each mat
 * id. The first failure throws through refuse with one fixed text, so this order decides which
 * message the director sees. read_mat_count and read_mat_id turn loose JSON values into whole
 * numbers or no value. has_tournament_shape and kvt_tournament_id only read the keys they name and
 * never refuse anything.
 */
#include "storage/tournament_document.h"

#include <cmath>
#include <optional>

#include "core/constants.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

namespace {

constexpr const char* NOT_AN_OBJECT = "Save payload is not a tournament object";
constexpr const char* TOURNEY_MODE_EMPTY = "Save payload field tourneyMode is empty";
constexpr const char* ROSTER_INVALID = "Save payload roster contains an invalid entry";
constexpr const char* BRACKETS_INVALID = "Save payload brackets contains an invalid entry";
constexpr const char* MATS_INVALID = "Save payload mats contains an invalid entry";
// Used whenever read_mat_count gives no value, so a boolean or a non-empty array also gets this
// "whole number" text, not only a fraction.
constexpr const char* MAT_COUNT_NOT_WHOLE = "Save payload matCount must be a whole number from 0 through 18";
constexpr const char* MAT_COUNT_RANGE = "Save payload matCount must be from 0 through 18";
constexpr const char* MAT_ID_INVALID = "Save payload contains an invalid mat identifier";
constexpr const char* MAT_ID_RANGE = "Save payload contains a mat outside the supported 1 through 18 range";

// Marked noreturn so each check can be written as a single `if (bad) refuse(...)` with no else
// branch.
[[noreturn]] void refuse(const std::string& message) { throw TournamentValidationError(message); }

// The type test is passed as a member-function pointer, so one helper covers presence and type
// with two distinct messages; for example a roster given as an object yields "Save payload field
// roster has the wrong type".
void require_field(const Json& state, const char* field, bool (Json::*has_type)() const noexcept) {
  const auto it = state.find(field);
  if (it == state.end()) refuse(std::string("Save payload is missing required field: ") + field);
  if (!((*it).*has_type)()) refuse(std::string("Save payload field ") + field + " has the wrong type");
}

// The configured mat count; no value when it is not a whole number. Empty
// values (null, "", [], {}) count as 0; 3.0 and " 3 " count as 3.
std::optional<long long> read_mat_count(const Json& value) {
  switch (value.type()) {
    // Booleans are refused outright rather than read as 0 or 1.
    case Json::value_t::boolean: return std::nullopt;
    case Json::value_t::null: return 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return json_read_integer(value);
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      // Infinity, NaN and fractions such as 3.5 are refused here before json_read_integer is
      // reached, so a count is never cut toward zero the way a mat id is.
      if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
      return json_read_integer(value);
    }
    case Json::value_t::string:
      // Only exactly empty text counts as 0; every other text, blanks included, is left to
      // json_read_integer.
      if (value.get_ref<const std::string&>().empty()) return 0;
      return json_read_integer(value);
    case Json::value_t::array:
    case Json::value_t::object:
      if (value.empty()) return 0;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// A mat row's id: numbers (fractions cut toward zero) and whole-number text.
std::optional<long long> read_mat_id(const Json& value) {
  // Unlike the count, empty text and null get no special 0 here; an id must read as a whole number
  // to pass.
  if (value.is_number() || value.is_string()) return json_read_integer(value);
  return std::nullopt;  // booleans, null, arrays, objects
}

}  // namespace

const Json& validate_tournament_save_state(const Json& state) {
  if (!state.is_object()) refuse(NOT_AN_OBJECT);
  require_field(state, "roster", &Json::is_array);
  require_field(state, "brackets", &Json::is_object);
  require_field(state, "mats", &Json::is_array);
  require_field(state, "tourneyMode", &Json::is_string);
  // Blank text such as "  " is refused as well as "".
  if (trim_view(state["tourneyMode"].get_ref<const std::string&>()).empty()) refuse(TOURNEY_MODE_EMPTY);

  for (const Json& entry : state["roster"]) {
    if (!entry.is_object()) refuse(ROSTER_INVALID);
  }
  // Iterating an object visits its values, so every bracket value must itself be an object,
  // whatever its key; the values' contents are not looked at.
  for (const Json& entry : state["brackets"]) {
    if (!entry.is_object()) refuse(BRACKETS_INVALID);
  }
  const Json& mats = state["mats"];
  for (const Json& entry : mats) {
    if (!entry.is_object()) refuse(MATS_INVALID);
  }

  // Without matCount the number of mat rows stands in, so three rows and no matCount count as 3. A
  // present matCount need not match the row count.
  const auto count_it = state.find("matCount");
  const std::optional<long long> mat_count =
      count_it == state.end() ? std::optional<long long>(static_cast<long long>(mats.size()))
                              : read_mat_count(*count_it);
  if (!mat_count) refuse(MAT_COUNT_NOT_WHOLE);
  if (*mat_count < 0 || *mat_count > MAX_SUPPORTED_MATS) refuse(MAT_COUNT_RANGE);

  // Position is the 1-based row number and becomes the id of a row without "id": the third row
  // with no id counts as mat 3.
  long long position = 0;
  for (const Json& row : mats) {
    ++position;
    const auto id_it = row.find("id");
    const std::optional<long long> mat_id = id_it == row.end() ? std::optional<long long>(position)
                                                               : read_mat_id(*id_it);
    if (!mat_id) refuse(MAT_ID_INVALID);
    if (*mat_id < 1 || *mat_id > MAX_SUPPORTED_MATS) refuse(MAT_ID_RANGE);
  }
  return state;
}

bool has_tournament_shape(const Json& value) {
  if (!value.is_object()) return false;
  // Presence alone decides, so {"version": null} counts as a tournament shape.
  for (const char* key : {"roster", "brackets", "mats", "tourneyMode", "version"}) {
    if (value.contains(key)) return true;
  }
  return false;
}

std::string kvt_tournament_id(const Json& state) {
  if (!state.is_object()) return "";
  // tournamentId wins; eventId is used only when tournamentId gives empty text, so
  // {"tournamentId":"", "eventId":"E1"} yields "E1".
  for (const char* key : {"tournamentId", "eventId"}) {
    std::string id = kvt_text_form(json_member(state, key));
    if (!id.empty()) return id;
  }
  return "";
}

}  // namespace kvt
