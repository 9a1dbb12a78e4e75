// Limits that keep an import of an untrusted roster file bounded in memory and time.
//
// Every reader checks these while it reads, so a hostile workbook (zip bomb, huge
// sheet dimensions, deeply nested markup, millions of empty cells) is refused with a
// message instead of exhausting the server. Immutable; safe from any thread.
#pragma once

#include <cstddef>

namespace kvt {

// Largest roster or transfer file accepted at all (bytes as uploaded or read from disk).
inline constexpr std::size_t MAX_IMPORT_FILE_BYTES = 64u * 1024 * 1024;

// Largest decompressed size of one part (one zip entry) of an XLSX workbook.
inline constexpr std::size_t MAX_XLSX_PART_BYTES = 64u * 1024 * 1024;

// Upper bound on the memory the XML tree of one workbook part may take. The tree is
// estimated from the markup before it is built (one node per tag, one per attribute).
inline constexpr std::size_t MAX_XML_TREE_BYTES = 256u * 1024 * 1024;

// Non-blank rows one sheet or CSV file may hold.
inline constexpr std::size_t MAX_IMPORT_ROWS = 100'000;

// Cell slots (up to the last non-empty cell of each row) one import may hold.
inline constexpr std::size_t MAX_IMPORT_CELLS = 2'000'000;

// Columns of a sheet: the widest a spreadsheet program writes (column XFD).
inline constexpr std::size_t MAX_SHEET_COLUMNS = 16'384;

// Rows of a legacy workbook sheet (the binary format's own ceiling) and the cell
// slots its reader may be asked to allocate for the first sheet.
inline constexpr std::size_t MAX_XLS_ROWS = 65'536;
inline constexpr std::size_t MAX_XLS_SHEET_CELLS = 2'000'000;

// Deepest nesting of arrays and objects in a transfer file or pending manifest.
inline constexpr int MAX_TRANSFER_JSON_DEPTH = 128;

// Largest pending manifest read from the transfers folder.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1024u * 1024;

}  // namespace kvt
