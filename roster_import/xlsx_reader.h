// Office Open XML workbooks (.xlsx), read-only.
//
// Reads the sheet that was active when the workbook was saved (the workbook view's
// active tab, not necessarily the first sheet), every row in order, each cell as
// text: shared and inline strings as written, the stored result of a formula rather
// than the formula, numbers in decimal ("72", "72.5"), booleans as TRUE/FALSE, errors
// as their code, and a number whose format is a date or time as the date followed
// by a time of day ("2010-05-03 00:00:00"; a time alone for a fraction of a day).
//
// The workbook is untrusted: each zip part is decompressed to at most
// MAX_XLSX_PART_BYTES, the XML tree of a part is estimated before it is built and
// refused above MAX_XML_TREE_BYTES, columns stop at MAX_SHEET_COLUMNS and the row
// collector enforces the row and cell limits. Every failure (not a zip, missing or
// broken part, shared string out of range, a limit) is a message; nothing throws.
// Pure function, thread-safe.
#pragma once

#include <string_view>

#include "roster_import/sheet_rows.h"

namespace kvt {

SheetRows _parse_xlsx_bytes(std::string_view bytes);

}  // namespace kvt
