/*
 * Normalises roster data from two sources into wrestler records held as JSON objects. Spreadsheet
 * rows enter through _row_to_wrestler, which cleans every cell and then reads either named columns
 * through a header map or fixed column positions; both paths finish in spreadsheet_record and
 * add_optional_identity. Transfer entries go through mapped_wrestler, which reads a revision with
 * read_whole_number, picks most fields from the first given of several keys and copies the
 * envelope values into each record. The small normalisers for records, divisions, skill levels,
 * birth dates, athlete codes, ratings and weight classes serve both paths and give an empty, null
 * or default value instead of failing.
 */
#include "roster_import/wrestler_normalization.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include "roster_import/value_text.h"
#include "util/text.h"

namespace kvt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string lower_trimmed(std::string_view text) { return ascii_lower(trim_space(text)); }

std::string without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  // An all-zero run such as "000" keeps one zero.
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// Two runs of digits joined by one of `separators`, nothing else.
bool split_digit_pair(std::string_view text, std::string_view separators, std::string_view& left,
                      std::string_view& right) {
  // Only the first separator splits, so "3-2-1" has right side "2-1" and fails the digit test.
  const auto cut = text.find_first_of(separators);
  if (cut == std::string_view::npos) return false;
  left = text.substr(0, cut);
  right = text.substr(cut + 1);
  return all_digits(left) && all_digits(right);
}

std::string remove_all(std::string text, std::string_view unit) {
  // Searching again from the erase position catches units that follow each other, as in "lblb".
  for (auto at = text.find(unit); at != std::string::npos; at = text.find(unit, at)) text.erase(at, unit.size());
  return text;
}

std::string without_weight_units(std::string_view text) {
  // "lbs" goes before "lb" so no stray "s" is left behind; "72 lbs" becomes "72 ", which the
  // number reader then trims.
  return remove_all(remove_all(remove_all(std::string(text), "lbs"), "lb"), "pounds");
}

double round_to_cents(double value) {
  char buffer[400];
  // Rounds by printing in fixed form with two decimals and reading that text back, so 72.456
  // becomes 72.46; the buffer holds the widest fixed-form double, and on a print failure the value
  // stays unrounded.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, end, rounded);
  return rounded;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12; the birth-date check tests that before calling.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Cell `index` (from 0) of a row, or "" past its end.
const std::string& cell_at(const CellRow& row, std::size_t index) {
  // A static empty string lets the function return a reference even for missing cells.
  static const std::string EMPTY;
  return index < row.size() ? row[index] : EMPTY;
}

// Keys are lower-case and trimmed to match lower_trimmed lookups; "hs", "highschool" and "high
// school" all give "HS".
const std::map<std::string, std::string, std::less<>> NAMED_DIVISIONS = {
    {"tot", "Tot"},       {"bantam", "Bantam"},       {"midget", "Midget"},
    {"junior", "Junior"}, {"intermediate", "Intermediate"}, {"cadet", "Cadet"},
    {"hs", "HS"},         {"highschool", "HS"},       {"high school", "HS"},
};

// Several spellings map to the next group up: "11u" gives "12U", "13u" "14U" and "15u" "16U".
const std::map<std::string, std::string, std::less<>> AGE_GROUPS = {
    {"6u", "6U"},        {"8u", "8U"},        {"10u", "10U"}, {"11u", "12U"}, {"12u", "12U"},
    {"intermed", "12U"}, {"interm", "12U"},   {"13u", "14U"}, {"14u", "14U"}, {"novice", "14U"},
    {"15u", "16U"},      {"16u", "16U"},
};

const std::map<std::string, std::string, std::less<>> SKILL_LEVELS = {
    {"novice", "Novice"},             {"beginner", "Novice"},         {"new", "Novice"},
    {"new wrestler", "Novice"},       {"intermediate", "Intermediate"}, {"middle", "Intermediate"},
    {"average", "Intermediate"},      {"advanced", "Advanced"},       {"experienced", "Advanced"},
    {"expert", "Advanced"},
};

constexpr std::string_view ATHLETE_CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

}  // namespace

