/*
 * Turns Json values into text and parses text strictly into Json. Serialisation is a recursive
 * append_value dispatch driven by a JsonFormat (item and key separators, indent, non-ASCII
 * escaping, key sorting), with fixed compact, plain and canonical presets plus an indented
 * variant; strings are escaped after UTF-8 validation and doubles are printed by
 * format_json_double. Parsing feeds nlohmann's SAX events into OrderedDocumentBuilder, which keeps
 * key order, lets a repeated key take the last value, enforces a nesting limit and records where
 * parsing stopped so errors can name line and column. Small helpers read values as text, integers
 * or emptiness.
 */
#include "util/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "util/text.h"

namespace kvt {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  char buf[6] = {'\\', 'u', HEX_DIGITS[(unit >> 12) & 0xF], HEX_DIGITS[(unit >> 8) & 0xF],
                 HEX_DIGITS[(unit >> 4) & 0xF], HEX_DIGITS[unit & 0xF]};
  out.append(buf, sizeof buf);
}

// Decodes one UTF-8 sequence starting at text[i] (a byte >= 0x80). Returns its
// length and sets `code_point`, or returns 0 for an invalid sequence (stray
// continuation byte, overlong form, surrogate, beyond U+10FFFF, truncated).
size_t decode_utf8_sequence(std::string_view text, size_t i, char32_t& code_point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  char32_t cp;
  char32_t minimum;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms and 0xF5 and above would exceed
  // U+10FFFF, so they are rejected with every other byte outside these ranges. Example: E2 82 AC
  // gives cp 0x2, then 0x82, then 0x20AC, which is at least 0x800, so the length is 3.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Rejects a sequence cut off by the end of the text before any continuation byte is read.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // A value below the minimum is an overlong encoding, for example E0 80 80 decodes to 0.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return length;
}

void append_escaped_string(std::string& out, std::string_view text, bool escape_non_ascii) {
  out.push_back('"');
  // Bytes that need no change are not copied one by one; flush appends the whole pending run when
  // an escape or replacement interrupts it, and once more at the end.
  size_t run_start = 0;  // start of the pending run of bytes copied unchanged
  size_t i = 0;
  const auto flush = [&](size_t end) { out.append(text.data() + run_start, end - run_start); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c == 0x7F && !escape_non_ascii) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: append_u_escape(out, c); break;
      }
      run_start = ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t length = decode_utf8_sequence(text, i, cp);
    if (length == 0) {
      // Not UTF-8: only strings built in code can get here; keep the output valid.
      flush(i);
      if (escape_non_ascii) {
        append_u_escape(out, 0xFFFD);
      } else {
        out += "\xEF\xBF\xBD";
      }
      // Only the single offending byte is replaced, so a bad sequence of three bytes yields up to
      // three U+FFFD characters as scanning restarts at each next byte.
      run_start = ++i;
      continue;
    }
    if (escape_non_ascii) {
      flush(i);
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
      i += length;
      run_start = i;
    } else {
      i += length;
    }
  }
  flush(i);
  out.push_back('"');
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // 24 bytes hold the longest 64-bit value, a sign plus 19 digits or 20 unsigned digits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_double(std::string& out, double value) {
  // JSON has no NaN or infinity literals, so those are written as null rather than the nan and inf
  // that format_json_double yields.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += format_json_double(value);
}

void append_newline_indent(std::string& out, const JsonFormat& format, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(format.indent) * static_cast<size_t>(level), ' ');
}

void append_value(std::string& out, const Json& value, const JsonFormat& format, int level);

void append_object(std::string& out, const Json& value, const JsonFormat& format, int level) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  const bool indented = format.indent >= 0;
  // In indented mode the newline and indent supply the spacing, so only a bare comma separates
  // members; the key separator is used unchanged either way.
  const std::string_view item_separator = indented ? std::string_view(",") : format.item_separator;
  out.push_back('{');
  bool first = true;
  const auto member = [&](const std::string& key, const Json& item) {
    if (!first) out += item_separator;
    first = false;
    if (indented) append_newline_indent(out, format, level + 1);
    append_escaped_string(out, key, format.escape_non_ascii);
    out += format.key_separator;
    append_value(out, item, format, level + 1);
  };
  if (format.sort_keys) {
    // std::string compares bytes as unsigned, and UTF-8 byte order is code point order.
    std::vector<Json::const_iterator> members;
    // Iterators are sorted instead of copies of the members, so large values are not duplicated
    // just to order keys.
    members.reserve(value.size());
    for (auto it = value.cbegin(); it != value.cend(); ++it) members.push_back(it);
    std::sort(members.begin(), members.end(),
              [](const Json::const_iterator& a, const Json::const_iterator& b) { return a.key() < b.key(); });
    for (const auto& it : members) member(it.key(), it.value());
  } else {
    for (auto it = value.cbegin(); it != value.cend(); ++it) member(it.key(), it.value());
  }
  // The closing brace goes on its own line at the parent's indent level.
  if (indented) append_newline_indent(out, format, level);
  out.push_back('}');
}

