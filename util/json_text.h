// JSON text for the whole server: the serialised forms, the text form of a value,
// value reading helpers and the strict parser.
//
// One serialiser core writes every form; the forms differ only in separators,
// indentation, key order and whether non-ASCII characters are escaped:
//
//   compact    ","  ":"   keys in document order, non-ASCII kept as UTF-8
//   plain      ", " ": "  keys in document order, non-ASCII as \u escapes
//   indented   N-space indentation, "," ": ", non-ASCII kept or escaped
//   canonical  ","  ":"   keys sorted by code point, non-ASCII kept as UTF-8
//
// Strings are escaped as Python's json module escapes them (\" \\ \n \r \t \b \f,
// other control characters as \u00XX with lower-case hex, "/" never escaped;
// in the escaping forms every character outside printable ASCII as \uXXXX, with
// surrogate pairs above U+FFFF). Numbers: integers exactly; doubles in the
// shortest form that reads back to the same double, laid out as Python's repr
// lays them out (1.0, 0.1, 1e-05, 1e+16, -0.0). A non-finite double (which no
// parsed document can hold) is written as null so that every output is valid
// JSON. Bytes that are not valid UTF-8 (only possible in strings built in code)
// are written as U+FFFD. docs/canonical-json.md fixes the canonical form: its
// bytes are hashed and stored, so it must never change.
//
// All functions are pure and thread-safe. Only parse_json_strict throws
// (JsonParseError); the serialisers never throw except std::bad_alloc.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kvt {

// Layout of one serialisation; the named forms below cover every use.
struct JsonFormat {
  std::string_view item_separator = ",";  // between array items and object members (single-line forms)
  std::string_view key_separator = ":";   // between a key and its value
  int indent = -1;                         // < 0: one line; >= 0: newline and this many spaces per level
  bool escape_non_ascii = false;           // \u escapes for everything outside printable ASCII
  bool sort_keys = false;                  // object keys by code point instead of document order
};

// The serialiser core: appends `value` to `out` in `format`.
void append_json(std::string& out, const Json& value, const JsonFormat& format);

std::string json_compact(const Json& value);
std::string json_plain(const Json& value);
std::string json_indented(const Json& value, int indent, bool escape_non_ascii);

// Sorted keys, compact separators, non-ASCII kept, UTF-8. Input of mat
// revisions and result payload hashes; stable across versions.
std::string canonical_json_text(const Json& value);

// A double as Python's repr writes it: shortest round trip, fixed notation for
// decimal exponents -4 through 15, otherwise d.ddde+XX. Non-finite: "nan", "inf", "-inf".
std::string format_json_double(double value);

// The value as text, untrimmed: a string as it is, null as "", booleans as
// "true"/"false", numbers as the serialisers write them, arrays and objects as
// their compact JSON.
std::string json_value_text(const Json& value);

// The text form that identities are compared in: json_value_text, trimmed of
// surrounding blanks. Null (and an absent key read as null) gives "".
std::string kvt_text_form(const Json& value);

// Detached deep copy of any JSON value (a discarded value copies as null).
Json kvt_json_clone(const Json& value);

// Null, false, zero, or an empty text, array or object.
bool json_is_empty_like(const Json& value);

// The value of `key` when `object` is an object holding it, else null.
const Json& json_member(const Json& object, std::string_view key);

// Reads a value as a whole number the way the director console's data is read:
// integers as they are, booleans as 1/0, finite doubles truncated toward zero,
// text holding a whole decimal number (blanks and a sign allowed) as that number.
// Magnitudes beyond 64 bits saturate. Anything else (null, other text, NaN,
// infinities, arrays, objects) gives no value.
std::optional<long long> json_read_integer(const Json& value);

// Deepest nesting of arrays and objects a parsed document may have. Deeper
// input is refused so that no recursive walk over a document can exhaust the stack.
inline constexpr int MAX_JSON_NESTING = 1000;

// The one error of parse_json_strict; what() is a message for the user,
// e.g. "Invalid JSON at line 1, column 9: unexpected end of input".
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one complete JSON text (UTF-8; a leading byte-order mark is skipped).
// Refuses trailing content, invalid UTF-8, NaN/Infinity literals, control
// characters inside strings and nesting deeper than MAX_JSON_NESTING. Duplicate
// keys keep the first position and the last value. Throws JsonParseError.
Json parse_json_strict(std::string_view text);

}  // namespace kvt
