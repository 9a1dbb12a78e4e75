// Recognition of a roster file's header row.
//
// A header cell is known by its normalised form (cell text lower-cased, "_" and "-"
// read as blanks, white space collapsed) or its compact form (the same without
// blanks); the first key whose synonyms match decides, so "W-L", "w_l" and "w l"
// are all the record column and "Weight Class" is the weight column. Pure
// functions over cleaned cell text, thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "roster_import/sheet_rows.h"

namespace kvt {

// Column key -> column number (from 0): the first column that carries each key.
using HeaderMap = std::map<std::string, std::size_t, std::less<>>;

std::string _normalize_header(std::string_view cell_text);

// The canonical key of a header cell ("id", "name", "firstname", "lastname",
// "assignedweightclass", "weight", "age", "division", "team", "record", "skill",
// "birthdate", "athleteid", "rating"), or "" when the text names no column.
std::string _canonical_header(std::string_view cell_text);

// Whether the (first non-blank) row is a header row.
bool _looks_like_header(const CellRow& row);

HeaderMap _header_map(const CellRow& header_row);

}  // namespace kvt
