// Dates in spreadsheets: which number formats show a date or time, and the text of a
// date serial number. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvt {

// Built-in number format ids that show a date or time (14-22, 27-36, 45-47, 50-58).
bool is_builtin_date_format(int format_id);

// Whether a custom format code shows a date or time: its first section, without
// quoted text, escaped characters and bracketed colours or locales, holds one of the
// letters d, m, y, h, s.
bool is_date_format_code(std::string_view format_code);

// Text of a date serial number: "YYYY-MM-DD HH:MM:SS" (with ".ffffff" when there are
// milliseconds), or "HH:MM:SS" for a time alone (0 <= serial < 1). The 1900 system
// counts from 1899-12-30 and keeps the spreadsheet programs' phantom 29 February 1900
// for serials below 60; the 1904 system counts from 1904-01-01. No value outside the
// years 1 to 9999.
std::optional<std::string> excel_serial_text(double serial, bool date1904);

// An ISO date or date-time ("2010-05-03", "2010-05-03T07:30:00Z") in the same
// "YYYY-MM-DD HH:MM:SS" text; no value when it is not one.
std::optional<std::string> iso_date_cell_text(std::string_view text);

}  // namespace kvt
