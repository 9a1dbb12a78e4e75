/*
 * Maps a request path to a file under the static root and serves it. The lookup resolves the
 * configured folders, decodes the path and refuses ".." segments. It then joins the rest to the
 * root, resolves it again and checks the result with servable_location before looking at the file
 * itself. Refusals travel as outcomes: serve_static_file turns invalid_path into 403, and
 * not_found or an unreadable file into 404. Folders are resolved afresh on every request, so a
 * changed link or folder takes effect at once.
 */
#include "api/static_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <utility>

#include "util/text.h"

namespace kvt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LAUNCH_PAGE = "/launch.html";
constexpr std::string_view LAUNCH_PAGE_NAME = "launch.html";
constexpr std::string_view INDEX_PAGE_NAME = "index.html";

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> CONTENT_TYPES = {{
    {".html", "text/html; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".css", "text/css; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xls", "application/vnd.ms-excel"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},
    {".svg", "image/svg+xml"},
}};

// -1 marks a character that is not a hex digit, which makes decode_static_path leave the escape as
// written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The real absolute path with links followed; the part that does not exist is
// appended as written. No value when the file system refuses (loops, names too long).
std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path result = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  result = result.lexically_normal();
  // Drops an empty last element left by a trailing separator: otherwise "/srv/static/" would have
  // the components "/", "srv", "static", "" and within would not find "/srv/static/app.js" inside
  // it.
  if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
  return result;
}

// Whether `inner` is `outer` or lies inside it (both real, normalised paths).
bool within(const fs::path& inner, const fs::path& outer) {
  if (outer.empty()) return false;
  // Compares whole components, so "/srv/static2" is not inside "/srv/static"; an empty outer, such
  // as an unset data folder, contains nothing.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The resolved folders; an unset data folder leaves the data rule out.
struct ResolvedFolders {
  fs::path root, data, saves, tournaments;
};

std::optional<ResolvedFolders> resolve_folders(const StaticFolders& folders) {
  ResolvedFolders resolved;
  auto root = real_path(folders.root);
  if (!root) return std::nullopt;
  resolved.root = *root;
  for (auto [from, to] : {std::pair{&folders.data, &resolved.data}, std::pair{&folders.saves, &resolved.saves},
                          std::pair{&folders.tournaments, &resolved.tournaments}}) {
    if (from->empty()) continue;
    auto path = real_path(*from);
    if (!path) return std::nullopt;
    *to = *path;
  }
  return resolved;
}

// Whether a resolved target may be served: inside the root and clear of the data folder.
bool servable_location(const ResolvedFolders& folders, const fs::path& target) {
  if (!within(target, folders.root)) return false;
  if (!within(target, folders.data)) return true;
  // Example: root "/repo/static" inside data "/repo" serves "/repo/static/app.js" unless it lies
  // under saves or Tournaments; with root equal to data, every file is refused.
  const bool root_strictly_inside_data = folders.root != folders.data && within(folders.root, folders.data);
  if (!root_strictly_inside_data) return false;
  return !within(target, folders.saves) && !within(target, folders.tournaments);
}

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

StaticLookup outcome(StaticOutcome kind) { return StaticLookup{kind, {}, {}}; }

}  // namespace

StaticFolders static_folders_of(const RuntimeSettings& settings) {
  return StaticFolders{settings.STATIC_DIR, settings.DATA_DIR, settings.SAVES_DIR, settings.TOURNAMENTS_DIR};
}

std::string decode_static_path(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // Needs two characters after "%": "%2e%2e" decodes to "..", while a trailing "%4" stays as
    // written.
    if (c == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (c != '\0') decoded.push_back(c);
  }
  return decoded;
}

bool has_parent_segment(std::string_view decoded_path) {
  std::size_t start = 0;
  // Each pass takes the text up to the next slash or backslash; after the last segment, start
  // passes the size and the loop ends. "a\..\b" is caught, "..." is not.
  while (start <= decoded_path.size()) {
    std::size_t end = decoded_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = decoded_path.size();
    if (decoded_path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string_view> static_content_type(const fs::path& file) {
  // Example: "Report.PDF" gives ".pdf" and so "application/pdf"; a name without a suffix gives an
  // empty string and no value.
  const std::string suffix = ascii_lower(file.extension().string());
  for (const auto& [known, type] : CONTENT_TYPES) {
    if (suffix == known) return type;
  }
  return std::nullopt;
}

StaticLookup lookup_static_file(const StaticFolders& folders, std::string_view request_path) {
  const std::string_view path = request_path.empty() || request_path == "/" ? LAUNCH_PAGE : request_path;
  const auto resolved = resolve_folders(folders);
  if (!resolved) return outcome(StaticOutcome::invalid_path);

  const std::string decoded = decode_static_path(path);
  if (has_parent_segment(decoded)) return outcome(StaticOutcome::invalid_path);
  // Leading separators are stripped because joining an absolute path onto the root would replace
  // the root; an all-separator path leaves the root itself, which is not a regular file.
  const std::size_t relative_start = decoded.find_first_not_of("/\\");
  const std::string relative = relative_start == std::string::npos ? "" : decoded.substr(relative_start);
  auto target = real_path(resolved->root / relative);
  // Checked after resolving links, so a link inside the root that points outside is refused.
  if (!target || !servable_location(*resolved, *target)) return outcome(StaticOutcome::invalid_path);

  if (!regular_file_exists(*target)) {
    // The start page falls back to the director console when it is missing.
    const std::string_view decoded_view = decoded;
    // Any decoded path ending in "launch.html", in any folder, falls back to index.html at the
    // root, which must pass the same location check.
    if (!decoded_view.ends_with(LAUNCH_PAGE_NAME)) return outcome(StaticOutcome::not_found);
    target = real_path(resolved->root / INDEX_PAGE_NAME);
    if (!target || !regular_file_exists(*target)) return outcome(StaticOutcome::not_found);
    if (!servable_location(*resolved, *target)) return outcome(StaticOutcome::invalid_path);
  }

  const auto type = static_content_type(*target);
  if (!type) return outcome(StaticOutcome::not_found);
  return StaticLookup{StaticOutcome::file, *target, *type};
}

void serve_static_file(HttpExchange& exchange, const StaticFolders& folders) {
  const StaticLookup found = lookup_static_file(folders, exchange.path());
  if (found.outcome == StaticOutcome::invalid_path) {
    exchange.send_error(403, INVALID_STATIC_PATH_MESSAGE);
    return;
  }
  std::string bytes;
  bool readable = found.outcome == StaticOutcome::file;
  if (readable) {
    std::ifstream in(found.file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // is_open is false when the file could not be opened, which the read alone would show only as
    // an empty body.
    readable = !in.bad() && in.is_open();
  }
  if (!readable) {
    exchange.send_error(404, FILE_NOT_FOUND_MESSAGE);
    return;
  }
  exchange.send_head(200, {{"Content-Type", std::string(found.content_type)},
                           {"Content-Length", std::to_string(bytes.size())},
                           {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"},
                           {"Pragma", "no-cache"},
                           {"Expires", "0"}});
  exchange.write(bytes);
}

}  // namespace kvt
