#include <gtest/gtest.h>

#include "roster_import/csv_reader.h"
#include "roster_import/roster_file.h"
#include "roster_import/text_decoding.h"
#include "roster_import/value_text.h"
#include "tests/roster_import/test_files.h"

namespace kvt {
namespace {

TEST(CsvDecoding, TriesUtf8ThenWindows1252ThenIso88591) {
  struct Row {
    std::string bytes;
    std::string text;
    TextEncoding encoding;
  };
  const Row rows[] = {
      {"\xEF\xBB\xBFName", "Name", TextEncoding::utf8_with_bom},
      {"Jos\xC3\xA9", "Jos\xC3\xA9", TextEncoding::utf8},
      // Windows-1252 proper: 0x80 is the euro sign, 0x92 a right quote, 0x8E a Z with caron.
      {"\x80 O\x92" "Brien \x8E", "\xE2\x82\xAC O\xE2\x80\x99" "Brien \xC5\xBD", TextEncoding::windows_1252},
      {"Jos\xE9", "Jos\xC3\xA9", TextEncoding::windows_1252},
      // 0x81 is undefined in Windows-1252: the whole text is ISO-8859-1, where it is U+0081.
      {"\x81\x92", "\xC2\x81\xC2\x92", TextEncoding::iso_8859_1},
  };
  for (const Row& row : rows) {
    auto decoded = decode_csv_bytes(row.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->text, row.text);
    EXPECT_EQ(decoded->encoding, row.encoding);
  }
}

std::vector<CellRow> csv_rows(std::string_view text) {
  SheetRows rows = read_csv_text(text);
  EXPECT_TRUE(rows.ok) << rows.error;
  return rows.rows;
}

TEST(CsvReader, FollowsQuotingAndLineEndRules) {
  struct Row {
    std::string text;
    std::vector<CellRow> rows;
  };
  const Row rows[] = {
      {"a,b\r\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"\"x, y\",\"line\nbreak\",\"say \"\"hi\"\"\"\n", {{"x, y", "line\nbreak", "say \"hi\""}}},
      {"ab\"c,d", {{"ab\"c", "d"}}},                     // a quote inside an unquoted field is data
      {"\"ab\"c,d", {{"abc", "d"}}},                     // text after a closing quote is kept
      {"\"open, to the end", {{"open, to the end"}}},    // an unclosed quote runs to the end
      {"\n\n  , \t\na,,b,,\n", {{"a", "", "b"}}},         // blank rows dropped, trailing empties too
      {" \xEF\xBB\xBFName , Weight\n", {{"Name", "Weight"}}},  // cells cleaned
  };
  for (const Row& row : rows) EXPECT_EQ(csv_rows(row.text), row.rows) << row.text;
}

TEST(CsvReader, RefusesMoreCellsThanTheLimitWithoutHoldingThem) {
  // Forty thousand empty fields cost nothing; a non-empty cell at the end of an
  // over-wide row is refused.
  EXPECT_TRUE(read_csv_text(std::string(40'000, ',')).ok);
  std::string wide(2'100'000, ',');
  wide += "x";
  SheetRows rows = read_csv_text(wide);
  EXPECT_FALSE(rows.ok);
  EXPECT_NE(rows.error.find("too many cells"), std::string::npos);
}

TEST(CsvReader, RefusesMoreRowsThanTheLimit) {
  std::string text;
  for (int i = 0; i < 100'001; ++i) text += "a\n";
  SheetRows rows = read_csv_text(text);
  EXPECT_FALSE(rows.ok);
  EXPECT_NE(rows.error.find("too many rows"), std::string::npos);
}

TEST(CsvFixtures, SpreadsheetProgramExportsDecodeAndImport) {
  // The same roster exported by a spreadsheet program as Windows-1252 (CR LF) and as
  // UTF-8 with a byte-order mark gives the same records.
  for (const char* name : {"roster_windows1252.csv", "roster_utf8_bom.csv"}) {
    SCOPED_TRACE(name);
    ImportOutcome outcome = parse_import_file(name, testing::fixture_bytes(name));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const Json& reply = outcome.reply;
    EXPECT_TRUE(reply["headerSkipped"].get<bool>());
    EXPECT_EQ(reply["invalidRows"], 1);  // "No Weight"
    const Json& wrestlers = reply["wrestlers"];
    ASSERT_EQ(wrestlers.size(), 5u);
    EXPECT_EQ(wrestlers[0]["name"], "Jane Roe");
    EXPECT_EQ(wrestlers[0]["record"], "12-3");
    EXPECT_EQ(wrestlers[0]["division"], "10U");  // from the age column (9)
    EXPECT_EQ(wrestlers[0]["birthDate"], "2014-03-05");
    EXPECT_EQ(wrestlers[0]["rating"], 1500.46);
    EXPECT_EQ(wrestlers[1]["name"], "\xC3\x96mer \xC3\x87" "elik");
    EXPECT_EQ(wrestlers[1]["team"], "\xC3\x89quipe Rouge");
    EXPECT_EQ(wrestlers[2]["team"], "North, East");
    EXPECT_EQ(wrestlers[3]["team"], "Bears\nJV \"Blue\"");
    EXPECT_EQ(wrestlers[4]["name"], "Liam O\xE2\x80\x99" "Brien");
    EXPECT_EQ(wrestlers[4]["team"], "\xC5\xBD" "algiris \xE2\x80\x93 Kaunas");
  }
}

TEST(ValueText, TrimsUnicodeSpaceAndRepairsBrokenUtf8) {
  EXPECT_EQ(clean_cell_text("\xC2\xA0 Jane\xE2\x80\x83"), "Jane");  // no-break and em spaces
  EXPECT_EQ(clean_cell_text("Ja\xEF\xBB\xBFne"), "Jane");
  EXPECT_EQ(clean_cell_text("A\xFF"), "A\xEF\xBF\xBD");
  EXPECT_EQ(utf8_prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(value_text(Json(72.0)), "72.0");
  EXPECT_EQ(value_text(Json(72)), "72");
  EXPECT_EQ(value_text(Json(nullptr)), "");
}

}  // namespace
}  // namespace kvt
