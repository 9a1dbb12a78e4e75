// A minimal reader of the compound document container that wraps legacy Excel
// workbooks, used to inspect an untrusted .xls before FreeXL opens it.
//
// FreeXL allocates every cell of a sheet from the sheet's declared dimensions as it
// opens the file, so a few kilobytes can claim millions of cells; the importer reads
// the workbook stream here first and refuses such a file before FreeXL sees it.
// Chains are followed with loop and bounds checks; every malformed structure is a
// failure with a message. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

struct WorkbookStreams {
  bool ok = false;
  std::string error;
  std::vector<std::string> streams;  // the contents of every "Workbook" or "Book" stream
};

// The workbook streams of a compound document; fails when the bytes are not one or
// it is damaged, or when it holds no workbook stream.
WorkbookStreams read_workbook_streams(std::string_view bytes);

// The largest cell count (last row times last column) that any DIMENSIONS record of a
// BIFF5/BIFF8 workbook stream declares.
std::uint64_t largest_declared_sheet_cells(std::string_view workbook_stream);

}  // namespace kvt
