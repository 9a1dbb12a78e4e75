// Helpers shared by the roster import tests: fixture bytes and small workbooks
// written with libzip.
#pragma once

#include <map>
#include <string>

namespace kvt::testing {

// Bytes of a committed fixture file under tests/roster_import/fixtures.
std::string fixture_bytes(const std::string& name);

// A zip archive (deflated) holding the given parts, as bytes.
std::string zip_bytes(const std::map<std::string, std::string>& parts);

// A minimal XLSX workbook with one sheet whose <sheetData> is `sheet_data`, and the
// given shared strings part (omitted when empty).
std::string minimal_xlsx(const std::string& sheet_data, const std::string& shared_strings = "");

}  // namespace kvt::testing
