/*
 * Splits comma-separated text into rows with a character-by-character state machine and hands each
 * finished field to a RowCollector, which cleans cells, drops blank rows and enforces the import
 * limits. The byte entry point decodes the file first and then reuses the text splitter. A
 * collector failure stops the scan at once, and the collector's take() turns the stored message
 * into the failed result.
 */
#include "roster_import/csv_reader.h"

#include <string>

#include "roster_import/text_decoding.h"

namespace kvt {

SheetRows read_csv_text(std::string_view text, const CsvOptions& options) {
  if (options.refuse_nul && text.find('\0') != std::string_view::npos) {
    return SheetRows::failure("The file holds NUL characters and is not comma-separated text.");
  }
  // start_field means nothing of the field is read yet, in_field is unquoted text, in_quoted is
  // inside quotes, and quote_in_quoted means a quote was seen inside quotes; that quote is either
  // the close or the first half of a doubled quote.
  enum class State { start_field, in_field, in_quoted, quote_in_quoted };
  RowCollector rows;
  State state = State::start_field;
  std::string field;
  std::size_t column = 0;
  bool row_open = false;  // something of the current row has been read

  const auto end_field = [&]() {
    const bool ok = rows.set_cell(column, field);
    field.clear();
    ++column;
    return ok;
  };
  // It also resets the state, so a row that ends right after a closing quote lets the next line
  // start clean.
  const auto end_row = [&]() {
    bool ok = end_field();
    ok = rows.finish_row() && ok;
    column = 0;
    row_open = false;
    state = State::start_field;
    return ok;
  };

  rows.start_row();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool line_end = c == '\n' || c == '\r';
    if (line_end && state != State::in_quoted) {
      // A line that read nothing, such as a blank line, ends no row. row_open also catches a line
      // holding only "", whose field and column count are both still empty.
      if (row_open || column > 0 || !field.empty()) {
        if (!end_row()) return rows.take();
      }
      // CR LF counts as one line end, so it never yields an extra blank row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.start_row();
      continue;
    }
    row_open = true;
    switch (state) {
      case State::start_field:
        if (c == '"') {
          state = State::in_quoted;
        } else if (c == ',') {
          if (!end_field()) return rows.take();
        } else {
          field += c;
          state = State::in_field;
        }
        break;
      case State::in_field:
        if (c == ',') {
          if (!end_field()) return rows.take();
          state = State::start_field;
        } else {
          field += c;
        }
        break;
      case State::in_quoted:
        if (c == '"') {
          state = State::quote_in_quoted;
        } else {
          field += c;
        }
        break;
      case State::quote_in_quoted:
        if (c == '"') {
          field += '"';
          state = State::in_quoted;
        } else if (c == ',') {
          if (!end_field()) return rows.take();
          state = State::start_field;
        } else {
          field += c;
          state = State::in_field;
        }
        break;
    }
  }
  // The last line may have no line break. A failure from this end_row is still reported, because
  // take() returns the collector's stored error.
  if (row_open || column > 0 || !field.empty()) end_row();
  return rows.take();
}

SheetRows _parse_csv_bytes(std::string_view bytes, const CsvOptions& options) {
  auto decoded = decode_csv_bytes(bytes);
  if (!decoded) return SheetRows::failure("Could not decode CSV file.");
  return read_csv_text(decoded->text, options);
}

}  // namespace kvt
