#include <gtest/gtest.h>

#include "roster_import/wrestler_normalization.h"

namespace kvt {
namespace {

struct TextRow {
  const char* input;
  const char* expected;
};

TEST(Normalisers, SkillLevels) {
  const TextRow rows[] = {
      {"", ""},          {"N/A", ""},       {"not set", ""},          {" Beginner ", "Novice"},
      {"new wrestler", "Novice"}, {"AVERAGE", "Intermediate"}, {"expert", "Advanced"},
      {"pro", ""},
  };
  for (const TextRow& row : rows) EXPECT_EQ(_normalize_skill_level(row.input), row.expected) << row.input;
}

TEST(Normalisers, Records) {
  const TextRow rows[] = {
      {"", "0-0"},        {"12/3", "12-3"},   {"07/03", "7-3"},     {"007-01", "7-1"},
      {"(10-2)", "10-2"}, {"10 - 2", "10-2"}, {"W10 L2", "0-0"},    {"ten and two", "0-0"},
      {"(007-01)", "007-01"},  // cleaned by removal: leading zeros stay
      {"1-2-3", "0-0"},   {"12", "0-0"},      {"0/0", "0-0"},
  };
  for (const TextRow& row : rows) EXPECT_EQ(_fix_record(row.input), row.expected) << row.input;
}

TEST(Normalisers, ImportDivisionsAndAges) {
  const TextRow divisions[] = {
      {"Tot", "Tot"},  {"high school", "HS"}, {"HighSchool", "HS"}, {"intermediate", "Intermediate"},
      {"intermed", "12U"}, {"11U", "12U"}, {"novice", "14U"}, {" 15u ", "16U"}, {"6u", "6U"},
      {"Girls Open", ""}, {"10", ""},
  };
  for (const TextRow& row : divisions) EXPECT_EQ(_normalize_import_division(row.input), row.expected) << row.input;
  const TextRow ages[] = {
      {"0", "6U"},  {"-3", "6U"}, {"6", "6U"},   {"7", "8U"},   {"8", "8U"},  {"10", "10U"},
      {"12", "12U"}, {"13", "14U"}, {"14", "14U"}, {"15", "16U"}, {"+40", "16U"},
      {"99999999999999999999999", "16U"}, {"12.5", ""}, {"ten", ""}, {"", ""},
  };
  for (const TextRow& row : ages) EXPECT_EQ(_guess_division_from_age(row.input), row.expected) << row.input;
}

TEST(Normalisers, DivisionFromWeightBoundsAreInclusive) {
  const std::pair<double, const char*> rows[] = {
      {20, "6U"},    {55, "6U"},   {55.1, "8U"}, {70, "8U"},   {93, "10U"}, {93.5, "12U"},
      {135, "12U"}, {165, "14U"}, {207, "16U"}, {207.1, "JR"},
  };
  for (const auto& [weight, division] : rows) EXPECT_EQ(_guess_division(weight), division) << weight;
  EXPECT_EQ(_guess_division(std::nullopt), "8U");
}

TEST(Normalisers, BirthDates) {
  const CivilDate today{2024, 6, 15};
  const TextRow rows[] = {
      {"2014-3-5", "2014-03-05"}, {" 2014-03-05 ", "2014-03-05"}, {"2024-06-15", "2024-06-15"},
      {"2024-06-16", ""},         {"1899-12-31", ""},             {"1900-01-01", "1900-01-01"},
      {"2014/03/05", ""},         {"2014-02-30", ""},             {"2012-02-29", "2012-02-29"},
      {"2014-03-05 00:00:00", ""}, {"14-03-05", ""},              {"2014-003-05", ""},
  };
  for (const TextRow& row : rows) EXPECT_EQ(_normalize_birth_date(row.input, today), row.expected) << row.input;
}

TEST(Normalisers, AthleteCodes) {
  const TextRow rows[] = {
      {"kva-2345-6789-abcd", "KVA-2345-6789-ABCD"}, {" KVA-ZZZZ-YYYY-XXXX ", "KVA-ZZZZ-YYYY-XXXX"},
      {"KVA-2345-6789-ABCO", ""}, {"KVA-2345-6789-ABCI", ""}, {"KVA-2345-6789-ABCL", ""},
      {"KVA-2345-6789-ABC0", ""}, {"KVA-2345-6789-ABC1", ""}, {"KVA-2345-6789-ABCDE", ""},
      {"KVB-2345-6789-ABCD", ""}, {"KVA 2345 6789 ABCD", ""},
  };
  for (const TextRow& row : rows) EXPECT_EQ(_normalize_korvane_athlete_id(row.input), row.expected) << row.input;
}

TEST(Normalisers, RatingsAndAssignedWeightClasses) {
  EXPECT_EQ(_normalize_quillon_rating("1500.456"), Json(1500.46));
  EXPECT_EQ(_normalize_quillon_rating("2.675"), Json(2.67));  // rounded from the stored binary value
  EXPECT_EQ(_normalize_quillon_rating("-1.5e3"), Json(-1500.0));
  for (const char* unreadable : {"", "n/a", "nan", "inf", "12 pts"}) {
    EXPECT_TRUE(_normalize_quillon_rating(unreadable).is_null()) << unreadable;
    EXPECT_TRUE(_default_import_quillon_rating(unreadable).is_null()) << unreadable;
  }
  EXPECT_EQ(_normalize_assigned_weight_class("Hwt"), Json("HWT"));
  EXPECT_EQ(_normalize_assigned_weight_class("Heavy Weight"), Json("HWT"));
  EXPECT_EQ(_normalize_assigned_weight_class("285 HWT"), Json("HWT"));
  EXPECT_EQ(_normalize_assigned_weight_class("106 lbs"), Json(106.0));
  EXPECT_EQ(_normalize_assigned_weight_class("113.5pounds"), Json(113.5));
  for (const char* none : {"", "0", "-5", "106 LBS", "abc", "nan"}) {
    EXPECT_TRUE(_normalize_assigned_weight_class(none).is_null()) << none;
  }
}

Json row(const CellRow& cells, const CellRow* header = nullptr) {
  HeaderMap map;
  if (header != nullptr) map = _header_map(*header);
  auto record = _row_to_wrestler(cells, header != nullptr ? &map : nullptr);
  return record ? *record : Json();
}

TEST(RowToWrestler, HeaderRows) {
  const CellRow name_weight = {"Name", "Weight"};
  EXPECT_EQ(row({"Jane Roe", "72 lbs"}, &name_weight).dump(),
            R"({"name":"Jane Roe","weight":72.0,"division":"10U","team":"","record":"0-0","skillLevel":"","rating":null})");
  const CellRow with_division = {"Name", "Weight", "Division"};
  EXPECT_EQ(row({"Jane Roe", "72", "Girls Open"}, &with_division)["division"], "Girls Open");
  EXPECT_EQ(row({"Jane Roe", "72", "10u"}, &with_division)["division"], "10U");
  const CellRow with_age = {"Name", "Weight", "Age"};
  EXPECT_EQ(row({"Jane Roe", "95", "7"}, &with_age)["division"], "8U");
  EXPECT_EQ(row({"Jane Roe", "95", ""}, &with_age)["division"], "12U");
  // No range is enforced on a header file's weight; a weight that does not read gives none.
  EXPECT_EQ(row({"Jane Roe", "400"}, &name_weight)["weight"], 400.0);
  EXPECT_TRUE(row({"Jane Roe", "heavy"}, &name_weight).is_null());
  EXPECT_TRUE(row({"Jane Roe", ""}, &name_weight).is_null());
  EXPECT_TRUE(row({"", "72"}, &name_weight).is_null());

  const CellRow full = {"ID", "First Name", "Last Name", "Weight Class", "Team", "W/L", "Skill Level",
                        "DOB", "Athlete Code", "Rating", "Bracket Weight Class"};
  EXPECT_EQ(row({"17", " Jane ", "Roe", "72", "Hawks", "(10-2)", "beginner", "2014-3-5", "kva-2345-6789-abcd",
                 "1500.456", "Hwt"},
                &full)
                .dump(),
            R"({"name":"Jane Roe","weight":72.0,"division":"10U","team":"Hawks","record":"10-2",)"
            R"("skillLevel":"Novice","birthDate":"2014-03-05","korvaneAthleteId":"KVA-2345-6789-ABCD",)"
            R"("rating":1500.46,"wc":"HWT"})");
  // A short row reads the missing columns as empty.
  EXPECT_EQ(row({"1", "Jane", "Roe", "72"}, &full)["record"], "0-0");
}

TEST(RowToWrestler, HeaderlessRowsFollowColumnOrder) {
  struct Case {
    CellRow cells;
    const char* division;
    const char* team;
    const char* record;
    const char* skill;
  };
  const Case cases[] = {
      {{"Jane Roe", "72", "10u", "Hawks", "12/3", "beginner"}, "10U", "Hawks", "12-3", "Novice"},
      {{"Jane Roe", "72", "Hawks", "12-3"}, "10U", "Hawks", "12-3", ""},
      {{"Jane Roe", "72", "Hawks", "12-3", "advanced"}, "10U", "Hawks", "12-3", "Advanced"},
      {{"Jane Roe", "72", "10u", "Hawks", "beginner"}, "10U", "Hawks", "0-0", "Novice"},
      {{"Jane Roe", "72", "10u", "Hawks", "12-3"}, "10U", "Hawks", "12-3", ""},
      {{"Jane Roe", "95", "7"}, "8U", "", "0-0", ""},
      {{"Jane Roe", "72", "10u"}, "10U", "", "0-0", ""},
      {{"Jane Roe", "72", "Hawks"}, "10U", "Hawks", "0-0", ""},
      {{"Jane Roe", "72", "10u", "Hawks"}, "10U", "Hawks", "0-0", ""},
      {{"17", "Jane Roe", "72", "Hawks"}, "10U", "Hawks", "0-0", ""},  // leading number column
      {{"Jane Roe", "20"}, "6U", "", "0-0", ""},
      {{"Jane Roe", "300"}, "JR", "", "0-0", ""},
  };
  for (const Case& c : cases) {
    const Json record = row(c.cells);
    ASSERT_TRUE(record.is_object()) << c.cells[0] << " " << c.cells[1];
    EXPECT_EQ(record["name"], "Jane Roe");
    EXPECT_EQ(record["division"], c.division) << record.dump();
    EXPECT_EQ(record["team"], c.team) << record.dump();
    EXPECT_EQ(record["record"], c.record) << record.dump();
    EXPECT_EQ(record["skillLevel"], c.skill) << record.dump();
    EXPECT_FALSE(record.contains("wc"));
  }
  for (const CellRow& invalid : std::vector<CellRow>{{"Jane Roe", "310"}, {"Jane Roe", "19.9"}, {"Jane Roe"},
                                                      {"Jane Roe", "72 lbs"}, {"", "72"}, {"", ""}}) {
    EXPECT_TRUE(row(invalid).is_null()) << invalid[0];
  }
  const Json nine = row({"Jane Roe", "72", "10u", "Hawks", "3-1", "expert", "2014-03-05", "KVA-2345-6789-ABCD", "88.888"});
  EXPECT_EQ(nine["birthDate"], "2014-03-05");
  EXPECT_EQ(nine["korvaneAthleteId"], "KVA-2345-6789-ABCD");
  EXPECT_EQ(nine["rating"], 88.89);
}

}  // namespace
}  // namespace kvt
