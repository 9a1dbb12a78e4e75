// Roster import: a file's name and bytes to the records the director console adds.
//
// The file name's ending (any letter case) chooses the reader: ".json" a tournament
// transfer from the weigh-in app (transfer_import.h), ".csv" comma-separated text,
// ".xlsx" an Office Open XML workbook, ".xls" a legacy workbook (a comma-separated
// file saved under an ".xls" name is read as CSV). Spreadsheet rows are converted by
// wrestler_normalization.h after header recognition. Nothing is kept: no file, no
// state. Pure function, safe on any request thread; every failure (including the
// limits of limits.h) is a message in the outcome and no partial result.
#pragma once

#include <string_view>

#include "roster_import/import_outcome.h"
#include "roster_import/sheet_rows.h"

namespace kvt {

ImportOutcome parse_import_file(std::string_view filename, std::string_view raw);

// The spreadsheet reply (wrestlers, invalidRows, headerSkipped) for non-blank rows.
Json rows_to_roster_reply(const std::vector<CellRow>& rows);

}  // namespace kvt
