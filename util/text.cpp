/*
 * Byte-level helpers for trimming, ASCII case folding, decimal integer reading, and UTF-8
 * encoding, validation and repair. Both integer readers trim blanks first with trim_view. The
 * validator and the repairer share valid_sequence_length, which measures one well-formed sequence
 * at a time, so they can walk a string sequence by sequence.
 */
#include "util/text.h"

#include <charconv>
#include <limits>

namespace kvt {

namespace {
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<long long> parse_whole_number_saturating(std::string_view text) {
  text = trim_view(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign or blank text gives no number.
  if (text.empty()) return std::nullopt;
  constexpr long long LARGEST = std::numeric_limits<long long>::max();
  long long magnitude = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Once saturated, the remaining characters are only checked, so trailing non-digits still give
    // no value.
    if (saturated) continue;
    // Tests for overflow without overflowing: with magnitude 922337203685477580, digit 8 exceeds
    // (max-8)/10 and saturates, while digit 7 still fits and gives the maximum exactly.
    if (magnitude > (LARGEST - (c - '0')) / 10) {
      saturated = true;
    } else {
      magnitude = magnitude * 10 + (c - '0');
    }
  }
  // Negative saturation yields the minimum, which is also the exact value of
  // "-9223372036854775808".
  if (saturated) return negative ? std::numeric_limits<long long>::min() : LARGEST;
  return negative ? -magnitude : magnitude;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two-byte form: U+00E9 gives 0xC3 then 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<long long> parse_decimal_integer(std::string_view text) {
  text = trim_view(text);
  // from_chars accepts a leading minus but not a plus, so the plus is removed here; an
  // out-of-range value makes from_chars report an error.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kvt

namespace kvt {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t valid_sequence_length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Callers pass only non-empty text, since bytes[0] is read unchecked.
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 leads would encode overlong forms, so two-byte leads start at C2; the E0 and F0
  // limits likewise rule out overlong forms, and the F4 limit caps values at U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = valid_sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = valid_sequence_length(bytes);
    if (n == 0) {
      // Only one byte is skipped, so each bad byte gets its own U+FFFD: a truncated E2 82 becomes
      // two replacements.
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace kvt
