/*
 * Checks the roster importer's header recognition. A header cell is normalized to a canonical key,
 * a rule decides when a first row counts as a header, and a row of headers becomes a map from key
 * to column index. Unknown or empty headers map to an empty key.
 */
#include <gtest/gtest.h>

#include "roster_import/header_recognition.h"

namespace kvt {
namespace {

// Case, extra spaces, underscores, hyphens, slashes and a leading byte-order mark do not change
// the key; near misses such as Name2 or W L T give an empty key.
TEST(HeaderRecognition, MapsSynonymsToCanonicalKeys) {
  struct Row {
    const char* header;
    const char* key;
  };
  const Row rows[] = {
      {"Wrestler ID", "id"},        {"ID #", "id"},
      {"id#", "id"},                {"WrestlerID", "id"},
      {"Full Name", "name"},        {"wrestler_name", "name"},
      {"Wrestler", "name"},         {"First-Name", "firstname"},
      {"LAST NAME", "lastname"},    {"Bracket Weight Class", "assignedweightclass"},
      {"Assigned_Class", "assignedweightclass"},
      {"Weight Class", "weight"},   {"weight-class", "weight"},
      {"LBS", "weight"},            {"Years Old", "age"},
      {"Age Division", "division"}, {"Category", "division"},
      {"School", "team"},           {"W-L", "record"},
      {"w_l", "record"},            {"w l", "record"},
      {"W/L", "record"},            {"Experience Level", "skill"},
      {"Date of Birth", "birthdate"}, {"DOB", "birthdate"},
      {"Korvane Athlete Code", "athleteid"}, {"athlete-id", "athleteid"},
      {"Quillon Rating", "rating"}, {"  league   rating ", "rating"},
      {"\xEF\xBB\xBFName", "name"},  // a byte-order mark left on the first header cell
      {"Coach", ""},                {"", ""},
      {"Name2", ""},                {"W L T", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(_canonical_header(row.header), row.key) << row.header;
}

// A lone Name or Weight, Name beside Team Name, or First Name with Weight is read as data; Team
// alone or a row holding DOB counts as a header; an empty row never does.
TEST(HeaderRecognition, DecidesWhetherTheFirstRowIsAHeader) {
  struct Row {
    CellRow cells;
    bool header;
  };
  const Row rows[] = {
      {{"Name", "Weight", "Team"}, true},
      {{"First Name", "Last Name", "Weight"}, true},
      {{"Team"}, true},
      {{"Jane Roe", "72", "DOB"}, true},
      {{"Name"}, false},
      {{"Name", "Team Name"}, false},
      {{"Weight"}, false},
      {{"First Name", "Weight"}, false},
      {{"Jane Roe", "72", "Hawks"}, false},
      {{}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(_looks_like_header(row.cells), row.header) << (row.cells.empty() ? "" : row.cells[0]);
  }
}

// Wrestler and Name both map to name, and Weight Class and Weight both to weight. The earliest
// column wins, and empty or unknown headers are left out, which leaves two keys.
TEST(HeaderRecognition, MapKeepsTheFirstColumnOfEachKey) {
  const HeaderMap map = _header_map({"Wrestler", "Name", "", "Weight Class", "Weight", "Coach"});
  EXPECT_EQ(map.at("name"), 0u);
  EXPECT_EQ(map.at("weight"), 3u);
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
}  // namespace kvt