void append_array(std::string& out, const Json& value, const JsonFormat& format, int level) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  const bool indented = format.indent >= 0;
  // Same separator rule as for objects; arrays and objects differ only in keys and brackets.
  const std::string_view item_separator = indented ? std::string_view(",") : format.item_separator;
  out.push_back('[');
  bool first = true;
  for (const Json& item : value) {
    if (!first) out += item_separator;
    first = false;
    if (indented) append_newline_indent(out, format, level + 1);
    append_value(out, item, format, level + 1);
  }
  if (indented) append_newline_indent(out, format, level);
  out.push_back(']');
}

void append_value(std::string& out, const Json& value, const JsonFormat& format, int level) {
  switch (value.type()) {
    case Json::value_t::object: append_object(out, value, format, level); break;
    case Json::value_t::array: append_array(out, value, format, level); break;
    case Json::value_t::string:
      append_escaped_string(out, value.get_ref<const std::string&>(), format.escape_non_ascii);
      break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_double(out, value.get<double>()); break;
    case Json::value_t::binary:  // never produced by parsing; no JSON form
    case Json::value_t::discarded:
    case Json::value_t::null: out += "null"; break;
  }
}

// Field order is item separator, key separator, indent, escape_non_ascii, sort_keys; an indent of
// -1 means no line breaks. Plain output escapes non-ASCII and canonical output sorts keys.
constexpr JsonFormat COMPACT_FORMAT{",", ":", -1, false, false};
constexpr JsonFormat PLAIN_FORMAT{", ", ": ", -1, true, false};
constexpr JsonFormat CANONICAL_FORMAT{",", ":", -1, false, true};

std::string serialise(const Json& value, const JsonFormat& format) {
  std::string out;
  append_json(out, value, format);
  return out;
}