CivilDate local_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  localtime_r(&now, &parts);
  return CivilDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::string _normalize_skill_level(std::string_view text) {
  auto it = SKILL_LEVELS.find(lower_trimmed(text));
  return it == SKILL_LEVELS.end() ? std::string() : it->second;
}

std::string _fix_record(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  // An empty cell counts as no matches wrestled.
  if (trimmed.empty()) return "0-0";
  std::string_view wins;
  std::string_view losses;
  // A plain digit pair with a dash or slash is accepted directly, leading zeros dropped: "07/3"
  // gives "7-3".
  if (split_digit_pair(trimmed, "-/", wins, losses)) {
    return without_leading_zeros(wins) + "-" + without_leading_zeros(losses);
  }
  // Otherwise everything but digits and dashes is dropped and the rest must be exactly one pair,
  // kept as is: "5 - 2" gives "5-2", "5-2-1" gives "0-0".
  std::string kept;
  for (char c : trimmed) {
    if (is_digit(c) || c == '-') kept += c;
  }
  if (split_digit_pair(kept, "-", wins, losses)) return kept;
  return "0-0";
}

std::string _normalize_import_division(std::string_view text) {
  const std::string key = lower_trimmed(text);
  // Named divisions are tried before age groups.
  if (auto it = NAMED_DIVISIONS.find(key); it != NAMED_DIVISIONS.end()) return it->second;
  if (auto it = AGE_GROUPS.find(key); it != AGE_GROUPS.end()) return it->second;
  return "";
}

std::string _guess_division_from_age(std::string_view text) {
  std::string_view trimmed = trim_space(text);
  std::string_view digits = trimmed;
  const bool negative = !digits.empty() && digits.front() == '-';
  // The sign is remembered and removed so all_digits sees digits alone; "-3" reads as -3 and falls
  // into "6U".
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (!all_digits(digits)) return "";
  long long age = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), age);
  if (ec != std::errc()) age = std::numeric_limits<long long>::max();  // beyond range: just very large
  if (negative) age = -age;
  // Each threshold is an inclusive upper age: 9 and 10 give "10U", 15 and above "16U".
  if (age <= 6) return "6U";
  if (age <= 8) return "8U";
  if (age <= 10) return "10U";
  if (age <= 12) return "12U";
  if (age <= 14) return "14U";
  return "16U";
}

std::string _guess_division(std::optional<double> weight_pounds) {
  // No weight, or NaN, gives "8U"; otherwise the limits are inclusive, so 93 gives "10U" and 93.5
  // "12U".
  if (!weight_pounds || std::isnan(*weight_pounds)) return "8U";
  const double weight = *weight_pounds;
  if (weight <= 55) return "6U";
  if (weight <= 70) return "8U";
  if (weight <= 93) return "10U";
  if (weight <= 135) return "12U";
  if (weight <= 165) return "14U";
  if (weight <= 207) return "16U";
  return "JR";
}

std::string _normalize_birth_date(std::string_view text, const CivilDate& today) {
  const std::string_view trimmed = trim_space(text);
  const auto first_dash = trimmed.find('-');
  // The first dash must sit at index 4, so the year has exactly four characters and "15-03-07" is
  // refused.
  if (first_dash != 4) return "";
  const auto second_dash = trimmed.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return "";
  const std::string_view year_text = trimmed.substr(0, first_dash);
  const std::string_view month_text = trimmed.substr(first_dash + 1, second_dash - first_dash - 1);
  const std::string_view day_text = trimmed.substr(second_dash + 1);
  if (!all_digits(year_text) || !all_digits(month_text) || !all_digits(day_text)) return "";
  // Month and day of one or two digits and the four-character year keep std::stoi in range.
  if (month_text.size() > 2 || day_text.size() > 2) return "";
  const CivilDate date{std::stoi(std::string(year_text)), std::stoi(std::string(month_text)),
                       std::stoi(std::string(day_text))};
  if (date.year < 1900 || date.month < 1 || date.month > 12) return "";
  // Checks the day against the month length: "2023-02-29" is refused, "2024-02-29" passes.
  if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return "";
  // CivilDate compares year, then month, then day; a birth date equal to today passes.
  if (date > today) return "";
  // The year is copied as written, month and day padded: "2015-3-7" gives "2015-03-07".
  return std::string(year_text) + "-" + two_digits(date.month) + "-" + two_digits(date.day);
}

