// Small text helpers over UTF-8 byte strings. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvt {

// Removes ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// Lower-cases ASCII letters only; other bytes are kept as they are.
std::string ascii_lower(std::string_view text);

// A whole decimal number with an optional sign and blanks around it, saturating
// at the 64-bit limits instead of failing ("99999999999999999999" gives the
// largest value); any other text gives no value.
std::optional<long long> parse_whole_number_saturating(std::string_view text);

// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// A whole decimal integer with an optional sign and blanks around it, or no value
// ("12", " -3 ", "+4"); "1.5", "", "12a" and out-of-range values give no value.
std::optional<long long> parse_decimal_integer(std::string_view text);

}  // namespace kvt

namespace kvt {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

}  // namespace kvt
