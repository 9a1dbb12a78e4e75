/*
 * Collects rows cell by cell for the readers, trimming trailing empty cells, dropping blank rows
 * and counting cell slots against the limits. Once any call fails, the first message is kept and
 * every later set_cell or finish_row returns false, so a reader can stop at its next check. take()
 * turns that state into the final result.
 */
#include "roster_import/sheet_rows.h"

#include "roster_import/limits.h"
#include "roster_import/value_text.h"

namespace kvt {

bool RowCollector::fail(std::string message) {
  // Keeps the first failure message, so later failures never hide what stopped the import.
  if (_error.empty()) _error = std::move(message);
  return false;
}

void RowCollector::start_row() {
  if (_in_row) finish_row();
  _current.clear();
  _in_row = true;
}

bool RowCollector::set_cell(std::size_t column, std::string_view raw) {
  if (!_error.empty()) return false;
  if (!_in_row) start_row();
  std::string cell = clean_cell_text(raw);
  // An empty cell never grows the row; it only clears a slot that is already there, which keeps
  // trailing blanks free of cost.
  if (cell.empty()) {
    if (column < _current.size()) _current[column].clear();
    return true;
  }
  if (column >= _current.size()) {
    // The first test keeps _cells + column + 1 from wrapping for huge columns. Example: with
    // 1,999,990 slots held, column 9 fits exactly and column 10 fails.
    if (column >= MAX_IMPORT_CELLS || _cells + column + 1 > MAX_IMPORT_CELLS) {
      return fail("The file has too many cells to import (at most " + std::to_string(MAX_IMPORT_CELLS) +
                  ").");
    }
    _current.resize(column + 1);
  }
  _current[column] = std::move(cell);
  return true;
}

bool RowCollector::finish_row() {
  if (!_in_row) return _error.empty();
  _in_row = false;
  if (!_error.empty()) return false;
  while (!_current.empty() && _current.back().empty()) _current.pop_back();
  // A row whose cells were all empty or cleared is dropped here and does not count toward the row
  // limit.
  if (_current.empty()) return true;
  if (_rows.size() >= MAX_IMPORT_ROWS) {
    return fail("The file has too many rows to import (at most " + std::to_string(MAX_IMPORT_ROWS) + ").");
  }
  _cells += _current.size();
  _rows.push_back(std::move(_current));
  // Leaves _current empty and usable after the move.
  _current = CellRow();
  return true;
}

SheetRows RowCollector::take() {
  finish_row();
  if (!_error.empty()) return SheetRows::failure(_error);
  SheetRows result;
  result.rows = std::move(_rows);
  _rows.clear();
  return result;
}

}  // namespace kvt