std::string _normalize_birth_date(std::string_view text) { return _normalize_birth_date(text, local_today()); }

std::string _normalize_korvane_athlete_id(std::string_view text) {
  const std::string code = ascii_upper(trim_space(text));
  // Upper-casing first lets a lower-case "kva-" code match.
  if (code.size() != 18 || code.compare(0, 4, "KVA-") != 0) return "";
  for (std::size_t i = 4; i < code.size(); ++i) {
    // Positions 8 and 13 hold the group dashes; each other position after the prefix must be in
    // the code alphabet.
    const bool separator = i == 8 || i == 13;
    if (separator ? code[i] != '-' : ATHLETE_CODE_ALPHABET.find(code[i]) == std::string_view::npos) return "";
  }
  return code;
}

Json _normalize_quillon_rating(std::string_view text) {
  auto value = read_finite_number(text);
  // Text that is not a finite decimal number, the empty text included, gives JSON null.
  if (!value) return nullptr;
  return round_to_cents(*value);
}

Json _default_import_quillon_rating(std::string_view text) { return _normalize_quillon_rating(text); }

Json _normalize_assigned_weight_class(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (trimmed.empty()) return nullptr;
  std::string letters;
  for (char c : trimmed) {
    // Bytes of non-ASCII characters count as letters so that they never vanish into a match.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || byte >= 0x80) letters += c;
  }
  letters = ascii_lower(letters);
  // Matching on letters alone lets "Heavy Weight" or "HWT 285" name the heavyweight class.
  if (letters == "hwt" || letters == "heavyweight") return "HWT";
  auto value = read_finite_number(without_weight_units(trimmed));
  // Zero and negative weights give null.
  if (!value || *value <= 0) return nullptr;
  return *value;
}

std::optional<double> read_header_weight(std::string_view text) {
  return read_finite_number(without_weight_units(text));
}

