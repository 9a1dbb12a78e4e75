#include "registry/json_journal.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "util/json_text.h"
#include "util/safe_write.h"

namespace kvt {

namespace {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool parses_as_object(std::string_view bytes, Json* out = nullptr) {
  try {
    Json value = parse_json_strict(bytes);
    if (!value.is_object()) return false;
    if (out) *out = std::move(value);
    return true;
  } catch (const JsonParseError&) {
    return false;
  }
}

}  // namespace

std::string json_journal_text(const Json& object) {
  JsonFormat format;
  format.item_separator = ",";
  format.key_separator = ": ";
  format.indent = 2;
  format.escape_non_ascii = false;
  format.sort_keys = true;
  std::string text;
  append_json(text, object, format);
  return text;
}

Json _read_json_journal(const std::filesystem::path& latest, const std::filesystem::path& previous) {
  for (const auto* path : {&latest, &previous}) {
    try {
      auto bytes = read_bytes(*path);
      Json value;
      if (bytes && parses_as_object(*bytes, &value)) return value;
    } catch (...) {
      // An unreadable file counts as missing.
    }
  }
  return Json();
}

void _rotate_and_write_json(const std::filesystem::path& latest, const std::filesystem::path& previous,
                            const Json& object) {
  const std::string encoded = json_journal_text(object);
  try {
    // Only a latest file that still reads as an object may replace the previous one.
    if (auto bytes = read_bytes(latest); bytes && parses_as_object(*bytes)) safe_write_bytes(previous, *bytes);
  } catch (...) {
    // The previous copy is a convenience; the new latest file is what must land.
  }
  safe_write_bytes(latest, encoded);
}

}  // namespace kvt
