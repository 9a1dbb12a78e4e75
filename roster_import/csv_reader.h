// Comma-separated roster files.
//
// Bytes are decoded (text_decoding.h), then split by the usual CSV rules: comma
// separator; a field may be enclosed in double quotes, inside which commas and line
// breaks are data and a doubled quote stands for one quote; a quote inside an
// unquoted field is an ordinary character; characters after a closing quote are
// kept; a quoted field left open at the end of the file runs to the end. Lines end in
// CR LF, LF or CR alone. Pure function, thread-safe; fails only on the import limits
// (and, when asked, on NUL characters, which mark a binary file).
#pragma once

#include <string_view>

#include "roster_import/sheet_rows.h"

namespace kvt {

struct CsvOptions {
  // Refuse text holding NUL characters: used when bytes under another name are read
  // as CSV, so that a binary workbook is not taken for a list of garbage rows.
  bool refuse_nul = false;
};

// Splits decoded UTF-8 text into rows of cleaned cells.
SheetRows read_csv_text(std::string_view text, const CsvOptions& options = {});

// Decodes and splits a CSV file ("Could not decode CSV file." if no decoding fits).
SheetRows _parse_csv_bytes(std::string_view bytes, const CsvOptions& options = {});

}  // namespace kvt