namespace {

// Fields shared by both kinds of row after name, weight and division are known.
Json spreadsheet_record(const std::string& name, double weight, const std::string& division,
                        const std::string& team, const std::string& record, const std::string& skill) {
  Json out = Json::object();
  out["name"] = name;
  out["weight"] = weight;
  out["division"] = division;
  out["team"] = team;
  out["record"] = record;
  out["skillLevel"] = skill;
  return out;
}

void add_optional_identity(Json& out, std::string_view birth, std::string_view athlete) {
  // Each identity field is added only when it normalises to a non-empty value, so the record lacks
  // the key rather than holding "".
  if (std::string date = _normalize_birth_date(birth); !date.empty()) out["birthDate"] = date;
  if (std::string code = _normalize_korvane_athlete_id(athlete); !code.empty()) out["korvaneAthleteId"] = code;
}

std::optional<Json> row_with_header(const CellRow& row, const HeaderMap& header_map) {
  // Looks up a column by its recognised key and gives that column's cell, or the shared empty
  // string when the file has no such column or the row is short.
  const auto field = [&](std::string_view key) -> const std::string& {
    static const std::string EMPTY;
    auto it = header_map.find(key);
    return it == header_map.end() ? EMPTY : cell_at(row, it->second);
  };
  std::string name = field("name");
  // Without a full-name column, first and last names are joined; when only one is there the trim
  // removes the spare blank.
  if (name.empty()) name = std::string(trim_space(field("firstname") + " " + field("lastname")));
  const std::string& weight_cell = field("weight");
  if (name.empty() || weight_cell.empty()) return std::nullopt;
  const auto weight = read_header_weight(weight_cell);
  if (!weight) return std::nullopt;

  // Division order: a recognised name, then the cell text as written, then a guess from the age
  // column, then one from the weight.
  std::string division = _normalize_import_division(field("division"));
  if (division.empty()) division = field("division");
  if (division.empty()) division = _guess_division_from_age(field("age"));
  if (division.empty()) division = _guess_division(weight);

  Json out = spreadsheet_record(name, *weight, division, field("team"), _fix_record(field("record")),
                                _normalize_skill_level(field("skill")));
  add_optional_identity(out, field("birthdate"), field("athleteid"));
  // rating is always written, null when unreadable, while wc appears only when the weight class
  // cell reads.
  out["rating"] = _normalize_quillon_rating(field("rating"));
  if (Json wc = _normalize_assigned_weight_class(field("assignedweightclass")); !wc.is_null()) out["wc"] = wc;
  return out;
}

// A cell of digits with at most one ".": a number column, not a name or team.
bool is_numeric_cell(const std::string& cell) {
  std::string text = cell;
  // Only the first dot is removed, so "12.5" counts as numeric and "1.2.3" does not.
  if (auto dot = text.find('.'); dot != std::string::npos) text.erase(dot, 1);
  return all_digits(text);
}

std::optional<Json> row_by_column_order(CellRow row) {
  // A name in the second cell and a number in the third mark the first column as a row number:
  // ["4", "Sam Lee", "72"] becomes ["Sam Lee", "72"].
  if (row.size() >= 3 && !row[1].empty() && !is_numeric_cell(row[1]) && is_numeric_cell(row[2])) {
    row.erase(row.begin());  // a leading number column
  }
  const std::size_t n = row.size();
  if (n < 2) return std::nullopt;
  const std::string& name = row[0];
  const auto weight = read_finite_number(row[1]);
  // Weights outside 20 to 300 pounds reject the row.
  if (name.empty() || !weight || *weight < 20 || *weight > 300) return std::nullopt;

  std::string division;
  if (n >= 3) {
    division = _normalize_import_division(row[2]);
    // The third cell is a division when it names one or holds a whole age.
    if (division.empty()) division = _guess_division_from_age(row[2]);
  }
  const bool third_is_division = !division.empty();
  std::string team;
  std::string record = "0-0";
  // With a division third, team and record follow it; otherwise the third cell is the team and the
  // fourth the record, so ["Sam Lee", "72", "Eagles", "5-2"] gives team "Eagles", record "5-2".
  if (n == 3) {
    if (!third_is_division) team = row[2];
  } else if (n == 4) {
    if (third_is_division) {
      team = row[3];
    } else {
      team = row[2];
      record = _fix_record(row[3]);
    }
  } else if (n >= 5) {
    if (third_is_division) {
      team = row[3];
      record = _fix_record(row[4]);
    } else {
      team = row[2];
      record = _fix_record(row[3]);
    }
  }
  // In a five-column file the last column may hold a record or a skill level.
  std::string skill;
  if (n >= 6) {
    skill = _normalize_skill_level(row[5]);
  } else if (n == 5 && _fix_record(row[4]) != row[4]) {
    skill = _normalize_skill_level(row[4]);
  }
  // A division still empty here means no usable third cell, so it comes from the weight.
  if (division.empty()) division = _guess_division(weight);

  Json out = spreadsheet_record(name, *weight, division, team, record, skill);
  add_optional_identity(out, n >= 7 ? row[6] : std::string(), n >= 8 ? row[7] : std::string());
  // Ratings sit in the ninth column; shorter rows get null.
  out["rating"] = n >= 9 ? _normalize_quillon_rating(row[8]) : Json(nullptr);
  return out;
}

}  // namespace

