/*
 * Reads the stored results of the first sheet's formula cells from a BIFF8 workbook stream.
 * record_at splits the stream into records, each a type, a 16-bit length and a body. The globals
 * are scanned up to the first BOUNDSHEET, whose offset leads to the sheet's BOF, and each FORMULA
 * record on that sheet then yields text for its cell. A text result sits in the STRING record
 * after its FORMULA, so the cell is remembered until that record arrives. A record that runs past
 * the stream ends the walk, returning what was gathered so far.
 */
#include "roster_import/biff_formulas.h"

#include <cstring>
#include <vector>

#include "roster_import/limits.h"
#include "roster_import/value_text.h"
#include "util/text.h"
#include "roster_import/little_endian.h"

namespace kvt {

namespace {

constexpr std::uint16_t RECORD_BOF = 0x0809;
constexpr std::uint16_t RECORD_EOF = 0x000A;
constexpr std::uint16_t RECORD_BOUNDSHEET = 0x0085;
constexpr std::uint16_t RECORD_FORMULA = 0x0006;
constexpr std::uint16_t RECORD_STRING = 0x0207;
constexpr std::uint16_t RECORD_CONTINUE = 0x003C;
constexpr std::uint16_t BIFF8_VERSION = 0x0600;

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
  std::size_t next = 0;  // offset of the following record
};

// Fails when the 4-byte header or the declared body runs past the stream; e.g. a record at 10 with
// length 20 needs 34 bytes and sets next to 34.
bool record_at(std::string_view stream, std::size_t at, Record& record) {
  if (at + 4 > stream.size()) return false;
  record.type = u16_at(stream, at);
  const std::size_t length = u16_at(stream, at + 2);
  if (at + 4 + length > stream.size()) return false;
  record.body = stream.substr(at + 4, length);
  record.next = at + 4 + length;
  return true;
}

// The text of a STRING record and its CONTINUE records: a character count, then runs
// of characters each led by a flag byte (bit 0: two bytes per character).
std::string string_record_text(std::string_view stream, const Record& first) {
  // The loop ends once count units are read, when an exhausted run is not followed by a non-empty
  // CONTINUE, or when a run ends mid-character; whatever was read by then is converted. Each
  // CONTINUE starts a new run with its own flag byte.
  const std::size_t count = u16_at(first.body, 0);
  std::vector<std::uint16_t> units;
  std::string_view run = first.body.substr(std::min<std::size_t>(2, first.body.size()));
  std::size_t next = first.next;
  while (units.size() < count) {
    if (run.empty()) {
      Record more;
      if (!record_at(stream, next, more) || more.type != RECORD_CONTINUE || more.body.empty()) break;
      run = more.body;
      next = more.next;
    }
    const bool wide = (static_cast<unsigned char>(run[0]) & 1) != 0;
    run.remove_prefix(1);
    while (units.size() < count && run.size() >= (wide ? 2u : 1u)) {
      units.push_back(wide ? u16_at(run, 0) : static_cast<unsigned char>(run[0]));
      run.remove_prefix(wide ? 2 : 1);
    }
    if (units.size() < count && !run.empty()) break;  // a truncated character
  }
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    // A high surrogate followed by a low one combines into one code point, e.g. D83D then DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate of either kind becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(text, cp);
  }
  return text;
}

std::string error_code_text(unsigned char code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
  }
}

std::string number_text(double value) {
  // Whole values inside ±1e15 print as integers, e.g. 42.0 gives "42"; fractions and larger
  // magnitudes go to real_number_text.
  if (value == static_cast<double>(static_cast<long long>(value)) && value > -1e15 && value < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return real_number_text(value);
}

}  // namespace

FormulaResults first_sheet_formula_results(std::string_view stream) {
  FormulaResults results;
  Record record;
  if (!record_at(stream, 0, record) || record.type != RECORD_BOF || u16_at(record.body, 0) != BIFF8_VERSION) {
    return results;
  }
  // The workbook globals name each sheet with the offset of its own BOF record.
  std::size_t sheet_offset = 0;
  for (std::size_t at = record.next; record_at(stream, at, record) && record.type != RECORD_EOF; at = record.next) {
    if (record.type == RECORD_BOUNDSHEET && record.body.size() >= 4) {
      sheet_offset = u32_at(record.body, 0);
      break;
    }
  }
  // A stream without a BOUNDSHEET before the globals' EOF, or whose offset does not land on a BOF,
  // gives no results.
  if (sheet_offset == 0 || !record_at(stream, sheet_offset, record) || record.type != RECORD_BOF) return results;

  bool awaiting_string = false;
  std::pair<std::uint32_t, std::uint32_t> string_cell;
  for (std::size_t at = record.next; record_at(stream, at, record) && record.type != RECORD_EOF; at = record.next) {
    // The map holds at most MAX_IMPORT_CELLS cells; the walk stops once it is full.
    if (results.size() >= MAX_IMPORT_CELLS) break;
    if (record.type == RECORD_FORMULA && record.body.size() >= 14) {
      // Each FORMULA drops any earlier pending text cell, so a STRING is credited only to the
      // latest formula that asked for text, even with other records between them.
      awaiting_string = false;
      const std::pair<std::uint32_t, std::uint32_t> cell{u16_at(record.body, 0), u16_at(record.body, 2)};
      const std::string_view value = record.body.substr(6, 8);
      // 0xFFFF in the last two bytes of the 8-byte result marks a non-number whose kind is in the
      // first byte; otherwise the eight bytes are copied out as a double.
      if (u16_at(value, 6) != 0xFFFF) {
        double number = 0;
        std::memcpy(&number, value.data(), sizeof number);
        results[cell] = number_text(number);
        continue;
      }
      switch (static_cast<unsigned char>(value[0])) {
        case 0:  // text: the STRING record that follows
          awaiting_string = true;
          string_cell = cell;
          break;
        case 1: results[cell] = value[2] != 0 ? "TRUE" : "FALSE"; break;
        case 2: results[cell] = error_code_text(static_cast<unsigned char>(value[2])); break;
        // Result kinds other than text, boolean and error leave the cell with empty text.
        default: results[cell] = ""; break;
      }
    } else if (record.type == RECORD_STRING && awaiting_string) {
      awaiting_string = false;
      results[string_cell] = string_record_text(stream, record);
    }
  }
  return results;
}

}  // namespace kvt
