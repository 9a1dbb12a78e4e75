/*
 * Reads the first sheet of a legacy .xls workbook as rows of text. _parse_xls_bytes first inspects
 * the compound document streams and refuses any stream that declares a sheet over
 * MAX_XLS_SHEET_CELLS. Only then does it hand read_with_freexl to read_in_child_process, which
 * runs it in a forked child. The child copies the bytes to a temporary file, opens it with FreeXL,
 * checks the password and the sheet dimensions, turns each cell into text, and fills empty cells
 * from the stored formula results. It sends the outcome back over a pipe, encoded by encode_rows
 * and decoded by decode_rows under a deadline; a failed, slow or malformed answer becomes one
 * fixed failure.
 */
#include "roster_import/xls_reader.h"

#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "roster_import/biff_formulas.h"
#include "roster_import/compound_file.h"
#include "roster_import/limits.h"
#include "roster_import/value_text.h"

// Present only in sanitizer builds (the fuzzing run): lets the child drop the
// fuzzer's crash callback, so a crash contained in the child is reported by its
// exit status alone instead of being taken for a crash of the whole run.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace kvt {

namespace {

// A private temporary copy of the bytes, removed when the object goes.
class TemporaryCopy final {
 public:
  // mkstemps replaces the six X characters and keeps the 4-character suffix, so the file still
  // ends in ".xls". The error code makes the temp-directory lookup report failure instead of
  // throwing.
  explicit TemporaryCopy(std::string_view bytes) {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "kvt-roster-XXXXXX.xls").string();
    const int fd = mkstemps(pattern.data(), 4);  // mode 0600
    // On failure _path stays empty, so ok() is false and the destructor removes nothing.
    if (fd < 0) return;
    // _path is set before any byte is written, so a partly written file is still removed by the
    // destructor.
    _path = pattern;
    std::size_t written = 0;
    // write may take fewer bytes than asked; the loop resumes at the offset, and an error or a
    // zero-byte write stops it with _ok false.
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

// Owns the handle that freexl_open fills in and closes it on every return path of
// read_with_freexl.
class FreeXlHandle final {
 public:
  FreeXlHandle() = default;
  ~FreeXlHandle() {
    if (handle != nullptr) freexl_close(handle);
  }
  FreeXlHandle(const FreeXlHandle&) = delete;
  FreeXlHandle& operator=(const FreeXlHandle&) = delete;
  // Public so freexl_open can write it through &xls.handle.
  const void* handle = nullptr;
};

// Gives short reader-facing reasons; codes it does not list keep their number, so code 42 reads
// "FreeXL error 42".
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

// A whole value below 1e15 in magnitude prints as an integer: 72.0 gives "72", while 95.5 and any
// non-finite value go through real_number_text. The bound keeps the cast to long long well within
// range.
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
    // FREEXL_CELL_NULL lands here as empty text, which is what lets read_with_freexl replace it
    // with a stored formula result.
    default: return "";
  }
}

// Reads the first sheet through FreeXL. Runs in the child process only.
XlsRows read_with_freexl(std::string_view bytes, const WorkbookStreams& streams) {
  // workbook_opened stays false until freexl_open succeeds, so bytes that are not a workbook at
  // all are told apart from a damaged one.
  XlsRows result;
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
  // Every failure from here on reports the workbook as opened.
  result.workbook_opened = true;
  unsigned int password = 0;
  // If the info query itself fails, the workbook is read as if unprotected.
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
  // The product is taken in size_t, so 65536 rows by 256 columns is 16777216 and cannot wrap. Any
  // one of the three limits refuses the sheet before any cell is read.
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
      // A cell FreeXL cannot read is skipped and its column is left unset in this row.
      if (freexl_get_cell_value(xls.handle, row, column, &cell) != FREEXL_OK) continue;
      std::string text = cell_text(cell);
      if (cell.type == FREEXL_CELL_NULL) {
        // Formula results are keyed by row and column, and they are used only where FreeXL
        // reported no value.
        if (auto formula = formulas.find({row, column}); formula != formulas.end()) text = formula->second;
      }
      // set_cell returns false when the collector hits an import limit; the collector's rows are
      // returned at once, marked as an opened workbook.
      if (!rows.set_cell(column, text)) return {rows.take(), true};
    }
    if (!rows.finish_row()) return {rows.take(), true};
  }
  result.sheet = rows.take();
  return result;
}

// The child's answer travels over a pipe as length-prefixed fields.
void put_u32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// Layout: an opened flag byte, an ok flag byte, a u32 length and the error text, a u32 row count,
// then for each row a u32 cell count and for each cell a u32 length and its bytes. One row holding
// "72" with no error takes 2+4+4+4+4+2 = 20 bytes.
std::string encode_rows(const XlsRows& rows) {
  std::string out;
  out.push_back(rows.workbook_opened ? 1 : 0);
  out.push_back(rows.sheet.ok ? 1 : 0);
  put_u32(out, static_cast<std::uint32_t>(rows.sheet.error.size()));
  out += rows.sheet.error;
  put_u32(out, static_cast<std::uint32_t>(rows.sheet.rows.size()));
  for (const CellRow& row : rows.sheet.rows) {
    put_u32(out, static_cast<std::uint32_t>(row.size()));
    for (const std::string& cell : row) {
      put_u32(out, static_cast<std::uint32_t>(cell.size()));
      out += cell;
    }
  }
  return out;
}

