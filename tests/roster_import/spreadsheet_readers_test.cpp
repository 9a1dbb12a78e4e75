/*
 * Tests the roster importer's spreadsheet paths: the XLSX reader, the legacy XLS reader and its
 * record-level formula results, the spreadsheet date helpers, and parse_import_file.
 * parse_import_file picks a reader by the file name's ending and turns the rows it reads into
 * wrestler records. Sheet readers return SheetRows, which hold ok, an error and rows of text
 * cells. parse_import_file returns an ImportOutcome whose reply holds wrestlers, invalidRows and
 * headerSkipped. Damaged or oversized inputs must fail with a message containing a given phrase.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "roster_import/biff_formulas.h"
#include "roster_import/roster_file.h"
#include "roster_import/spreadsheet_dates.h"
#include "roster_import/xls_reader.h"
#include "roster_import/xlsx_reader.h"
#include "tests/roster_import/test_files.h"

namespace kvt {
namespace {

using testing::fixture_bytes;
using testing::minimal_xlsx;

// The reader follows the workbook's selected sheet rather than the first one, gives formula cells
// their stored results and gives date cells a date-time text.
TEST(XlsxReader, ReadsTheActiveSheetWithFormulaResultsAndDates) {
  // Saved by a spreadsheet program with its second sheet selected.
  SheetRows sheet = _parse_xlsx_bytes(fixture_bytes("roster_second_sheet_active.xlsx"));
  ASSERT_TRUE(sheet.ok) << sheet.error;
  ASSERT_EQ(sheet.rows.size(), 4u);
  EXPECT_EQ(sheet.rows[0], (CellRow{"Name", "Weight", "Age", "Team", "W-L", "Date of Birth", "Rating", "Active"}));
  // D2 holds a text formula and G2 a number formula: their stored results are read.
  // F2 is a date cell: its date and a time of day.
  EXPECT_EQ(sheet.rows[1], (CellRow{"Jane Roe", "72", "9", "Hawks", "12/3", "2014-03-05 00:00:00", "1500.456", "1"}));
  EXPECT_EQ(sheet.rows[2], (CellRow{"\xC3\x96mer \xC3\x87" "elik", "95.5", "7", "\xC3\x89quipe Rouge"}));
  EXPECT_EQ(sheet.rows[3], (CellRow{"No Weight"}));

  // An upper-case .XLSX ending still picks the XLSX reader.
  ImportOutcome outcome = parse_import_file("Roster.XLSX", fixture_bytes("roster_second_sheet_active.xlsx"));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const Json& jane = outcome.reply["wrestlers"][0];
  EXPECT_EQ(jane["team"], "Hawks");
  // The stored 1500.456 becomes 1500.46 in the record.
  EXPECT_EQ(jane["rating"], 1500.46);
  EXPECT_FALSE(jane.contains("birthDate"));  // a date with a time of day is no birth date
  // The No Weight row is counted invalid instead of being imported.
  EXPECT_EQ(outcome.reply["invalidRows"], 1);
}

// Cells placed by reference leave empty text in any gap, so B1 is empty between A1 and C1, and row
// 3 still comes right after row 1. Shared strings join their runs and skip the phonetic part;
// 7.2E1 reads as 72.0 and 0072 as 72; a boolean 0 is FALSE; an error keeps its code; the formula
// cell with no stored value adds nothing at the end.
TEST(XlsxReader, ReadsCellKindsAndPlacesCellsByReference) {
  const std::string strings =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>Name</t></si><si><r><t>Ja</t></r><r><t>ne</t></r><rPh><t>x</t></rPh></si></sst>";
  const std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t> Team </t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c><c t=\"n\"><v>7.2E1</v></c><c t=\"b\"><v>0</v></c>"
      "<c t=\"e\"><v>#N/A</v></c><c><v>0072</v></c><c><f>1+1</f></c></row>";
  SheetRows sheet = _parse_xlsx_bytes(minimal_xlsx(data, strings));
  ASSERT_TRUE(sheet.ok) << sheet.error;
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0], (CellRow{"Name", "", "Team"}));
  EXPECT_EQ(sheet.rows[1], (CellRow{"Jane", "72.0", "FALSE", "#N/A", "72"}));
}

// Each case must fail with a message containing its phrase: a bad zip, a missing workbook part, a
// shared-string index outside the table, a column past the last one, malformed or unclosed XML,
// and a part inflating past the 64 MiB cap.
TEST(XlsxReader, RefusesHostileWorkbooksWithAMessage) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message_part;
  };
  // 200,000 opening tags with no closing ones, appended after the sheet data.
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<a>";
  const Case cases[] = {
      {"not a zip", "PK\x03\x04 garbage", "not a readable XLSX"},
      {"no workbook", testing::zip_bytes({{"hello.txt", "hi"}}), "no workbook part"},
      {"shared string out of range",
       minimal_xlsx("<row><c t=\"s\"><v>5</v></c></row>", "<sst><si><t>a</t></si></sst>"), "shared string 5"},
      {"negative shared string", minimal_xlsx("<row><c t=\"s\"><v>-1</v></c></row>", "<sst/>"), "shared string"},
      {"column beyond the sheet", minimal_xlsx("<row><c r=\"XFE1\"><v>1</v></c></row>"), "beyond the last column"},
      {"very long column", minimal_xlsx("<row><c r=\"ZZZZZZZZ1\"><v>1</v></c></row>"), "beyond the last column"},
      {"broken XML", minimal_xlsx("<row><c><v>1</c></row>"), "not valid XML"},
      {"unclosed deep nesting", minimal_xlsx("<row><c><v>1</v></c></row>" + deep), "not valid XML"},
      // A part that inflates past the per-part cap (a zip bomb): 65 MiB of zeros.
      {"zip bomb", minimal_xlsx("<row><c><v>" + std::string(65u * 1024 * 1024, '0') + "</v></c></row>"),
       "larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SheetRows sheet = _parse_xlsx_bytes(c.bytes);
    EXPECT_FALSE(sheet.ok) << c.what;
    EXPECT_NE(sheet.error.find(c.message_part), std::string::npos) << c.what << ": " << sheet.error;
  }
}

// The same depth, properly closed, parses fine, so depth alone is not refused and the one data row
// is kept.
TEST(XlsxReader, DeeplyNestedMarkupIsReadWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<a>";
  for (int i = 0; i < 200'000; ++i) deep += "</a>";
  SheetRows sheet = _parse_xlsx_bytes(minimal_xlsx("<row><c><v>1</v></c></row>" + deep));
  ASSERT_TRUE(sheet.ok) << sheet.error;
  EXPECT_EQ(sheet.rows.size(), 1u);
}

// About 40 MiB of empty cell elements stays under the 64 MiB part cap but is still refused with a
// too-much-markup message.
TEST(XlsxReader, RefusesMarkupWhoseTreeWouldNotFitTheLimit) {
  std::string cells;
  cells.reserve(40u * 1024 * 1024);
  while (cells.size() < 40u * 1024 * 1024) cells += "<c/>";
  SheetRows sheet = _parse_xlsx_bytes(minimal_xlsx("<row>" + cells + "</row>"));
  EXPECT_FALSE(sheet.ok);
  EXPECT_NE(sheet.error.find("too much markup"), std::string::npos) << sheet.error;
}

// _parse_xls_bytes reports separately whether the workbook opened and whether its sheet was read.
TEST(XlsReader, ReadsTheFirstSheetOfALegacyWorkbook) {
  XlsRows xls = _parse_xls_bytes(fixture_bytes("roster_biff8.xls"));
  ASSERT_TRUE(xls.workbook_opened);
  ASSERT_TRUE(xls.sheet.ok) << xls.sheet.error;
  ASSERT_EQ(xls.sheet.rows.size(), 7u);
  EXPECT_EQ(xls.sheet.rows[0][0], "Name");
  // The number formula's stored result; the text formula was stored by its writing
  // program with the result 0, and that is what the file holds.
  EXPECT_EQ(xls.sheet.rows[1], (CellRow{"Jane Roe", "72", "9", "0", "12/3", "2014-03-05 00:00:00", "1500.456", "1"}));
  EXPECT_EQ(xls.sheet.rows[2], (CellRow{"\xC3\x96mer \xC3\x87" "elik", "95.5", "7", "\xC3\x89quipe Rouge"}));
  EXPECT_EQ(xls.sheet.rows[5][3], "Bears\nJV \"Blue\"");

  ImportOutcome outcome = parse_import_file("roster.xls", fixture_bytes("roster_biff8.xls"));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.reply["wrestlers"].size(), 5u);
  EXPECT_EQ(outcome.reply["wrestlers"][4]["team"], "\xC5\xBD" "algiris \xE2\x80\x93 Kaunas");
}

// Sets every DIMENSIONS record of the fixture's workbook stream to `rows` x `columns`.
std::string with_declared_dimensions(std::uint32_t rows, std::uint16_t columns) {
  std::string bytes = fixture_bytes("roster_biff8.xls");
  const std::string marker("\x00\x02\x0E\x00", 4);
  // Every occurrence of the marker is patched, searching again from one byte past each hit; the
  // row count is written 8 bytes and the column count 14 bytes after the marker, in host byte
  // order.
  for (auto at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
    std::memcpy(&bytes[at + 8], &rows, 4);
    std::memcpy(&bytes[at + 14], &columns, 2);
  }
  return bytes;
}

// Declared dimensions of 65536 rows by 256 columns are refused as too large, both by the reader
// and through parse_import_file.
TEST(XlsReader, RefusesHostileWorkbooksBeforeTheyCostMemory) {
  XlsRows huge = _parse_xls_bytes(with_declared_dimensions(65536, 256));
  EXPECT_FALSE(huge.sheet.ok);
  EXPECT_NE(huge.sheet.error.find("too large"), std::string::npos) << huge.sheet.error;
  ImportOutcome outcome = parse_import_file("roster.xls", with_declared_dimensions(65536, 256));
  EXPECT_FALSE(outcome.ok);

  // Truncated, or with a damaged allocation table: a message, never a crash.
  std::string truncated = fixture_bytes("roster_biff8.xls").substr(0, 3000);
  std::string bad_fat = fixture_bytes("roster_biff8.xls");
  std::memset(&bad_fat[0x4C], 0x7F, 4);
  // Both damaged copies fail through parse_import_file with the message naming the XLS reader, not
  // a crash.
  for (const std::string& bytes : {truncated, bad_fat}) {
    ImportOutcome damaged = parse_import_file("roster.xls", bytes);
    EXPECT_FALSE(damaged.ok);
    EXPECT_NE(damaged.error.find("XLS support needs an XLS reader"), std::string::npos) << damaged.error;
  }
}

// One BIFF record: type, length, body.
std::string record(std::uint16_t type, const std::string& body) {
  // Four header bytes: the type, then the body length, each two bytes in host byte order.
  std::string out(4, '\0');
  const auto length = static_cast<std::uint16_t>(body.size());
  std::memcpy(&out[0], &type, 2);
  std::memcpy(&out[2], &length, 2);
  return out + body;
}

// Builds a formula record body: two-byte row and column, two zero bytes, the 8-byte result, then
// six zero bytes.
std::string formula(std::uint16_t row, std::uint16_t column, const std::string& value) {
  std::string body(6, '\0');
  std::memcpy(&body[0], &row, 2);
  std::memcpy(&body[2], &column, 2);
  return record(0x0006, body + value + std::string(6, '\0'));
}

// Builds a minimal workbook stream by hand: globals whose single BOUNDSHEET points at the sheet,
// then a sheet of four formula records whose results are a string, a number, a boolean and an
// error.
TEST(XlsReader, ReadsStoredFormulaResultsFromTheRecords) {
  const std::string bof = record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
  const std::string eof = record(0x000A, "");
  const double number = 72.5;
  std::string number_bytes(8, '\0');
  std::memcpy(&number_bytes[0], &number, 8);
  const std::string string_result = std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
  const std::string bool_result = std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8);
  const std::string error_result = std::string("\x02\x00\x2A\x00\x00\x00\xFF\xFF", 8);
  // "Zoë Ng" in a STRING record: "Zo" as one-byte characters, then a CONTINUE with two-byte ones.
  const std::string text = record(0x0207, std::string("\x06\x00\x00Zo", 5)) +
                           record(0x003C, std::string("\x01\xEB\x00 \x00N\x00g\x00", 9));
  // The STRING record follows the formula with the string result, so its text belongs to the cell
  // at row 1, column 0.
  std::string sheet = bof + formula(1, 0, string_result) + text + formula(1, 1, number_bytes) +
                      formula(1, 2, bool_result) + formula(2, 0, error_result) + eof;
  // The globals: BOF, one BOUNDSHEET naming the sheet's offset, EOF.
  const std::uint32_t sheet_offset = static_cast<std::uint32_t>(bof.size() + 4 + 12 + eof.size());
  std::string boundsheet(4, '\0');
  std::memcpy(&boundsheet[0], &sheet_offset, 4);
  boundsheet += std::string("\x00\x00\x04\x00Name", 8);
  const std::string stream = bof + record(0x0085, boundsheet) + eof + sheet;
  const FormulaResults results = first_sheet_formula_results(stream);
  EXPECT_EQ(results.at({1, 0}), "Zo\xC3\xAB Ng");
  EXPECT_EQ(results.at({1, 1}), "72.5");
  EXPECT_EQ(results.at({1, 2}), "TRUE");
  EXPECT_EQ(results.at({2, 0}), "#N/A");
  // A stream cut to 30 bytes yields no results rather than an error.
  EXPECT_TRUE(first_sheet_formula_results(stream.substr(0, 30)).empty());
}

// A file named .xls whose bytes are not a workbook is read as CSV instead.
TEST(XlsReader, CommaSeparatedTextUnderAnXlsNameImportsAsCsv) {
  ImportOutcome outcome = parse_import_file("roster.xls", "Name,Weight,Team\nJane Roe,72,Hawks\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.reply["wrestlers"][0]["team"], "Hawks");
}

// read_in_child_process runs the reader callback in another process. An abort there comes back as
// a failed sheet with XLS_UNREADABLE_MESSAGE and workbook_opened set. Rows that are returned
// arrive unchanged, including empty cells and an embedded zero byte.
TEST(XlsReader, TheWorkbookLibraryRunsApartSoItsCrashOnlyFailsTheImport) {
  const XlsRows crashed = read_in_child_process([]() -> XlsRows { std::abort(); });
  EXPECT_FALSE(crashed.sheet.ok);
  EXPECT_TRUE(crashed.workbook_opened);  // a damaged workbook, not text to read as CSV
  EXPECT_EQ(crashed.sheet.error, XLS_UNREADABLE_MESSAGE);

  const XlsRows carried = read_in_child_process([] {
    XlsRows rows;
    rows.workbook_opened = true;
    rows.sheet.rows = {{"Zo\xC3\xAB", "", "72"}, {std::string("a\0b", 3)}};
    return rows;
  });
  ASSERT_TRUE(carried.sheet.ok);
  EXPECT_EQ(carried.sheet.rows, (std::vector<CellRow>{{"Zo\xC3\xAB", "", "72"}, {std::string("a\0b", 3)}}));
}

// Serial 41703 gives 2014-03-05, and a fraction adds the time of day. Serial 61 gives 1900-03-01,
// a serial below 1 gives only a time, and a negative one gives nothing. With the 1904 flag, serial
// 1 is 1904-01-02. Built-in format 14 and codes with date parts count as dates, while General,
// quoted text and a colored number format do not.
TEST(SpreadsheetDates, SerialsAndFormats) {
  EXPECT_EQ(excel_serial_text(41703, false), "2014-03-05 00:00:00");
  EXPECT_EQ(excel_serial_text(41703.5, false), "2014-03-05 12:00:00");
  EXPECT_EQ(excel_serial_text(1, false), "1900-01-01 00:00:00");
  EXPECT_EQ(excel_serial_text(61, false), "1900-03-01 00:00:00");
  EXPECT_EQ(excel_serial_text(0.25, false), "06:00:00");
  EXPECT_EQ(excel_serial_text(1, true), "1904-01-02 00:00:00");
  EXPECT_EQ(excel_serial_text(0, true), "00:00:00");
  EXPECT_EQ(excel_serial_text(-1, false), std::nullopt);
  EXPECT_TRUE(is_builtin_date_format(14));
  EXPECT_FALSE(is_builtin_date_format(2));
  EXPECT_TRUE(is_date_format_code("yyyy\\-mm\\-dd"));
  EXPECT_TRUE(is_date_format_code("[$-409]d-mmm-yy;@"));
  EXPECT_TRUE(is_date_format_code("[h]:mm"));
  EXPECT_FALSE(is_date_format_code("General"));
  EXPECT_FALSE(is_date_format_code("0.00\" days\""));
  EXPECT_FALSE(is_date_format_code("[Red]#,##0"));
}

TEST(ParseImportFile, ChoosesTheReaderByTheNameEnding) {
  EXPECT_TRUE(parse_import_file("ROSTER.CSV", "Name,Weight\nJane Roe,72\n").ok);
  for (const char* name : {"roster.txt", "roster", "roster.csv.bak", ""}) {
    ImportOutcome outcome = parse_import_file(name, "Name,Weight\n");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Unsupported file type. Use JSON, CSV, XLSX, or XLS.");
  }
}

// Each case gives the expected wrestler count, the number of invalid rows and whether the first
// row was taken as a header; in the last case the 310 row is counted invalid.
TEST(ParseImportFile, RowsToRecords) {
  struct Case {
    std::string csv;
    std::size_t wrestlers;
    int invalid;
    bool header;
  };
  const Case cases[] = {
      {"", 0, 0, false},
      {"\n ,, \n", 0, 0, false},
      {"Name,Weight,Team\n", 0, 0, true},                      // a header alone
      {"Name\nJane Roe,72\n", 1, 1, false},                    // "Name" alone is a data row (invalid)
      {"Wrestler,Name,Weight\nJane Roe,Other,72\n", 1, 0, true},
      {"Jane Roe,72\nJohn Doe,310\nAmy Ng,64\n", 2, 1, false},
  };
  for (const Case& c : cases) {
    ImportOutcome outcome = parse_import_file("r.csv", c.csv);
    ASSERT_TRUE(outcome.ok) << c.csv;
    EXPECT_EQ(outcome.reply["wrestlers"].size(), c.wrestlers) << c.csv;
    EXPECT_EQ(outcome.reply["invalidRows"], c.invalid) << c.csv;
    EXPECT_EQ(outcome.reply["headerSkipped"], c.header) << c.csv;
  }
  // With both Wrestler and Name headers, the first column, Wrestler, supplies the name.
  ImportOutcome both = parse_import_file("r.csv", "Wrestler,Name,Weight\nJane Roe,Other,72\n");
  EXPECT_EQ(both.reply["wrestlers"][0]["name"], "Jane Roe");
}

}  // namespace
}  // namespace kvt
