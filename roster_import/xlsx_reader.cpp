/*
 * Reads one sheet of an XLSX workbook, a zip of XML parts, as rows of text. _parse_xlsx_bytes
 * opens the archive in memory and follows the package relationships to the workbook part. From
 * there it takes the sheet of the active tab through the workbook relationships, then loads the
 * shared strings and the date styles, and passes the sheet's rows and cells to a RowCollector.
 * Each part is capped at MAX_XLSX_PART_BYTES as it inflates, and its markup is estimated before a
 * tree is built. Every failure throws XlsxError through fail; that and std::bad_alloc are turned
 * into a SheetRows failure at the function's single catch.
 */
#include "roster_import/xlsx_reader.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "roster_import/limits.h"
#include "roster_import/spreadsheet_dates.h"
#include "roster_import/value_text.h"

namespace kvt {

namespace {

// A failure inside the reader; caught at the end of _parse_xlsx_bytes and turned
// into the message of the reply. Never leaves this file.
struct XlsxError {
  std::string message;
};

// Throwing lets every error unwind through ZipArchive's destructor, so the archive is released on
// any failure.
[[noreturn]] void fail(std::string message) { throw XlsxError{std::move(message)}; }

// "x:row" gives "row"; a name without a colon is returned whole.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// First child element with the given local name (prefixes such as "x:" ignored).
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && local_name(node) == name) return node;
  }
  return {};
}

// Attribute by local name ("r:id" is found as "id" with `prefixed` true).
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name, bool prefixed = false) {
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
    std::string_view full = attr.name();
    const auto colon = full.rfind(':');
    const bool has_prefix = colon != std::string_view::npos;
    if (has_prefix != prefixed) continue;
    if ((has_prefix ? full.substr(colon + 1) : full) == name) return attr;
  }
  return {};
}

// A null parent has no children, so a missing element simply means no visits.
template <typename Visit>
void for_each_child(const pugi::xml_node& parent, std::string_view name, Visit visit) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && local_name(node) == name) visit(node);
  }
}

// The text of a <t> element (character data and CDATA sections).
void append_text(const pugi::xml_node& t, std::string& out) {
  for (pugi::xml_node node = t.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
  }
}

// A rich or plain string item (<si> or <is>): its own <t> and the <t> of each run,
// without phonetic guides.
std::string string_item_text(const pugi::xml_node& item) {
  std::string out;
  for (pugi::xml_node node = item.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    if (local_name(node) == "t") {
      append_text(node, out);
    } else if (local_name(node) == "r") {
      if (pugi::xml_node t = child(node, "t")) append_text(t, out);
    }
  }
  return out;
}

// A missing attribute has an empty value and so reads as false.
bool attribute_true(const pugi::xml_attribute& attr) {
  const std::string_view value = attr.value();
  return value == "1" || value == "true";
}

// Joins a relationship target to the folder of the part that names it.
std::string resolve_part_path(std::string_view base_folder, std::string_view target) {
  std::string path = target.starts_with("/") ? std::string(target.substr(1)) : std::string(base_folder) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= processes the segment after the last slash; find then returns npos, which min turns
  // into path.size().
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// "xl/workbook.xml" gives "xl/" with its trailing slash, so names can be appended directly; a name
// without a slash gives "".
std::string folder_of(std::string_view part_path) {
  const auto slash = part_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part_path.substr(0, slash + 1));
}

