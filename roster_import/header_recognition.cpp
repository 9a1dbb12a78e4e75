/*
 * Maps header cell text to canonical column keys by comparing its normalised and blank-free forms
 * against a fixed, ordered synonym table. _looks_like_header uses those keys to decide whether a
 * first row is a header. _header_map turns a header row into a key-to-column map. The synonym
 * table's own entries are put through the same normalisation once, on first use, so both sides are
 * compared alike.
 */
#include "roster_import/header_recognition.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <vector>

#include "roster_import/value_text.h"
#include "util/text.h"

namespace kvt {

namespace {

// key is the canonical name. normalised holds synonyms matched against the normalised cell.
// compact holds synonyms matched against that text with its blanks removed.
struct HeaderKey {
  std::string_view key;
  std::initializer_list<std::string_view> normalised;
  std::initializer_list<std::string_view> compact;
};

// In order: the first row that matches decides (so "weight class" is the weight).
const std::array<HeaderKey, 14> HEADER_KEYS = {{
    {"id", {"wrestler id", "id", "id#", "id #"}, {"wrestlerid", "id"}},
    {"name", {"name", "full name", "wrestler", "wrestler name"}, {"wrestlername", "fullname"}},
    {"firstname", {"first name", "firstname"}, {"firstname"}},
    {"lastname", {"last name", "lastname"}, {"lastname"}},
    {"assignedweightclass",
     {"assigned weight class", "assigned class", "bracket weight class", "tournament weight class"},
     {"assignedweightclass", "assignedclass", "bracketweightclass", "tournamentweightclass"}},
    {"weight", {"weight", "wt", "lb", "lbs", "pounds", "weight class", "weightclass"}, {"weightclass"}},
    {"age", {"age", "years", "years old"}, {"yearsold"}},
    {"division", {"division", "div", "age division", "category"}, {"agedivision"}},
    {"team", {"team", "club", "school"}, {}},
    {"record", {"record", "w-l", "w/l"}, {}},
    {"skill", {"skill", "skill level", "experience", "experience level"}, {"skilllevel", "experiencelevel"}},
    {"birthdate", {"birth date", "date of birth", "dob", "birthday"}, {"birthdate", "dateofbirth"}},
    {"athleteid",
     {"korvane athlete id", "korvane athlete code", "athlete id", "athlete code"},
     {"korvaneathleteid", "korvaneathletecode", "athleteid", "athletecode"}},
    {"rating", {"rating", "quillon rating", "league rating"}, {"quillonrating", "leaguerating"}},
}};

// Keys that make a first row a header on their own.
const std::set<std::string, std::less<>> HEADER_ONLY_KEYS = {
    "id",     "age",   "division",  "team",   "record",
    "skill",  "birthdate", "athleteid", "rating", "assignedweightclass",
};

// Removes only the space character; the normalised text it receives has already had its white
// space collapsed.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

// Underscores and hyphens become blanks before collapsing, so "W - L" and "w_l" both end as "w l".
std::string _normalize_header(std::string_view cell_text) {
  std::string text = ascii_lower(clean_cell_text(cell_text));
  std::replace(text.begin(), text.end(), '_', ' ');
  std::replace(text.begin(), text.end(), '-', ' ');
  return collapse_space(text);
}

std::string _canonical_header(std::string_view cell_text) {
  const std::string normalised = _normalize_header(cell_text);
  if (normalised.empty()) return "";
  const std::string compact = without_blanks(normalised);
  // Each synonym in its own normalised form ("w-l" is "w l"), worked out once.
  static const std::vector<std::vector<std::string>> NORMALISED_SYNONYMS = [] {
    std::vector<std::vector<std::string>> table;
    for (const HeaderKey& row : HEADER_KEYS) {
      std::vector<std::string> synonyms;
      for (std::string_view synonym : row.normalised) synonyms.push_back(_normalize_header(synonym));
      table.push_back(std::move(synonyms));
    }
    return table;
  }();
  // Each key tries its normalised synonyms and then its compact ones before the next key is tried.
  // An earlier key therefore wins: "Assigned Weight Class" becomes assignedweightclass, not
  // weight. "Dateof Birth" matches no normalised synonym, but its compact form "dateofbirth" is
  // birthdate.
  for (std::size_t i = 0; i < HEADER_KEYS.size(); ++i) {
    for (const std::string& synonym : NORMALISED_SYNONYMS[i]) {
      if (normalised == synonym) return std::string(HEADER_KEYS[i].key);
    }
    for (std::string_view synonym : HEADER_KEYS[i].compact) {
      if (compact == synonym) return std::string(HEADER_KEYS[i].key);
    }
  }
  return "";
}

bool _looks_like_header(const CellRow& row) {
  std::set<std::string, std::less<>> keys;
  for (const std::string& cell : row) {
    if (cell.empty()) continue;
    std::string key = _canonical_header(cell);
    if (!key.empty()) keys.insert(std::move(key));
  }
  // A row naming no known column, such as ["Smith", "120"], is data.
  if (keys.empty()) return false;
  const bool has_weight = keys.count("weight") > 0;
  if (has_weight && keys.count("name") > 0) return true;
  if (has_weight && keys.count("firstname") > 0 && keys.count("lastname") > 0) return true;
  // For example, ["Name", "Weight"] is a header, but ["Weight"] or ["Name"] alone is not, because
  // neither key is in HEADER_ONLY_KEYS.
  return std::any_of(keys.begin(), keys.end(),
                     [](const std::string& key) { return HEADER_ONLY_KEYS.count(key) > 0; });
}

HeaderMap _header_map(const CellRow& header_row) {
  HeaderMap map;
  // Columns with unknown or repeated headers are left out. ["Team", "Name", "Club"] gives team 0
  // and name 1; Club also means team and is dropped.
  for (std::size_t column = 0; column < header_row.size(); ++column) {
    std::string key = _canonical_header(header_row[column]);
    if (!key.empty()) map.emplace(std::move(key), column);  // emplace keeps the first column
  }
  return map;
}

}  // namespace kvt
