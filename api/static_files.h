// The static file server: the browser application's files from the static
// folder, and nothing outside it.
//
// A request path is percent-decoded ("+" stays "+"), NUL characters are dropped,
// and a ".." segment in any spelling (also percent-encoded or separated by a
// backslash) is refused. The joined path is resolved with links followed and
// must stay inside the static root. Files of the data folder are never served:
// when the static root lies strictly inside the data folder (a development run
// whose data folder is the repository root), only its "saves" and "Tournaments"
// folders are refused; in every other layout the whole data folder is.
//
// The lookup only reads the file system; replies carry no-cache headers and no
// cross-origin header. Thread-safe. Failures are outcomes, never exceptions
// (except std::bad_alloc).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime_settings.h"
#include "net/http_exchange.h"

namespace kvt {

// Plain error messages of the static server.
inline constexpr const char* INVALID_STATIC_PATH_MESSAGE = "Invalid static path";
inline constexpr const char* FILE_NOT_FOUND_MESSAGE = "File not found";

// The folders the lookup needs, as configured (resolved by the lookup itself).
struct StaticFolders {
  std::filesystem::path root;         // the static folder
  std::filesystem::path data;         // the data folder; empty: no data rule
  std::filesystem::path saves;        // its "saves" folder
  std::filesystem::path tournaments;  // its "Tournaments" folder
};

StaticFolders static_folders_of(const RuntimeSettings& settings);

enum class StaticOutcome { file, invalid_path, not_found };

struct StaticLookup {
  StaticOutcome outcome = StaticOutcome::not_found;
  std::filesystem::path file;     // the resolved file to serve (outcome file)
  std::string_view content_type;  // its content type (outcome file)
};

// Decodes %XX escapes (invalid escapes stay as written, "+" stays "+") and drops NUL bytes.
std::string decode_static_path(std::string_view path);

// Whether any segment of a decoded path, with backslashes read as slashes, is "..".
bool has_parent_segment(std::string_view decoded_path);

// The content type for a file's suffix (compared lower-cased), or no value when
// the suffix is not served.
std::optional<std::string_view> static_content_type(const std::filesystem::path& file);

// Where a GET for `request_path` (the target up to "?") leads.
StaticLookup lookup_static_file(const StaticFolders& folders, std::string_view request_path);

// Serves the file or the plain error reply (403 "Invalid static path", 404).
void serve_static_file(HttpExchange& exchange, const StaticFolders& folders);

}  // namespace kvt
