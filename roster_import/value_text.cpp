/*
 * Turns cell and JSON values into UTF-8 text and reads numbers back from text. A private decoder,
 * decode_at, underlies the text work: trimming walks forward and backward with it, and
 * clean_cell_text uses it through valid_at to replace broken bytes before trimming. collapse_space
 * and utf8_prefix also step through text one character at a time with it. The JSON helpers build
 * on one another: member finds a key, is_given decides whether its value counts, and value_text
 * gives its text form.
 */
#include "roster_import/value_text.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace kvt {

namespace {

// Decodes the character that starts at `text[i]`; `length` receives its byte count.
// A malformed sequence decodes as one byte with the value U+FFFD.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  length = 1;
  // ASCII bytes are their own code point and always take one byte.
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so the range starts at C2, and
  // F5 and above would exceed U+10FFFF; `min` is the smallest code point each length may encode,
  // used below to reject overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // The last continuation byte sits at i + need, so it must lie inside the text; a sequence cut
  // short at the end decodes as one replacement byte.
  if (i + need >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Rejects overlong encodings (E0 80 80 would give 0, below 0x800), values past U+10FFFF and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return cp;
}

bool valid_at(std::string_view text, std::size_t i, std::size_t& length) {
  const char32_t cp = decode_at(text, i, length);
  // decode_at returns U+FFFD both for errors and for a genuine EF BF BD, so the three-byte check
  // tells a real replacement character from a malformed byte.
  return cp != 0xFFFD || (length == 3 && text.substr(i, 3) == "\xEF\xBF\xBD");
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    std::size_t length = 0;
    const char32_t cp = decode_at(text, start, length);
    // When the decoded character does not end exactly at `end`, as with stray continuation bytes,
    // trimming stops rather than cutting into unreadable bytes.
    if (start + length != end || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string clean_cell_text(std::string_view text) {
  // Repair malformed UTF-8 (a workbook may carry stray bytes) so every cell can be
  // written back as JSON; drop every byte-order mark.
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    // On failure decode_at has set length to 1, so each bad byte becomes its own U+FFFD: "A\xFFB"
    // becomes "A", U+FFFD, "B".
    if (valid_at(text, i, length)) {
      if (text.substr(i, length) != "\xEF\xBB\xBF") repaired.append(text.substr(i, length));
    } else {
      append_utf8(repaired, 0xFFFD);
    }
    i += length;
  }
  // Trimming runs after repair and mark removal, so a byte-order mark between blanks no longer
  // shields them from trimming.
  return std::string(trim_space(repaired));
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t cp = decode_at(text, i, length);
    if (is_space(cp)) {
      pending_space = true;
    } else {
      // Space before the first kept character is dropped because `out` is still empty, and
      // trailing space is never written since it waits for a following character: "  a \t b "
      // gives "a b".
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string real_number_text(double value) {
  // Infinities and NaN are spelled out first since JSON has no form for them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return Json(value).dump();
}

std::string value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float:
      return real_number_text(value.get<double>());
    default:
      // Arrays and objects come out compact; invalid UTF-8 inside their strings is replaced rather
      // than throwing.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string trimmed_text(const Json& value) { return std::string(trim_space(value_text(value))); }

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_given(const Json* value) {
  if (value == nullptr || value->is_null()) return false;
  // Booleans, numbers and strings count only when true, non-zero or non-empty; arrays and objects
  // count even when empty.
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_float()) return value->get<double>() != 0.0;
  if (value->is_number()) return value->get<long long>() != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return true;
}

const Json* first_given(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = member(object, key);
    if (is_given(value)) return value;
  }
  return nullptr;
}

std::string member_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? std::string() : value_text(*value);
}

std::string member_trimmed_text(const Json& object, std::string_view key) {
  return std::string(trim_space(member_text(object, key)));
}

std::optional<double> read_decimal_number(std::string_view text) {
  text = trim_space(text);
  // std::from_chars accepts a leading minus but not a plus, so one plus is removed here, and "+-5"
  // or "++5" are refused after the strip.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Characters left after the number make the whole text invalid: "12abc" gives no value.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small zero, as a reader of decimal text would.
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    // from_chars reports overflow and underflow alike as out of range, so a minus in the exponent
    // decides between them: "1e-400" gives 0.0 and "-1e400" gives minus infinity.
    const bool tiny = e != std::string_view::npos && text.substr(e + 1).find('-') != std::string_view::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> read_finite_number(std::string_view text) {
  auto value = read_decimal_number(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_code_points) {
  std::size_t i = 0;
  // A malformed byte counts as one character, since decode_at gives it length 1.
  for (std::size_t count = 0; i < text.size() && count < max_code_points; ++count) {
    std::size_t length = 0;
    decode_at(text, i, length);
    i += length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace kvt
