#include "registry/json_journal.h"

#include <fstream>
#include <optional>

#include "util/json_text.h"
#include "util/safe_write.h"

namespace kvt {

namespace {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

JsonFormat journal_format() {
  JsonFormat format;
  format.item_separator = ",";
  format.key_separator = ": ";
  format.indent = 2;
  format.escape_non_ascii = false;
  format.sort_keys = true;
  return format;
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
  std::string text;
  append_json(text, object, journal_format());
  return text;
}

std::string json_journal_text_at_depth(const Json& value, int depth) {
  const std::string flat = json_journal_text(value);
  // Strings never hold a raw line break (the encoder escapes it), so every line
  // break is layout and takes the deeper indentation.
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  std::string text;
  text.reserve(flat.size() + flat.size() / 8);
  for (char c : flat) {
    text.push_back(c);
    if (c == '\n') text += indent;
  }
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
                            const Json& object, std::string* last_written) {
  _rotate_and_write_text(latest, previous, json_journal_text(object), last_written);
}

void _rotate_and_write_text(const std::filesystem::path& latest, const std::filesystem::path& previous,
                            std::string encoded, std::string* last_written) {
  try {
    // Only a latest file that still reads as an object may replace the previous one.
    auto bytes = read_bytes(latest);
    const bool known_whole = bytes && last_written && !last_written->empty() && *bytes == *last_written;
    if (bytes && (known_whole || parses_as_object(*bytes))) safe_write_bytes(previous, *bytes);
  } catch (...) {
    // The previous copy is a convenience; the new latest file is what must land.
  }
  safe_write_bytes(latest, encoded);
  if (last_written) *last_written = std::move(encoded);
}

}  // namespace kvt
