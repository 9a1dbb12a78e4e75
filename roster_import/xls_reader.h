// Legacy binary Excel workbooks (.xls, BIFF), read through FreeXL.
//
// Reads the first sheet with every cell as text: text as written, whole numbers
// without a fraction ("72"), other numbers in decimal ("95.5"), dates as the date
// followed by a time of day ("2014-03-05 00:00:00"), times as written; empty cells
// are empty text; a formula cell gives its stored result (biff_formulas.h), which
// FreeXL itself does not report. The first row is returned like any other.
//
// FreeXL reads only from a file, so the bytes are written to a private temporary
// file that is removed before returning. The sheet's declared size is checked
// against MAX_XLS_ROWS, MAX_SHEET_COLUMNS and MAX_XLS_SHEET_CELLS before its cells are
// read, and the row collector enforces the import limits. `workbook_opened` tells a
// caller whether the bytes were a readable legacy workbook at all (the importer reads
// other bytes as CSV instead). Thread-safe: each call has its own FreeXL handle.
//
// FreeXL runs in a short-lived child process (fork), bounded by
// XLS_CHILD_TIME_LIMIT_SECONDS, because it reads past its own buffers on some
// malformed workbooks: such a file fails its own import with
// XLS_UNREADABLE_MESSAGE and never touches the server process.
#pragma once

#include <functional>
#include <string_view>

#include "roster_import/sheet_rows.h"

namespace kvt {

struct XlsRows {
  SheetRows sheet;               // rows, or the reason they could not be read
  bool workbook_opened = false;  // FreeXL recognised and opened the workbook
};

// FreeXL reads a workbook in a child process given at most this long.
inline constexpr double XLS_CHILD_TIME_LIMIT_SECONDS = 30.0;
// The failure when FreeXL crashes, hangs or answers nothing usable.
inline constexpr const char* XLS_UNREADABLE_MESSAGE = "The workbook is damaged and could not be read.";

XlsRows _parse_xls_bytes(std::string_view bytes);

// Runs `read` in a forked child process and hands back its rows; a child that
// crashes, exceeds the time limit or answers garbage gives XLS_UNREADABLE_MESSAGE.
XlsRows read_in_child_process(const std::function<XlsRows()>& read);

}  // namespace kvt