std::optional<Json> _row_to_wrestler(const CellRow& row, const HeaderMap* header_map) {
  // Every cell is cleaned before either reader sees it, so both paths work on repaired, trimmed
  // text.
  CellRow cells;
  cells.reserve(row.size());
  bool any = false;
  for (const std::string& cell : row) {
    cells.push_back(clean_cell_text(cell));
    any = any || !cells.back().empty();
  }
  // A row of blank cells alone gives no record.
  if (!any) return std::nullopt;
  return header_map != nullptr ? row_with_header(cells, *header_map) : row_by_column_order(std::move(cells));
}

WholeNumber read_whole_number(const Json* value, long long fallback) {
  if (!is_given(value)) return {fallback, ""};
  // HIGH rounds up to 2^63 as a double, so a truncated value at or past it clamps to the maximum
  // instead of overflowing the cast.
  constexpr double LOW = static_cast<double>(std::numeric_limits<long long>::min());
  constexpr double HIGH = static_cast<double>(std::numeric_limits<long long>::max());
  if (value->is_number_integer()) return {value->get<long long>(), ""};
  if (value->is_number_unsigned()) {
    const auto u = value->get<unsigned long long>();
    // Unsigned values above the signed maximum clamp to it.
    return {u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                ? std::numeric_limits<long long>::max()
                : static_cast<long long>(u),
            ""};
  }
  if (value->is_number_float()) {
    // Fractions are cut toward zero: 3.9 gives 3, -3.9 gives -3.
    const double d = std::trunc(value->get<double>());
    if (d <= LOW) return {std::numeric_limits<long long>::min(), ""};
    if (d >= HIGH) return {std::numeric_limits<long long>::max(), ""};
    return {static_cast<long long>(d), ""};
  }
  if (value->is_string()) {
    if (auto parsed = parse_decimal_integer(trim_space(value->get_ref<const std::string&>()))) return {*parsed, ""};
  }
  // true, arrays, objects and text that parse_decimal_integer gives no value for land here; the
  // message quotes at most 80 characters of the value.
  return {0, "Could not read '" + utf8_prefix(value_text(*value), 80) + "' as a whole number."};
}

