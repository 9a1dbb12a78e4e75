#include "roster_import/xls_reader.h"

#include <freexl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "roster_import/biff_formulas.h"
#include "roster_import/compound_file.h"
#include "roster_import/limits.h"
#include "roster_import/value_text.h"

namespace kvt {

namespace {

// A private temporary copy of the bytes, removed when the object goes.
class TemporaryCopy final {
 public:
  explicit TemporaryCopy(std::string_view bytes) {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "kvt-roster-XXXXXX.xls").string();
    const int fd = mkstemps(pattern.data(), 4);  // mode 0600
    if (fd < 0) return;
    _path = pattern;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    _ok = written == bytes.size();
    ::close(fd);
  }
  ~TemporaryCopy() {
    if (!_path.empty()) std::remove(_path.c_str());
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  bool ok() const { return _ok; }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
  bool _ok = false;
};

class FreeXlHandle final {
 public:
  FreeXlHandle() = default;
  ~FreeXlHandle() {
    if (handle != nullptr) freexl_close(handle);
  }
  FreeXlHandle(const FreeXlHandle&) = delete;
  FreeXlHandle& operator=(const FreeXlHandle&) = delete;
  const void* handle = nullptr;
};

std::string freexl_error_text(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory";
    case FREEXL_INVALID_CFBF_HEADER: return "not a compound document";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "truncated or damaged compound document";
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "damaged compound document";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no Excel workbook inside";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "damaged shared string table";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "the workbook has no sheet";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "text in an unsupported character set";
    case FREEXL_ILLEGAL_CELL_ROW_COL:
    case FREEXL_ILLEGAL_RK_VALUE: return "damaged cell values";
    case FREEXL_CRAFTED_FILE: return "the file is damaged or crafted";
    default: return "FreeXL error " + std::to_string(code);
  }
}

std::string double_cell_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return real_number_text(value);
}

std::string cell_text(const FreeXL_CellValue& cell) {
  switch (cell.type) {
    case FREEXL_CELL_INT: return std::to_string(cell.value.int_value);
    case FREEXL_CELL_DOUBLE: return double_cell_text(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_TIME:
    case FREEXL_CELL_DATETIME: return cell.value.text_value != nullptr ? cell.value.text_value : "";
    case FREEXL_CELL_DATE:
      // A date cell reads like the other workbook readers give it: date and time of day.
      return cell.value.text_value != nullptr ? std::string(cell.value.text_value) + " 00:00:00" : "";
    default: return "";
  }
}

}  // namespace

XlsRows _parse_xls_bytes(std::string_view bytes) {
  XlsRows result;
  // Inspect the container first: FreeXL would allocate a sheet's declared cells at once.
  const WorkbookStreams streams = read_workbook_streams(bytes);
  if (!streams.ok) {
    result.sheet = SheetRows::failure(streams.error);
    return result;
  }
  for (const std::string& stream : streams.streams) {
    if (largest_declared_sheet_cells(stream) > MAX_XLS_SHEET_CELLS) {
      result.workbook_opened = true;
      result.sheet = SheetRows::failure("The workbook declares a sheet too large to import.");
      return result;
    }
  }
  TemporaryCopy copy(bytes);
  if (!copy.ok()) {
    result.sheet = SheetRows::failure("could not stage the workbook for reading");
    return result;
  }
  FreeXlHandle xls;
  if (int code = freexl_open(copy.path().c_str(), &xls.handle); code != FREEXL_OK) {
    result.sheet = SheetRows::failure(freexl_error_text(code));
    return result;
  }
  result.workbook_opened = true;
  unsigned int password = 0;
  if (freexl_get_info(xls.handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password != FREEXL_BIFF_PLAIN) {
    result.sheet = SheetRows::failure("The workbook is password protected.");
    return result;
  }
  if (int code = freexl_select_active_worksheet(xls.handle, 0); code != FREEXL_OK) {
    result.sheet = SheetRows::failure(freexl_error_text(code));
    return result;
  }
  unsigned int row_count = 0;
  unsigned short column_count = 0;
  if (int code = freexl_worksheet_dimensions(xls.handle, &row_count, &column_count); code != FREEXL_OK) {
    result.sheet = SheetRows::failure(freexl_error_text(code));
    return result;
  }
  if (row_count > MAX_XLS_ROWS || column_count > MAX_SHEET_COLUMNS ||
      static_cast<std::size_t>(row_count) * column_count > MAX_XLS_SHEET_CELLS) {
    result.sheet = SheetRows::failure("The workbook's first sheet is too large to import.");
    return result;
  }
  // FreeXL leaves formula cells empty; their stored results come from the records.
  const FormulaResults formulas = first_sheet_formula_results(streams.streams.front());
  RowCollector rows;
  for (unsigned int row = 0; row < row_count; ++row) {
    rows.start_row();
    for (unsigned short column = 0; column < column_count; ++column) {
      FreeXL_CellValue cell;
      if (freexl_get_cell_value(xls.handle, row, column, &cell) != FREEXL_OK) continue;
      std::string text = cell_text(cell);
      if (cell.type == FREEXL_CELL_NULL) {
        if (auto formula = formulas.find({row, column}); formula != formulas.end()) text = formula->second;
      }
      if (!rows.set_cell(column, text)) return {rows.take(), true};
    }
    if (!rows.finish_row()) return {rows.take(), true};
  }
  result.sheet = rows.take();
  return result;
}

}  // namespace kvt