// Builds the parsed value from the parser's events. Members are appended to
// the insertion-ordered object directly; a repeated key keeps its first place
// and takes the last value. Small objects find a repeated key by a linear scan;
// objects that grow large get a hash index, so that parsing stays linear in the
// text however many keys one object has. (Building through operator[] scans the
// whole object for every new key, which is quadratic.)
class OrderedDocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Each SAX handler returns false to stop parsing; add always returns an address, so value events
  // never stop it.
  bool null() { return add(Json()) != nullptr; }
  bool boolean(bool value) { return add(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return add(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)) != nullptr; }
  bool string(string_t& value) { return add(Json(std::move(value))) != nullptr; }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    // The key is held per frame, so a nested object's keys never overwrite the one its parent is
    // waiting to use.
    frames_.back().pending_key = std::move(key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    error_position_ = position;
    // Returning false makes sax_parse return false; the message and byte position are kept for
    // parse_json_strict's error text.
    return false;
  }

  Json& result() { return root_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  // Objects below this many members are searched linearly; at this size the hash index is built.
  static constexpr size_t INDEX_FROM_SIZE = 32;

  struct Frame {
    Json* container;
    std::string pending_key;
    std::unordered_map<std::string, size_t> index;  // key -> position, once the object is large
  };

  bool open(Json&& container) {
    // Checked before the new container is added, so at most MAX_JSON_NESTING containers are open
    // at once and the next one stops the parse.
    if (frames_.size() >= static_cast<size_t>(MAX_JSON_NESTING)) {
      too_deep_ = true;
      return false;
    }
    Json* placed = add(std::move(container));
    frames_.push_back(Frame{placed, {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // Places `value` in the open container (or as the root) and returns where it
  // now lives. That address stays valid while the value is open: its parent
  // only grows after the value is closed.
  Json* add(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.container->is_array()) {
      auto& array = frame.container->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // The object's member vector itself (ordered_map's operator[] takes keys).
    auto& object = static_cast<Json::object_t::Container&>(frame.container->get_ref<Json::object_t&>());
    // Linear search only while no index exists, so an object that once got an index keeps using
    // it.
    if (frame.index.empty() && object.size() < INDEX_FROM_SIZE) {
      for (auto& member : object) {
        if (member.first == frame.pending_key) {
          member.second = std::move(value);
          return &member.second;
        }
      }
    } else {
      if (frame.index.empty()) {
        // Built once, when an object first reaches 32 members and a 33rd key arrives, from all
        // existing members; later keys are added to it one at a time.
        for (size_t i = 0; i < object.size(); ++i) frame.index.emplace(object[i].first, i);
      }
      const auto found = frame.index.find(frame.pending_key);
      if (found != frame.index.end()) {
        // A repeated key keeps its first position and takes the new value, so {"a":1,"b":2,"a":3}
        // becomes {"a":3,"b":2}.
        object[found->second].second = std::move(value);
        return &object[found->second].second;
      }
      // Recorded before the key is moved into the object on the next line.
      frame.index.emplace(frame.pending_key, object.size());
    }
    object.emplace_back(std::move(frame.pending_key), std::move(value));
    return &object.back().second;
  }

  Json root_;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  std::string error_;
  std::size_t error_position_ = 0;
};

// The part of nlohmann's message after its "[json.exception...] parse error at
// line L, column C: " prefix.
std::string parse_error_reason(const std::string& what) {
  const size_t column = what.find("column ");
  if (column != std::string::npos) {
    const size_t colon = what.find(": ", column);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  const size_t bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

void append_json(std::string& out, const Json& value, const JsonFormat& format) {
  append_value(out, value, format, 0);
}

std::string json_compact(const Json& value) { return serialise(value, COMPACT_FORMAT); }

std::string json_plain(const Json& value) { return serialise(value, PLAIN_FORMAT); }

std::string json_indented(const Json& value, int indent, bool escape_non_ascii) {
  // A negative indent is clamped to 0, which still breaks lines but indents nothing.
  return serialise(value, JsonFormat{",", ": ", std::max(indent, 0), escape_non_ascii, false});
}

std::string canonical_json_text(const Json& value) { return serialise(value, CANONICAL_FORMAT); }

std::string format_json_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific layout: "-d.ddde+XX".
  char buf[64];
  // Scientific form gives the shortest digits that read back to the same double, for example
  // 1234.5 as 1.2345e+03.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, so it is dropped first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int digit_count = static_cast<int>(digits.size());
  // Exponents from -4 to 15 print in plain decimal: 1.2345e+03 has digits 12345 and point 4,
  // giving 1234.5; 1e+02 gives 100.0; 1.2e-04 gives 0.00012; 0.0 gives 0.0.
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (point < digit_count) {
      out.append(digits, 0, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(point));
    } else {
      out += digits;
      out.append(static_cast<size_t>(point - digit_count), '0');
      out += ".0";
    }
  } else {
    // Larger or smaller magnitudes stay scientific with at least two exponent digits: 1e16 gives
    // 1e+16 and 1.5e-7 gives 1.5e-07.
    out.push_back(digits[0]);
    if (digit_count > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  }
  return out;
}

std::string json_value_text(const Json& value) {
  switch (value.type()) {
    // Strings come back without quotes, null as an empty text, and other values as compact JSON
    // such as true or [1,2].
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    case Json::value_t::number_float: return format_json_double(value.get<double>());
    default: return json_compact(value);
  }
}

std::string kvt_text_form(const Json& value) {
  if (value.is_string()) return trim(value.get_ref<const std::string&>());
  return trim(json_value_text(value));
}

Json kvt_json_clone(const Json& value) {
  // A discarded value becomes null so the copy is an ordinary JSON value.
  if (value.is_discarded()) return Json();
  return Json(value);
}

bool json_is_empty_like(const Json& value) {
  // A value counts as empty when it is null, false, zero, an empty string or an empty container;
  // binary values never do.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return true;
    case Json::value_t::boolean: return !value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return value.get<double>() == 0.0;
    // nlohmann's empty() is false for every string, so texts are asked for their length.
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    case Json::value_t::binary: return false;
  }
  return false;
}

const Json& json_member(const Json& object, std::string_view key) {
  // A function-local static lets callers always receive a reference, even for a missing key or a
  // non-object.
  static const Json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<long long> json_read_integer(const Json& value) {
  switch (value.type()) {
    // Booleans count as 1 and 0.
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const std::uint64_t v = value.get<std::uint64_t>();
      constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
      // Unsigned values above the largest long long saturate instead of wrapping negative.
      return v > max ? std::numeric_limits<long long>::max() : static_cast<long long>(v);
    }
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      if (!std::isfinite(v)) return std::nullopt;
      // 2^63 is exactly representable; anything at or beyond it saturates.
      if (v >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
      if (v <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
      // Truncates toward zero, so -2.7 gives -2 and 2.9 gives 2.
      return static_cast<long long>(std::trunc(v));
    }
    case Json::value_t::string: return parse_whole_number_saturating(value.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

Json parse_json_strict(std::string_view text) {
  OrderedDocumentBuilder builder;
  bool parsed = false;
  try {
    // The builder is handed over as the SAX handler; exceptions from the parser are reported with
    // the same Invalid JSON prefix.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw JsonParseError(std::string("Invalid JSON: ") + parse_error_reason(e.what()));
  }
  if (parsed) return std::move(builder.result());
  if (builder.too_deep()) {
    throw JsonParseError("Invalid JSON: nested deeper than " + std::to_string(MAX_JSON_NESTING) + " levels");
  }
  // Line and column of the byte where the parser stopped (1-based).
  const size_t stop = std::min(builder.error_position() > 0 ? builder.error_position() - 1 : 0, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw JsonParseError("Invalid JSON at line " + std::to_string(line) + ", column " +
                       std::to_string(stop - line_start + 1) + ": " + parse_error_reason(builder.error()));
}

}  // namespace kvt
