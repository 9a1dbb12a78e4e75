// Rows of cell text read from a roster spreadsheet, and the collector that builds
// them under the import limits.
//
// Every cell is cleaned as it arrives (byte-order marks removed, white space
// trimmed, malformed UTF-8 repaired). A row keeps its cells up to its last non-empty
// one: empty cells after it never change how a row converts, and dropping them keeps
// a sheet padded out to its last column from costing memory. Blank rows are dropped,
// as the conversion skips them anyway. A collector is used by one reader on one
// thread; it fails by returning false with a message in `error()`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

using CellRow = std::vector<std::string>;

// Rows of a sheet, or the reason they could not be read.
struct SheetRows {
  bool ok = true;
  std::vector<CellRow> rows;
  std::string error;

  static SheetRows failure(std::string message) {
    SheetRows result;
    result.ok = false;
    result.error = std::move(message);
    return result;
  }
};

class RowCollector final {
 public:
  RowCollector() = default;
  RowCollector(const RowCollector&) = delete;
  RowCollector& operator=(const RowCollector&) = delete;

  // Starts a new row (the previous one is finished first).
  void start_row();

  // Sets the cell at `column` (from 0) of the current row to the cleaned `raw` text.
  // A later value for the same column replaces the earlier one. False when the
  // import would exceed its cell limit.
  bool set_cell(std::size_t column, std::string_view raw);

  // Finishes the current row: kept when it has a non-empty cell. False when the
  // import would exceed its row limit.
  bool finish_row();

  const std::string& error() const { return _error; }

  // Finishes the current row and hands over the rows (or the failure).
  SheetRows take();

 private:
  bool fail(std::string message);

  std::vector<CellRow> _rows;
  CellRow _current;
  bool _in_row = false;
  std::size_t _cells = 0;  // cell slots held by finished rows
  std::string _error;
};

}  // namespace kvt
