// Stored results of formula cells in a BIFF8 workbook stream.
//
// FreeXL does not report formula cells, so a roster whose names or ages are
// formulas would lose them; the stored result of each formula of the first sheet
// is read here from the FORMULA and STRING records: numbers in decimal, text as
// written, booleans as TRUE/FALSE, errors as their code. Only BIFF8 (the format of
// every spreadsheet program since 1997) is read; other versions give no results.
// Pure function over the stream bytes, thread-safe; damaged records are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kvt {

// (row, column) from 0 -> cell text.
using FormulaResults = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;

FormulaResults first_sheet_formula_results(std::string_view workbook_stream);

}  // namespace kvt
