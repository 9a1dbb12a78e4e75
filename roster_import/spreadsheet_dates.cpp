/*
 * Turns spreadsheet date values into "YYYY-MM-DD HH:MM:SS" text. Serial day numbers in either the
 * 1900 or the 1904 system go through a days-to-civil-date conversion, and ISO date text is checked
 * and reformatted. The file also tells whether a built-in format id or a custom format code shows
 * a date or time, which decides whether a numeric cell is read as a date.
 */
#include "roster_import/spreadsheet_dates.h"

#include <cmath>
#include <cstdio>

namespace kvt {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civil_from_days(long long days, int& year, int& month, int& day) {
  // Shifts the count so that years start on a March 1. This makes the leap day the last day of a
  // year, which simplifies the month arithmetic.
  days += 719468;
  // An era is 400 Gregorian years of 146097 days. Subtracting 146096 first makes the division
  // floor for negative day counts.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March (0 to 11), found from the day of that March-based year.
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year, because the shifted year began in
  // March.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string time_text(long long milliseconds_of_day) {
  const long long seconds = milliseconds_of_day / 1000;
  const long long millis = milliseconds_of_day % 1000;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::string text = buffer;
  if (millis != 0) {
    // A nonzero millisecond part is printed as six fraction digits: 1500 ms of day gives
    // "00:00:01.500000".
    std::snprintf(buffer, sizeof buffer, ".%06lld", millis * 1000);
    text += buffer;
  }
  return text;
}

// Reads exactly count decimal digits. It fails when the text is too short or holds a non-digit.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool is_builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
  // Only the first section, the one for positive numbers, is examined.
  if (auto section_end = code.find(';'); section_end != std::string_view::npos) code = code.substr(0, section_end);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown literally (or is padding)
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      // [h], [mm], [ss]: elapsed time, still a time format. Colours and locales are not.
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // Colour, condition and locale brackets such as [Red] or [$-409] are skipped, so "[$-409]d"
      // is still a date format while "[Red]0.00" is not.
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
      i = close;
    } else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'H' ||
               c == 's' || c == 'S') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> excel_serial_text(double serial, bool date1904) {
  // Negative, infinite and overly large serials give no date text.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return std::nullopt;
  double whole_days = std::floor(serial);
  long long millis = std::llround((serial - whole_days) * 86400.0 * 1000.0);
  // Rounding can reach a full day, for example 0.9999999999. That carries into the next day
  // instead of printing 24:00:00.
  if (millis >= 86400LL * 1000) {
    whole_days += 1;
    millis -= 86400LL * 1000;
  }
  // A fraction of the first day is a time only: 0.5 gives "12:00:00". A serial of exactly 0 gives
  // "00:00:00".
  if (serial < 1 && whole_days == 0) return time_text(millis);
  // 1899-12-30 is day -25569 from 1970-01-01; 1904-01-01 is day -24107.
  long long days = static_cast<long long>(whole_days) + (date1904 ? -24107 : -25569);
  // The 1900 system counts a day that does not exist, so serials 1 to 59 are shifted one day later
  // than the base. From serial 61 on, the base alone is right.
  if (!date1904 && serial > 0 && serial < 60) days += 1;  // before the phantom 1900-02-29
  int year = 0, month = 0, day = 0;
  civil_from_days(days, year, month, day);
  if (year < 1 || year > 9999) return std::nullopt;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d ", year, month, day);
  return std::string(buffer) + time_text(millis);
}

std::optional<std::string> iso_date_cell_text(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The text must begin with four digits, a hyphen, two digits, a hyphen and two digits.
  if (!digits_at(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits_at(text, 5, 2, month) ||
      text[7] != '-' || !digits_at(text, 8, 2, day)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    // A time part must start with T and give hours and minutes; seconds are optional.
    if (rest[0] != 'T' || rest.size() < 6 || !digits_at(rest, 1, 2, hour) || rest[3] != ':' ||
        !digits_at(rest, 4, 2, minute)) {
      return std::nullopt;
    }
    rest.remove_prefix(6);
    if (!rest.empty() && rest[0] == ':') {
      if (!digits_at(rest, 1, 2, second)) return std::nullopt;
      rest.remove_prefix(3);
    }
    if (!rest.empty() && rest[0] == '.') {
      // Fraction digits are dropped, not kept.
      rest.remove_prefix(1);
      while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
    }
    // Only a trailing Z is accepted after the time; an offset such as +02:00 makes the text no
    // date.
    if (rest == "Z") rest = {};
    if (!rest.empty()) return std::nullopt;
  }
  // Each field is checked only against its own range, so a day of 31 is accepted in any month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return std::string(buffer);
}

}  // namespace kvt