MappedEntry mapped_wrestler(const Json& entry, const TransferEnvelope& envelope) {
  const auto given_text = [&](std::initializer_list<std::string_view> keys) {
    const Json* value = first_given(entry, keys);
    return value == nullptr ? std::string() : value_text(*value);
  };
  const auto given_trimmed = [&](std::initializer_list<std::string_view> keys) {
    return std::string(trim_space(given_text(keys)));
  };
  // Unlike is_given, present counts 0 and false as written, so a weight of 0 ends the search
  // below.
  const auto present = [&](std::string_view key) {
    const Json* value = member(entry, key);
    return value != nullptr && !value->is_null() && !(value->is_string() && value->get_ref<const std::string&>().empty());
  };

  MappedEntry mapped;
  const WholeNumber revision = read_whole_number(member(entry, "revision"), 1);
  // A bad revision fails the whole entry; no record is built.
  if (!revision.error.empty()) {
    mapped.error = "Entry revision is not a whole number: " + revision.error;
    return mapped;
  }
  const std::string entry_id = given_trimmed({"entryId", "wrestlerId"});

  std::string name;
  // A given "name" wins; otherwise trimmed first and last names are joined, and the trim below
  // removes the blank when either is missing.
  if (is_given(member(entry, "name"))) {
    name = member_text(entry, "name");
  } else {
    name = member_trimmed_text(entry, "firstName") + " " + member_trimmed_text(entry, "lastName");
  }
  name = std::string(trim_space(name));

  // The weight is the first of these that is written at all; a weightClass serves only
  // when neither official nor scale weight is there.
  double weight = 0;
  for (std::string_view key : {"officialWeight", "weight", "weightClass"}) {
    if (!present(key)) continue;
    const Json& value = *member(entry, key);
    // A present value that is neither number nor text leaves weight at 0 and still ends the
    // search; unreadable text also gives 0.
    if (value.is_number()) {
      weight = value.get<double>();
    } else if (value.is_string()) {
      weight = read_finite_number(value.get_ref<const std::string&>()).value_or(0);
    }
    break;
  }

  std::string status = ascii_lower(trim_space(given_text({"status"})));
  // Without a given status, a truthy withdrawn or bowedOut flag marks the entry withdrawn.
  if (!is_given(member(entry, "status"))) {
    status = is_given(member(entry, "withdrawn")) || is_given(member(entry, "bowedOut")) ? "withdrawn" : "active";
  }

  Json out = Json::object();
  // id prefers wrestlerId while sourceEntryId prefers entryId, so the two can differ when both are
  // given.
  out["id"] = given_trimmed({"wrestlerId", "entryId"});
  out["name"] = name;
  out["weight"] = weight;
  out["division"] = given_trimmed({"division"});
  out["divisionConfigId"] = member_trimmed_text(entry, "divisionConfigId");
  const Json* team = first_given(entry, {"team", "school"});
  // team keeps the given JSON value, so a number stays a number.
  out["team"] = team == nullptr ? Json("") : *team;
  out["record"] = is_given(member(entry, "record")) ? member_trimmed_text(entry, "record") : std::string("0-0");
  out["skillLevel"] = _normalize_skill_level(given_text({"skillLevel", "skill"}));
  out["sourceApp"] = envelope.source_app;
  out["sourceVersion"] = envelope.source_version;
  out["sourceSchemaVersion"] = envelope.schema_version;
  out["sourceEventId"] = envelope.event_id;
  out["sourceEventRevision"] = envelope.event_revision;
  out["sourceTransferId"] = envelope.transfer_id;
  out["sourceEntryId"] = entry_id;
  out["sourceAthleteId"] = given_trimmed({"athleteId", "korvaneAthleteId"});
  // A revision below 1 is raised to 1.
  out["sourceRevision"] = std::max(1LL, revision.value);
  out["sourceStatus"] = status;
  out["sourceUpdatedAt"] = member_trimmed_text(entry, "updatedAt");
  out["sourceRulesVersion"] = envelope.rules_version;
  out["sourceRulesHash"] = envelope.rules_hash;
  out["weighInId"] = member_trimmed_text(entry, "weighInId");
  out["weighInSessionId"] = member_trimmed_text(entry, "weighInSessionId");
  out["weighInSessionName"] = member_trimmed_text(entry, "weighInSessionName");
  out["checkedIn"] = is_given(member(entry, "checkedIn"));
  out["madeWeight"] = is_given(member(entry, "madeWeight"));
  out["weighInStatus"] = ascii_lower(member_trimmed_text(entry, "weighInStatus"));
  out["withdrawReason"] = member_trimmed_text(entry, "withdrawReason");
  add_optional_identity(out, given_text({"birthDate", "birthday", "dob"}),
                        given_text({"korvaneAthleteId", "athleteId"}));
  // rating reads the value's text form, so both 4.5 and "4.5" work.
  out["rating"] = _normalize_quillon_rating(member_text(entry, "rating"));
  const bool has_weight = is_given(member(entry, "officialWeight")) || is_given(member(entry, "weight"));
  // weightClass stands in for an assigned class only when a real weight is given; otherwise it was
  // already taken as the weight above.
  const std::string assigned = has_weight ? given_text({"assignedWeightClass", "assignedWeightClassId", "weightClass"})
                                          : given_text({"assignedWeightClass", "assignedWeightClassId"});
  // wc is written only when the text reads as a positive weight or as heavyweight.
  if (Json wc = _normalize_assigned_weight_class(assigned); !wc.is_null()) out["wc"] = wc;
  out["assignedWeightClassId"] = member_trimmed_text(entry, "assignedWeightClassId");
  out["weightClassLabel"] = given_trimmed({"assignedWeightClassLabel", "weightClassLabel"});
  mapped.record = std::move(out);
  return mapped;
}

}  // namespace kvt