class ZipArchive final {
 public:
  // The source reads the caller's bytes in place without freeing them, so bytes must outlive the
  // archive. On a failed open the source is freed here; on success the archive owns it.
  explicit ZipArchive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
      zip_error_fini(&error);
      fail("The workbook could not be opened.");
    }
    _archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (_archive == nullptr) {
      zip_source_free(source);
      std::string message = "The file is not a readable XLSX workbook (" + std::string(zip_error_strerror(&error)) + ").";
      zip_error_fini(&error);
      fail(std::move(message));
    }
    zip_error_fini(&error);
  }
  // _archive is never null here, because the constructor throws before completing otherwise;
  // discard closes without writing anything back.
  ~ZipArchive() { zip_discard(_archive); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The decompressed part, or no value when the archive has no such entry.
  std::optional<std::string> read(const std::string& name) {
    // An exact name match is tried first, then a case-insensitive one.
    zip_int64_t index = zip_name_locate(_archive, name.c_str(), 0);
    if (index < 0) index = zip_name_locate(_archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size refuses an oversized part before inflating anything, when the entry
    // reports a size.
    if (zip_stat_index(_archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size > MAX_XLSX_PART_BYTES) {
      fail(too_large(name));
    }
    zip_file_t* file = zip_fopen_index(_archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) fail("The workbook part " + name + " could not be read (" + zip_strerror(_archive) + ").");
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
      // The declared size is not trusted: the limit holds for the bytes actually inflated.
      const zip_int64_t count = zip_fread(file, buffer, sizeof buffer);
      if (count < 0) {
        std::string message = "The workbook part " + name + " is damaged (" + zip_file_strerror(file) + ").";
        zip_fclose(file);
        fail(std::move(message));
      }
      if (count == 0) break;
      // The running total is checked before appending, so data never holds more than
      // MAX_XLSX_PART_BYTES.
      if (data.size() + static_cast<std::size_t>(count) > MAX_XLSX_PART_BYTES) {
        zip_fclose(file);
        fail(too_large(name));
      }
      data.append(buffer, static_cast<std::size_t>(count));
    }
    zip_fclose(file);
    return data;
  }

 private:
  static std::string too_large(const std::string& name) {
    return "The workbook part " + name + " is larger than " + std::to_string(MAX_XLSX_PART_BYTES / (1024 * 1024)) +
           " MiB when unpacked.";
  }

  zip_t* _archive = nullptr;
};

// Parses one part into `document`. `data` must outlive the document (parsed in place).
void parse_xml(std::string& data, pugi::xml_document& document, const std::string& name) {
  // One node per tag and per text run, one attribute per "=": refuse before building a
  // tree that would not fit the limit.
  const std::size_t tags = static_cast<std::size_t>(std::count(data.begin(), data.end(), '<'));
  const std::size_t attributes = static_cast<std::size_t>(std::count(data.begin(), data.end(), '='));
  // Each '<' is counted as two nodes and each '=' as one attribute. With 8-byte pointers, 1000
  // tags and 500 attributes give 1000*2*8*8 + 500*8*5 = 148000 bytes, compared against
  // MAX_XML_TREE_BYTES.
  const std::size_t estimate = tags * 2 * sizeof(void*) * 8 + attributes * sizeof(void*) * 5;
  if (estimate > MAX_XML_TREE_BYTES) fail("The workbook part " + name + " has too much markup to import.");
  const pugi::xml_parse_result result =
      document.load_buffer_inplace(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) fail("The workbook part " + name + " is not valid XML (" + result.description() + ").");
}

struct Relationship {
  std::string type;
  std::string target;
};

// A missing .rels part gives an empty map. External targets are skipped, and emplace keeps the
// first entry for a repeated Id.
std::map<std::string, Relationship> read_relationships(ZipArchive& zip, const std::string& rels_path,
                                                       const std::string& base_folder) {
  std::map<std::string, Relationship> relationships;
  auto data = zip.read(rels_path);
  if (!data) return relationships;
  pugi::xml_document document;
  parse_xml(*data, document, rels_path);
  for_each_child(child(document, "Relationships"), "Relationship", [&](const pugi::xml_node& rel) {
    if (std::string_view(attribute(rel, "TargetMode").value()) == "External") return;
    relationships.emplace(attribute(rel, "Id").value(),
                          Relationship{attribute(rel, "Type").value(),
                                       resolve_part_path(base_folder, attribute(rel, "Target").value())});
  });
  return relationships;
}

// Matches on the end of the relationship Type URI and returns the first match in Id order, or
// `fallback` when none matches.
std::string find_by_type(const std::map<std::string, Relationship>& relationships, std::string_view type_suffix,
                         std::string fallback) {
  for (const auto& [id, rel] : relationships) {
    if (std::string_view(rel.type).ends_with(type_suffix)) return rel.target;
  }
  return fallback;
}

// Vector positions follow the <si> order, which is the index an "s" cell refers to; a missing part
// gives no strings, so any shared-string cell then fails.
std::vector<std::string> read_shared_strings(ZipArchive& zip, const std::string& path) {
  std::vector<std::string> strings;
  auto data = zip.read(path);
  if (!data) return strings;
  pugi::xml_document document;
  parse_xml(*data, document, path);
  for_each_child(child(document, "sst"), "si", [&](const pugi::xml_node& item) {
    strings.push_back(string_item_text(item));
  });
  return strings;
}

// For each cell style (cellXfs index): whether its number format shows a date.
std::vector<bool> read_date_styles(ZipArchive& zip, const std::string& path) {
  // A custom numFmt with the same id overrides the built-in format. An xf without numFmtId counts
  // as format 0, and a numFmt without an id is stored under -1.
  std::vector<bool> date_styles;
  auto data = zip.read(path);
  if (!data) return date_styles;
  pugi::xml_document document;
  parse_xml(*data, document, path);
  const pugi::xml_node style_sheet = child(document, "styleSheet");
  std::map<long long, bool> custom_formats;
  for_each_child(child(style_sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& format) {
    custom_formats[attribute(format, "numFmtId").as_llong(-1)] = is_date_format_code(attribute(format, "formatCode").value());
  });
  for_each_child(child(style_sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
    const long long id = attribute(xf, "numFmtId").as_llong(0);
    auto custom = custom_formats.find(id);
    date_styles.push_back(custom != custom_formats.end() ? custom->second
                                                          : is_builtin_date_format(static_cast<int>(id)));
  });
  return date_styles;
}

// Column number (from 0) of a cell reference such as "B12"; no value when the
// reference has no column letters.
std::optional<std::size_t> column_of(std::string_view reference) {
  // Letters are read in base 26 from 1: "B12" gives 2, so column 1; "AA" gives 27, so column 26.
  // Lowercase letters count, and a fourth letter returns MAX_SHEET_COLUMNS, which read_sheet_rows
  // refuses.
  std::size_t column = 0;
  std::size_t letters = 0;
  for (char c : reference) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    if (++letters > 3) return MAX_SHEET_COLUMNS;  // beyond any sheet
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

// Plain integers are kept as digits with leading zeros dropped: "007" gives "7" and "-0" gives
// "0". Anything else is reformatted when it parses as a decimal, and otherwise returned as
// written.
std::string number_cell_text(std::string_view raw) {
  std::string_view digits = raw;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto first = digits.find_first_not_of('0');
    const std::string magnitude = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
    return (negative && magnitude != "0" ? "-" : "") + magnitude;
  }
  if (auto value = read_decimal_number(raw)) return real_number_text(*value);
  return std::string(raw);
}

// Holds references to vectors owned by _parse_xlsx_bytes, which live for the single
// read_sheet_rows call that uses them.
struct SheetContext {
  const std::vector<std::string>& shared_strings;
  const std::vector<bool>& date_styles;
  bool date1904 = false;
};

// Inline strings are read from <is>, and any other type without a <v> is empty; the remaining
// types are decided from the text of <v>.
std::string cell_text(const pugi::xml_node& cell, const SheetContext& context) {
  const std::string_view type = attribute(cell, "t").value();
  if (type == "inlineStr") {
    const pugi::xml_node inline_string = child(cell, "is");
    return inline_string ? string_item_text(inline_string) : std::string();
  }
  const pugi::xml_node value_node = child(cell, "v");
  if (!value_node) return "";
  std::string value;
  append_text(value_node, value);
  if (type == "s") {
    const std::optional<double> index = read_decimal_number(value);
    // The index must be a whole number within the table: "1.5", "-1" or a value equal to the table
    // size all fail.
    if (!index || *index < 0 || *index >= static_cast<double>(context.shared_strings.size()) ||
        *index != static_cast<double>(static_cast<std::size_t>(*index))) {
      fail("The workbook refers to shared string " + utf8_prefix(value, 24) + ", which it does not contain.");
    }
    return context.shared_strings[static_cast<std::size_t>(*index)];
  }
  if (type == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
  if (type == "str" || type == "e") return value;
  // An ISO date that iso_date_cell_text cannot read is kept as written.
  if (type == "d") return iso_date_cell_text(value).value_or(value);
  // A number; a date when its style's number format shows one.
  const long long style = attribute(cell, "s").as_llong(0);
  // A style index that is negative, out of range or missing (style 0) without a date format leaves
  // the value as a plain number.
  if (style >= 0 && static_cast<std::size_t>(style) < context.date_styles.size() &&
      context.date_styles[static_cast<std::size_t>(style)]) {
    if (auto serial = read_finite_number(value)) {
      // A serial that excel_serial_text cannot turn into a date falls through to number text.
      if (auto text = excel_serial_text(*serial, context.date1904)) return *text;
    }
  }
  return number_cell_text(value);
}

// Unlike shared strings and styles, a missing sheet part is an error.
void read_sheet_rows(ZipArchive& zip, const std::string& path, const SheetContext& context, RowCollector& rows) {
  auto data = zip.read(path);
  if (!data) fail("The workbook's active sheet " + path + " is missing.");
  pugi::xml_document document;
  parse_xml(*data, document, path);
  const pugi::xml_node sheet_data = child(child(document, "worksheet"), "sheetData");
  for (pugi::xml_node row = sheet_data.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || local_name(row) != "row") continue;
    rows.start_row();
    std::size_t next_column = 0;
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
      if (cell.type() != pugi::node_element || local_name(cell) != "c") continue;
      const pugi::xml_attribute reference = attribute(cell, "r");
      // A cell without a reference takes the column after the previous cell, so A1 followed by an
      // unreferenced cell lands in column 1.
      std::size_t column = next_column;
      if (reference) {
        const auto parsed = column_of(reference.value());
        if (!parsed) fail("The workbook has a cell with an unreadable reference.");
        column = *parsed;
      }
      // This also catches the MAX_SHEET_COLUMNS value column_of returns for references with more
      // than three letters.
      if (column >= MAX_SHEET_COLUMNS) fail("The workbook has a cell beyond the last column a sheet can have.");
      next_column = column + 1;
      // A false return means the collector hit an import limit, and its own message becomes the
      // failure.
      if (!rows.set_cell(column, cell_text(cell, context))) fail(rows.error());
    }
    if (!rows.finish_row()) fail(rows.error());
  }
}

}  // namespace