// Every length is checked against the bytes left, so a truncated or inflated answer gives no value
// rather than reading past the input.
std::optional<XlsRows> decode_rows(std::string_view in) {
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<std::string_view> {
    // Comparing the remaining length avoids computing at + n, which could overflow for a huge
    // declared size; at never exceeds in.size().
    if (in.size() - at < n) return std::nullopt;
    std::string_view part = in.substr(at, n);
    at += n;
    return part;
  };
  auto take_u32 = [&]() -> std::optional<std::uint32_t> {
    auto part = take(4);
    if (!part) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, part->data(), 4);
    return value;
  };
  XlsRows rows;
  auto flags = take(2);
  auto error_size = take_u32();
  if (!flags || !error_size) return std::nullopt;
  rows.workbook_opened = (*flags)[0] != 0;
  rows.sheet.ok = (*flags)[1] != 0;
  auto error = take(*error_size);
  auto row_count = take_u32();
  if (!error || !row_count) return std::nullopt;
  rows.sheet.error = std::string(*error);
  for (std::uint32_t r = 0; r < *row_count; ++r) {
    auto cell_count = take_u32();
    if (!cell_count) return std::nullopt;
    CellRow row;
    for (std::uint32_t c = 0; c < *cell_count; ++c) {
      auto size = take_u32();
      auto cell = size ? take(*size) : std::nullopt;
      if (!cell) return std::nullopt;
      row.emplace_back(*cell);
    }
    rows.sheet.rows.push_back(std::move(row));
  }
  // Trailing bytes after the last cell also reject the answer.
  if (at != in.size()) return std::nullopt;
  return rows;
}

// FreeXL reads past its own buffers on some malformed workbooks (found by
// fuzzing). It therefore runs in a short-lived child process: such a file can
// only fail its own import; it can neither crash the server nor copy server
// memory into the roster. A child that crashes, hangs or answers garbage gives
// the same failure as a damaged workbook.
}  // namespace

// The preset failure marks the workbook as opened, so a crash or timeout reads as a damaged
// workbook rather than as bytes to try as CSV.
XlsRows read_in_child_process(const std::function<XlsRows()>& read) {
  XlsRows failed;
  failed.workbook_opened = true;
  failed.sheet = SheetRows::failure(XLS_UNREADABLE_MESSAGE);
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return failed;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return failed;
  }
  if (child == 0) {
    ::close(channel[0]);
    // The weak declaration resolves to null when no sanitizer runtime provides the function.
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
    std::string answer;
    // An exception in the child exits with status 2, which the parent treats like any other
    // failure.
    try {
      answer = encode_rows(read());
    } catch (...) {
      ::_exit(2);
    }
    std::size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = ::write(channel[1], answer.data() + written, answer.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A failed write ends the child with status 3; the parent sees a nonzero status and reports
      // failure.
      if (n <= 0) ::_exit(3);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);  // no exit handlers, no destructors of the parent's objects
  }
  ::close(channel[1]);
  // The parent's write end was closed just before this, so read() returns 0 once the child exits
  // or closes its end.
  std::string answer;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(XLS_CHILD_TIME_LIMIT_SECONDS);
  char chunk[65536];
  while (true) {
    // The remaining time is recomputed on every turn, so interrupted calls and many small reads
    // cannot stretch past the one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{channel[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only end-of-file counts as complete; a read error leaves complete false.
      complete = n == 0;
      break;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  // A child that has not finished is killed, so the waitpid below cannot block on it.
  if (!complete) ::kill(child, SIGKILL);
  int status = 0;
  // The child is always reaped, and EINTR is retried, so no zombie process is left.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Reaching end-of-file is not enough: the child must also have exited normally with status 0, so
  // a crash after partial output still fails.
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed;
  // An answer that does not decode falls back to the preset failure.
  return decode_rows(answer).value_or(failed);
}

namespace {

}  // namespace

// Container errors return with workbook_opened false, telling the caller the bytes may not be an
// .xls file at all.
XlsRows _parse_xls_bytes(std::string_view bytes) {
  XlsRows result;
  // Inspect the container first: FreeXL would allocate a sheet's declared cells at once.
  const WorkbookStreams streams = read_workbook_streams(bytes);
  if (!streams.ok) {
    result.sheet = SheetRows::failure(streams.error);
    return result;
  }
  for (const std::string& stream : streams.streams) {
    // Every stream is checked, not just the first, before FreeXL sees the bytes.
    if (largest_declared_sheet_cells(stream) > MAX_XLS_SHEET_CELLS) {
      result.workbook_opened = true;
      result.sheet = SheetRows::failure("The workbook declares a sheet too large to import.");
      return result;
    }
  }
  // The lambda captures by reference; the forked child has its own copy of this stack, so bytes
  // and streams are still valid there.
  return read_in_child_process([&] { return read_with_freexl(bytes, streams); });
}

}  // namespace kvt
