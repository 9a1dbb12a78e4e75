/*
 * Chooses a reader from the lower-cased file name's ending, checks the size limit, and turns the
 * resulting sheet rows into the roster reply. Rows are converted by _row_to_wrestler, which
 * receives the header map only when the first row was recognised as a header. Files named .xls
 * that the legacy reader cannot open are retried as CSV, with NUL characters refused.
 */
#include "roster_import/roster_file.h"

#include "roster_import/csv_reader.h"
#include "roster_import/header_recognition.h"
#include "roster_import/limits.h"
#include "roster_import/transfer_import.h"
#include "roster_import/wrestler_normalization.h"
#include "roster_import/xls_reader.h"
#include "roster_import/xlsx_reader.h"
#include "util/text.h"

namespace kvt {

Json rows_to_roster_reply(const std::vector<CellRow>& rows) {
  Json wrestlers = Json::array();
  std::size_t invalid_rows = 0;
  bool header_skipped = false;
  std::size_t first_data_row = 0;
  HeaderMap header_map;
  // Only the first row is tested for a header. The readers' rows are already non-blank, so this is
  // the first row with content.
  if (!rows.empty() && _looks_like_header(rows.front())) {
    header_skipped = true;
    header_map = _header_map(rows.front());
    first_data_row = 1;
  }
  for (std::size_t i = first_data_row; i < rows.size(); ++i) {
    // Without a header no map is passed, and each row is converted without column names.
    auto record = _row_to_wrestler(rows[i], header_skipped ? &header_map : nullptr);
    if (record) {
      wrestlers.push_back(std::move(*record));
    } else {
      // A row that yields no record is counted, not reported one by one.
      ++invalid_rows;
    }
  }
  Json reply = Json::object();
  reply["wrestlers"] = std::move(wrestlers);
  reply["invalidRows"] = invalid_rows;
  reply["headerSkipped"] = header_skipped;
  return reply;
}

ImportOutcome parse_import_file(std::string_view filename, std::string_view raw) {
  const std::string name = ascii_lower(filename);
  const auto ends_with = [&name](std::string_view ending) { return std::string_view(name).ends_with(ending); };
  // The type check comes before the size check, so an unsupported name gets its own message
  // whatever its size.
  const bool known = ends_with(".json") || ends_with(".csv") || ends_with(".xlsx") || ends_with(".xls");
  if (!known) return ImportOutcome::failure("Unsupported file type. Use JSON, CSV, XLSX, or XLS.");
  if (raw.size() > MAX_IMPORT_FILE_BYTES) {
    // The message gives the limit in MiB: 64 for the current value.
    return ImportOutcome::failure("The file is larger than " + std::to_string(MAX_IMPORT_FILE_BYTES / (1024 * 1024)) +
                                  " MiB and cannot be imported.");
  }
  // JSON files go to the transfer reader and skip the spreadsheet conversion entirely.
  if (ends_with(".json")) return read_tournament_transfer(raw);

  SheetRows sheet;
  if (ends_with(".csv")) {
    sheet = _parse_csv_bytes(raw);
  } else if (ends_with(".xlsx")) {
    sheet = _parse_xlsx_bytes(raw);
  } else {
    XlsRows xls = _parse_xls_bytes(raw);
    sheet = std::move(xls.sheet);
    // The CSV retry happens only when the bytes were never opened as a workbook. A workbook that
    // opened but failed later keeps its own error.
    if (!sheet.ok && !xls.workbook_opened) {
      // Not a legacy workbook: perhaps comma-separated text saved under an .xls name.
      SheetRows as_csv = _parse_csv_bytes(raw, CsvOptions{.refuse_nul = true});
      if (!as_csv.ok) {
        // The failure message carries the legacy reader's error, not the CSV reader's.
        return ImportOutcome::failure("XLS support needs an XLS reader that can read this file (" + sheet.error +
                                      ").");
      }
      sheet = std::move(as_csv);
    }
  }
  if (!sheet.ok) return ImportOutcome::failure(sheet.error);
  return ImportOutcome::success(rows_to_roster_reply(sheet.rows));
}

}  // namespace kvt
