// Text forms of cell and JSON values shared by the roster readers and converters.
//
// Pure functions over UTF-8 text, thread-safe. White space means every Unicode white
// space character (so a no-break space copied from a web page is trimmed like a blank).
// Nothing here fails: unreadable input gives the empty text or no value.
#pragma once

#include "util/text.h"  // is_valid_utf8

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kvt {

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_space(std::string_view text);

// Cell text: every U+FEFF (byte-order mark) removed, then white space trimmed.
std::string clean_cell_text(std::string_view text);

// Collapses every run of white space to one blank and trims the ends.
std::string collapse_space(std::string_view text);

// The text form of a JSON value: strings as they are, numbers in decimal (a real
// number keeps a fraction, 72.0 gives "72.0"), true/false, null gives "", arrays and
// objects their compact JSON text. `trimmed_text` also trims white space.
std::string value_text(const Json& value);
std::string trimmed_text(const Json& value);

// Decimal text of a real number: the shortest form that reads back to the same
// number, with ".0" on whole numbers ("72.0", "0.001", "1e+16").
std::string real_number_text(double value);

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);

// "Given": present and not null, false, zero or the empty text.
bool is_given(const Json* value);

// The first given member of `object` among `keys`, or nullptr.
const Json* first_given(const Json& object, std::initializer_list<std::string_view> keys);

// Text of a member (empty when absent), and the same trimmed.
std::string member_text(const Json& object, std::string_view key);
std::string member_trimmed_text(const Json& object, std::string_view key);

// A decimal number (sign, fraction and exponent allowed; blanks around it ignored),
// or no value. Infinities and not-a-number read as such; callers decide on them.
std::optional<double> read_decimal_number(std::string_view text);

// The same, but only finite numbers.
std::optional<double> read_finite_number(std::string_view text);

// Upper-cases ASCII letters only.
std::string ascii_upper(std::string_view text);

// The first `max_code_points` characters of UTF-8 text (never splits a character).
std::string utf8_prefix(std::string_view text, std::size_t max_code_points);

}  // namespace kvt