SheetRows _parse_xlsx_bytes(std::string_view bytes) {
  try {
    ZipArchive zip(bytes);
    const auto package_rels = read_relationships(zip, "_rels/.rels", "");
    // Without a package relationship of that type, the conventional "xl/workbook.xml" is tried.
    const std::string workbook_path = find_by_type(package_rels, "/officeDocument", "xl/workbook.xml");
    auto workbook_data = zip.read(workbook_path);
    if (!workbook_data) fail("The file is not an XLSX workbook (it has no workbook part).");
    pugi::xml_document workbook;
    parse_xml(*workbook_data, workbook, workbook_path);
    const pugi::xml_node workbook_root = child(workbook, "workbook");

    const std::string workbook_folder = folder_of(workbook_path);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
    const std::string rels_path = workbook_folder + "_rels/" + workbook_path.substr(workbook_folder.size()) + ".rels";
    const auto workbook_rels = read_relationships(zip, rels_path, workbook_folder);

    // The sheet selected when the workbook was saved; the first one when the view
    // names none or a tab that does not exist.
    std::vector<pugi::xml_node> sheets;
    for_each_child(child(workbook_root, "sheets"), "sheet", [&](const pugi::xml_node& sheet) { sheets.push_back(sheet); });
    if (sheets.empty()) fail("The workbook has no sheets.");
    const pugi::xml_node view = child(child(workbook_root, "bookViews"), "workbookView");
    long long active = attribute(view, "activeTab").as_llong(0);
    if (active < 0 || static_cast<std::size_t>(active) >= sheets.size()) active = 0;
    // The sheet's relationship id is the prefixed attribute, usually written "r:id".
    const std::string sheet_id = attribute(sheets[static_cast<std::size_t>(active)], "id", true).value();
    auto sheet_rel = workbook_rels.find(sheet_id);
    if (sheet_rel == workbook_rels.end()) fail("The workbook does not say where its active sheet is stored.");
    const bool date1904 = attribute_true(attribute(child(workbook_root, "workbookPr"), "date1904"));
    // The workbook tree and its buffer are freed before the shared strings, styles and sheet are
    // loaded, which lowers peak memory.
    workbook.reset();
    workbook_data.reset();

    const std::vector<std::string> shared_strings =
        read_shared_strings(zip, find_by_type(workbook_rels, "/sharedStrings", workbook_folder + "sharedStrings.xml"));
    const std::vector<bool> date_styles =
        read_date_styles(zip, find_by_type(workbook_rels, "/styles", workbook_folder + "styles.xml"));
    RowCollector rows;
    read_sheet_rows(zip, sheet_rel->second.target, SheetContext{shared_strings, date_styles, date1904}, rows);
    return rows.take();
  } catch (const XlsxError& error) {
    return SheetRows::failure(error.message);
  } catch (const std::bad_alloc&) {
    return SheetRows::failure("The workbook is too large to import.");
  }
}

}  // namespace kvt
