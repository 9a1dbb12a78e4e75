#include "storage/save_files.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/console.h"
#include "core/runtime_settings.h"
#include "storage/tournament_document.h"
#include "util/file_system.h"
#include "util/json_text.h"
#include "util/local_time.h"
#include "util/safe_write.h"
#include "util/secure_random.h"

namespace kvt {

namespace fs = std::filesystem;

namespace {

constexpr const char* LATEST_FILE_NAME = "tournament_latest.json";
constexpr const char* PREVIOUS_FILE_NAME = "tournament_previous.json";
constexpr const char* BACKUPS_DIR_NAME = "backups";
constexpr const char* NOT_A_TOURNAMENT_OBJECT = "Save payload is not a tournament object";
constexpr const char* MIRROR_WARNING = "  [!] Deferred tournament recovery mirror warning: ";

// Fresh rolling-backup names drawn before falling back to an unchecked long name.
constexpr int BACKUP_NAME_ATTEMPTS = 20;

// ---- Text ------------------------------------------------------------------

// Code points of UTF-8 text; bytes that are not UTF-8 give -1 each.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t rest = static_cast<utf8proc_ssize_t>(text.size());
  while (rest > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, rest, &cp);
    if (length <= 0) {
      out.push_back(-1);
      length = 1;
    } else {
      out.push_back(cp);
    }
    bytes += length;
    rest -= length;
  }
  return out;
}

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(cp, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_letter_or_digit(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  const utf8proc_category_t category = utf8proc_category(cp);
  return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
         (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
}

bool is_white_space(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::vector<utf8proc_int32_t> trimmed(std::vector<utf8proc_int32_t> cps) {
  auto first = std::find_if_not(cps.begin(), cps.end(), is_white_space);
  auto last = std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  return {first, last};
}

// The value's text for names and dates: "" for an empty-like value.
std::string member_text(const Json& state, std::string_view key) {
  const Json& value = json_member(state, key);
  return json_is_empty_like(value) ? std::string() : json_value_text(value);
}

// ---- Files -----------------------------------------------------------------

std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::ifstream in(windows_extended_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

void create_folder(const fs::path& folder) {
  if (int error = file_system().create_directories(windows_extended_path(folder))) {
    throw std::system_error(error, std::generic_category(), "cannot create folder " + folder.string());
  }
}

// Two candidates are the same file when their resolved paths are equal; a path
// that does not exist is compared by its text.
std::string path_key(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? path.string() : resolved.string();
}

bool is_backup_file_name(const std::string& name) {
  constexpr std::string_view prefix = "tournament_";
  constexpr std::string_view suffix = ".json";
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Entries of `dir` (any kind) or, with `backups_only`, its regular files named
// "tournament_*.json". A folder that cannot be listed gives what was read so far.
std::vector<fs::path> list_folder(const fs::path& dir, bool backups_only) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(windows_extended_path(dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (backups_only) {
      std::error_code kind_error;
      if (!is_backup_file_name(entry.filename().string()) || !it->is_regular_file(kind_error)) continue;
    }
    out.push_back(entry);
  }
  return out;
}

std::vector<fs::path> list_backup_files(const fs::path& backups_dir) {
  return list_folder(backups_dir, true);
}

// Newest modification time first; equal times by path, greater first (backup
// names carry their stamp). An unreadable time sorts last.
std::vector<fs::path> newest_first(std::vector<fs::path> paths) {
  std::vector<std::pair<fs::file_time_type, fs::path>> timed;
  timed.reserve(paths.size());
  for (fs::path& path : paths) {
    std::error_code ec;
    fs::file_time_type time = fs::last_write_time(path, ec);
    timed.emplace_back(ec ? fs::file_time_type::min() : time, std::move(path));
  }
  std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.native() > b.second.native();
  });
  std::vector<fs::path> out;
  out.reserve(timed.size());
  for (auto& item : timed) out.push_back(std::move(item.second));
  return out;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// What the pointer file names; texts are empty when absent. No value when the
// file cannot be read or is not a JSON object.
struct ActivePointer {
  std::string folder, latest, previous;
};

std::optional<ActivePointer> read_active_pointer(const fs::path& pointer_file) {
  try {
    const auto bytes = read_file_bytes(pointer_file);
    if (!bytes) return std::nullopt;
    const Json pointer = parse_json_strict(*bytes);
    if (!pointer.is_object()) return std::nullopt;
    return ActivePointer{member_text(pointer, "folder"), member_text(pointer, "latest"),
                         member_text(pointer, "previous")};
  } catch (...) {
    return std::nullopt;
  }
}

// True when `bytes` is one complete JSON text whose value is an object; checked
// without building the document.
bool is_json_object_text(std::string_view bytes) {
  std::string_view rest = bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::size_t start = rest.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || rest[start] != '{') return false;
  return Json::accept(rest.begin(), rest.end());
}

// ---- Deferred mirror run ---------------------------------------------------

struct MirrorPaths {
  fs::path data_file, latest_autosave_file, legacy_data_file;
};

struct RedundantRun {
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point due;
  std::string bytes;
  std::string previous_bytes;
  TournamentPaths paths;
  MirrorPaths mirrors;
};

// The process-wide deferred-run state. Allocated once and never destroyed: the
// detached timer thread may still wait on it while the process exits.
struct RedundantSaveState {
  std::recursive_mutex lock;          // the redundant-save lock; never held during a file write
  std::condition_variable_any wake;   // timer thread and idle waiters
  std::optional<RedundantRun> timer;  // the pending run, guarded by `lock`
  std::uint64_t generation = 0;       // raised by each schedule and cancel, guarded by `lock`
  bool running = false;               // a run is writing files, guarded by `lock`
  bool thread_started = false;        // guarded by `lock`
  std::atomic<double> quiet_seconds{REDUNDANT_SAVE_QUIET_SECONDS};
};

RedundantSaveState& redundant_state() {
  static RedundantSaveState* state = new RedundantSaveState;
  return *state;
}

bool generation_is_current(std::uint64_t generation) {
  RedundantSaveState& s = redundant_state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  return generation == s.generation;
}

// The deferred writer: previous copy, rolling backup and trim, then (unless a
// newer save was scheduled meanwhile) the three mirrors. The first failure ends
// the run with a console warning.
void _write_redundant_tournament_save_files(const RedundantRun& run) {
  if (!generation_is_current(run.generation)) return;
  try {
    if (!run.previous_bytes.empty() && parse_json_strict(run.previous_bytes).is_object()) {
      safe_write_bytes(run.paths.previous, run.previous_bytes);
    }
    safe_write_bytes(unique_backup_path(run.paths.backups_dir), run.bytes);
    trim_rolling_backups(run.paths.backups_dir);
    // A newer save's run will write the mirrors with newer bytes.
    if (!generation_is_current(run.generation)) return;
    safe_write_bytes(run.mirrors.data_file, run.bytes);
    safe_write_bytes(run.mirrors.latest_autosave_file, run.bytes);
    safe_write_bytes(run.mirrors.legacy_data_file, run.bytes);
  } catch (const std::exception& error) {
    _console_print(std::string(MIRROR_WARNING) + error.what());
  } catch (...) {
    _console_print(std::string(MIRROR_WARNING) + "unknown failure");
  }
}

// The one timer thread: sleeps until the pending run is due, takes it and runs
// it with the lock released. A newer schedule replaces the pending run (and its
// due time) before it is taken.
void redundant_timer_thread(RedundantSaveState* s) {
  std::unique_lock<std::recursive_mutex> hold(s->lock);
  for (;;) {
    if (!s->timer) {
      s->wake.wait(hold);
      continue;
    }
    // A copy: the wait reads its deadline after releasing the lock, while a
    // new schedule may replace the pending run.
    const std::chrono::steady_clock::time_point due = s->timer->due;
    if (std::chrono::steady_clock::now() < due) {
      s->wake.wait_until(hold, due);
      continue;
    }
    RedundantRun run = std::move(*s->timer);
    s->timer.reset();
    s->running = true;
    hold.unlock();
    try {
      _write_redundant_tournament_save_files(run);
    } catch (...) {
      // The writer reports its own failures; nothing may end this thread.
    }
    hold.lock();
    s->running = false;
    s->wake.notify_all();
  }
}

// Caller holds `s.lock`.
void start_timer_thread_locked(RedundantSaveState& s) {
  if (s.thread_started) return;
  try {
    std::thread(redundant_timer_thread, &s).detach();
    s.thread_started = true;
  } catch (const std::exception& error) {
    // The run stays pending; the next schedule tries to start the thread again.
    _console_print(std::string(MIRROR_WARNING) + error.what());
  }
}

// ---- Recovery list ordering ------------------------------------------------

// Local "%Y-%m-%dT%H:%M:%S" of seconds since the epoch, to compare a numeric save
// time with text ones; "" when out of range.
std::string local_iso_text(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) return "";
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  if (localtime_r(&whole, &parts) == nullptr) return "";
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  return std::string(buffer, n);
}

// Greatest save time first, stable. All numbers compare as numbers and all texts
// as texts (ISO date-times then order by time); in a mix, numbers are read as
// seconds since the epoch and compared as local ISO text with the rest.
void sort_newest_save_first(Json& entries) {
  std::vector<Json> items(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  const auto stamp = [](const Json& entry) -> const Json& {
    return json_member(entry, "lastSavedTimestamp");
  };
  const bool all_numbers =
      std::all_of(items.begin(), items.end(), [&](const Json& entry) { return stamp(entry).is_number(); });
  if (all_numbers) {
    std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
      return stamp(a).get<double>() > stamp(b).get<double>();
    });
  } else {
    std::vector<std::pair<std::string, Json>> keyed;
    keyed.reserve(items.size());
    for (Json& entry : items) {
      const Json& value = stamp(entry);
      std::string key = value.is_number() ? local_iso_text(value.get<double>()) : json_value_text(value);
      keyed.emplace_back(std::move(key), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    items.clear();
    for (auto& item : keyed) items.push_back(std::move(item.second));
  }
  entries = Json::array();
  for (Json& entry : items) entries.push_back(std::move(entry));
}

}  // namespace

// ---- Event folders -----------------------------------------------------------

Json tournament_paths_json(const TournamentPaths& paths) {
  Json out = Json::object();
  out["folder"] = paths.folder.string();
  out["latest"] = paths.latest.string();
  out["previous"] = paths.previous.string();
  out["backups_dir"] = paths.backups_dir.string();
  return out;
}

std::string sanitize_tournament_safe_name(std::string_view name) {
  std::string out;
  bool pending_separator = false;  // a run of "_" waiting for the next kept character
  for (utf8proc_int32_t cp : trimmed(code_points(name))) {
    if (cp == '_' || cp == '-' || is_white_space(cp)) {
      pending_separator = true;
      continue;
    }
    const utf8proc_int32_t lower = cp < 0 ? cp : utf8proc_tolower(cp);
    if (!is_letter_or_digit(lower)) continue;
    if (pending_separator && !out.empty()) out.push_back('_');
    pending_separator = false;
    append_code_point(out, lower);
  }
  return out.empty() ? std::string("tournament") : out;
}

std::string sanitize_tournament_safe_name(const std::string& name) {
  return sanitize_tournament_safe_name(std::string_view(name));
}

std::string sanitize_tournament_safe_name(const char* name) {
  return sanitize_tournament_safe_name(std::string_view(name == nullptr ? "" : name));
}

std::string sanitize_tournament_safe_name(const Json& name) {
  return sanitize_tournament_safe_name(name.is_string() ? name.get_ref<const std::string&>()
                                                        : json_value_text(name));
}

std::string tournament_folder_name(const Json& state) {
  std::string safe_name = member_text(state, "tournamentSafeName");
  if (safe_name.empty()) safe_name = member_text(state, "tournamentName");
  if (safe_name.empty()) safe_name = "tournament";

  std::vector<utf8proc_int32_t> date = trimmed(code_points(member_text(state, "tournamentDate")));
  if (date.empty()) date = code_points(local_time_text("%Y-%m-%d"));
  // Only letters, digits, "-" and "_" survive, so the date can never add a
  // separator or a parent reference to the folder name.
  std::string date_text;
  for (utf8proc_int32_t cp : date) {
    if (cp == '-' || cp == '_' || is_letter_or_digit(cp)) {
      append_code_point(date_text, cp);
    } else {
      date_text.push_back('_');
    }
  }
  return sanitize_tournament_safe_name(safe_name) + "_" + date_text;
}

fs::path get_tournament_folder(const Json& state) {
  const fs::path folder = fs::absolute(runtime().TOURNAMENTS_DIR) / tournament_folder_name(state);
  create_folder(folder);
  create_folder(folder / BACKUPS_DIR_NAME);
  return folder;
}

TournamentPaths get_tournament_paths(const Json& state) {
  const fs::path folder = get_tournament_folder(state);
  return TournamentPaths{folder, folder / LATEST_FILE_NAME, folder / PREVIOUS_FILE_NAME,
                         folder / BACKUPS_DIR_NAME};
}

// ---- Writing -------------------------------------------------------------------

TournamentPaths write_tournament_save_files(const Json& state, std::string_view raw_bytes,
                                            bool defer_redundant) {
  if (!is_json_object_text(raw_bytes)) throw TournamentValidationError(NOT_A_TOURNAMENT_OBJECT);
  const TournamentPaths paths = get_tournament_paths(state);

  std::string previous_bytes;
  if (is_existing_file(paths.latest)) previous_bytes = read_file_bytes(paths.latest).value_or("");

  safe_write_bytes(paths.latest, raw_bytes);
  write_active_tournament_pointer(paths);

  if (defer_redundant || _redundant_save_context().enabled) {
    schedule_redundant_tournament_save_files(raw_bytes, paths, previous_bytes);
    return paths;
  }
  // This save's copies are newer than those of a run still pending for an
  // earlier save, which would otherwise roll the mirrors and the previous copy
  // back to that earlier document.
  cancel_redundant_tournament_save_files();
  try {
    if (!previous_bytes.empty() && is_json_object_text(previous_bytes))
      safe_write_bytes(paths.previous, previous_bytes);
  } catch (...) {
    // The previous copy is redundancy; the save itself is already durable.
  }
  safe_write_bytes(unique_backup_path(paths.backups_dir), raw_bytes);
  trim_rolling_backups(paths.backups_dir);
  return paths;
}

void write_active_tournament_pointer(const TournamentPaths& paths) {
  try {
    Json pointer = Json::object();
    pointer["folder"] = paths.folder.string();
    pointer["latest"] = paths.latest.string();
    pointer["previous"] = paths.previous.string();
    pointer["updatedAt"] = local_timestamp();
    // One attempt, no pauses: a pointer that cannot be written is skipped and
    // reading back falls through to the other candidates.
    safe_write_bytes(runtime().ACTIVE_TOURNAMENT_FILE, json_indented(pointer, 2, /*escape_non_ascii=*/true),
                     1, 0.0);
  } catch (...) {
  }
}

fs::path unique_backup_path(const fs::path& backups_dir) {
  using namespace std::chrono;
  const auto stamp = [](bool with_milliseconds) {
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &parts);
    std::string text(buffer, n);
    if (with_milliseconds) {
      const long long millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
      std::snprintf(buffer, sizeof buffer, "-%03lld", millis);
      text += buffer;
    }
    return text;
  };
  for (int attempt = 0; attempt < BACKUP_NAME_ATTEMPTS; ++attempt) {
    fs::path candidate =
        backups_dir / ("tournament_" + stamp(true) + "_" + secure_random_hex_digits(6) + ".json");
    std::error_code ec;
    if (!fs::exists(windows_extended_path(candidate), ec)) return candidate;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return backups_dir / ("tournament_" + stamp(false) + "_" + secure_random_hex_digits(16) + ".json");
}

void trim_rolling_backups(const fs::path& backups_dir, int limit) {
  try {
    const std::vector<fs::path> files = newest_first(list_backup_files(backups_dir));
    for (std::size_t i = static_cast<std::size_t>(std::max(limit, 0)); i < files.size(); ++i) {
      file_system().remove_file(files[i]);  // a file that cannot be deleted stays
    }
  } catch (...) {
  }
}

// ---- Deferred mirror run ---------------------------------------------------------

RedundantSaveContext& _redundant_save_context() {
  thread_local RedundantSaveContext context;
  return context;
}

ScopedRedundantSaveContext::ScopedRedundantSaveContext(bool enabled)
    : previous_(_redundant_save_context().enabled) {
  _redundant_save_context().enabled = enabled;
}

ScopedRedundantSaveContext::~ScopedRedundantSaveContext() { _redundant_save_context().enabled = previous_; }

std::uint64_t schedule_redundant_tournament_save_files(std::string_view raw_bytes,
                                                       const TournamentPaths& paths,
                                                       std::string_view previous_bytes) {
  RedundantSaveState& s = redundant_state();
  // Copies are made before the lock is taken; under it only the generation and the timer change.
  RedundantRun run;
  run.bytes.assign(raw_bytes);
  run.previous_bytes.assign(previous_bytes);
  run.paths = paths;
  const RuntimeSettings& settings = runtime();
  run.mirrors = MirrorPaths{settings.DATA_FILE, settings.LATEST_AUTOSAVE_FILE, settings.LEGACY_DATA_FILE};
  const auto quiet = std::chrono::duration<double>(std::max(0.0, s.quiet_seconds.load()));

  std::lock_guard<std::recursive_mutex> hold(s.lock);
  run.generation = ++s.generation;
  run.due = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet);
  s.timer = std::move(run);  // cancels the pending run, if any
  start_timer_thread_locked(s);
  s.wake.notify_all();
  return s.generation;
}

double redundant_save_quiet_seconds() { return redundant_state().quiet_seconds.load(); }

void set_redundant_save_quiet_seconds(double seconds) { redundant_state().quiet_seconds.store(seconds); }

void cancel_redundant_tournament_save_files() {
  RedundantSaveState& s = redundant_state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  ++s.generation;
  s.timer.reset();
  s.wake.notify_all();
}

void flush_redundant_tournament_save_files() {
  RedundantSaveState& s = redundant_state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (s.timer) s.timer->due = std::chrono::steady_clock::now();
  s.wake.notify_all();
}

bool wait_for_redundant_tournament_save_idle(double timeout_seconds) {
  RedundantSaveState& s = redundant_state();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  return s.wake.wait_until(hold, deadline, [&] { return !s.timer && !s.running; });
}

// ---- Reading back ------------------------------------------------------------------

std::optional<std::string> read_valid_json_bytes(const fs::path& path) {
  try {
    if (path.empty() || !is_existing_file(windows_extended_path(path))) return std::nullopt;
    std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes || !has_tournament_shape(parse_json_strict(*bytes))) return std::nullopt;
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

enum CandidateStage {
  POINTER_FILES,
  POINTER_BACKUPS,
  MIRRORS,
  EVENT_LATEST,
  EVENT_PREVIOUS,
  EVENT_BACKUPS,
  STAGE_COUNT,
};

// Files named `file_name` directly inside the event folders, newest first.
std::vector<fs::path> event_files(const fs::path& tournaments_dir, const char* file_name) {
  std::vector<fs::path> files;
  for (const fs::path& folder : list_folder(tournaments_dir, false)) {
    fs::path file = folder / file_name;
    if (is_existing_file(file)) files.push_back(std::move(file));
  }
  return newest_first(std::move(files));
}

}  // namespace

RecoveryCandidatePaths::RecoveryCandidatePaths() {
  const RuntimeSettings& settings = runtime();
  pointer_file_ = settings.ACTIVE_TOURNAMENT_FILE;
  data_file_ = settings.DATA_FILE;
  latest_autosave_file_ = settings.LATEST_AUTOSAVE_FILE;
  legacy_data_file_ = settings.LEGACY_DATA_FILE;
  tournaments_dir_ = settings.TOURNAMENTS_DIR;
}

std::optional<fs::path> RecoveryCandidatePaths::next() {
  for (;;) {
    while (next_index_ < pending_.size()) {
      fs::path& candidate = pending_[next_index_++];
      try {
        if (seen_.insert(path_key(candidate)).second) return std::move(candidate);
      } catch (...) {
      }
    }
    if (stage_ >= STAGE_COUNT) return std::nullopt;
    pending_.clear();
    next_index_ = 0;
    try {
      fill_stage();
    } catch (...) {
      pending_.clear();  // a stage that cannot be listed contributes nothing
    }
    ++stage_;
  }
}

void RecoveryCandidatePaths::fill_stage() {
  switch (stage_) {
    case POINTER_FILES:
      if (const auto pointer = read_active_pointer(pointer_file_)) {
        if (!pointer->latest.empty()) pending_.emplace_back(pointer->latest);
        if (!pointer->previous.empty()) pending_.emplace_back(pointer->previous);
        pointer_folder_ = pointer->folder;
      }
      break;
    case POINTER_BACKUPS:
      if (!pointer_folder_.empty())
        pending_ = newest_first(list_backup_files(pointer_folder_ / BACKUPS_DIR_NAME));
      break;
    case MIRRORS:
      pending_ = {data_file_, latest_autosave_file_, legacy_data_file_};
      break;
    case EVENT_LATEST:
      pending_ = event_files(tournaments_dir_, LATEST_FILE_NAME);
      break;
    case EVENT_PREVIOUS:
      pending_ = event_files(tournaments_dir_, PREVIOUS_FILE_NAME);
      break;
    case EVENT_BACKUPS: {
      std::vector<fs::path> backups;
      for (const fs::path& folder : list_folder(tournaments_dir_, false)) {
        std::vector<fs::path> files = list_backup_files(folder / BACKUPS_DIR_NAME);
        backups.insert(backups.end(), std::make_move_iterator(files.begin()),
                       std::make_move_iterator(files.end()));
      }
      pending_ = newest_first(std::move(backups));
      break;
    }
    default:
      break;
  }
}

RecoveryCandidatePaths iter_recovery_candidate_paths() { return RecoveryCandidatePaths(); }

std::optional<std::string> read_saved_bytes() {
  RecoveryCandidatePaths candidates;
  while (const auto path = candidates.next()) {
    if (auto bytes = read_valid_json_bytes(*path)) return bytes;
  }
  return std::nullopt;
}

// ---- Recovery list -------------------------------------------------------------------

std::optional<Json> parse_save_metadata(const fs::path& path) {
  try {
    const std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    const Json document = parse_json_strict(*bytes);
    if (!document.is_object()) return std::nullopt;

    long long total_bouts = 0;
    long long completed_bouts = 0;
    const Json& brackets = json_member(document, "brackets");
    if (!json_is_empty_like(brackets)) {
      if (!brackets.is_object()) return std::nullopt;
      for (const Json& bracket : brackets) {
        if (!bracket.is_object()) return std::nullopt;
        const Json& matches = json_member(bracket, "matches");
        if (json_is_empty_like(matches)) continue;
        if (!matches.is_array()) return std::nullopt;
        for (const Json& bout : matches) {
          if (!bout.is_object()) return std::nullopt;
          ++total_bouts;
          const Json& status = json_member(bout, "status");
          const bool done = status.is_string() && status.get_ref<const std::string&>() == "done";
          if (done || !json_is_empty_like(json_member(bout, "winner"))) ++completed_bouts;
        }
      }
    }

    const auto value_or_empty = [&](const char* key) -> Json {
      const Json& value = json_member(document, key);
      return json_is_empty_like(value) ? Json("") : value;
    };
    const auto first_of = [&](const char* key, const char* fallback) -> Json {
      const Json& value = json_member(document, key);
      return json_is_empty_like(value) ? value_or_empty(fallback) : value;
    };
    const Json& round = json_member(document, "globalRound");
    const Json& roster = json_member(document, "roster");

    Json entry = Json::object();
    for (const char* key :
         {"tournamentName", "tournamentDate", "tournamentLocation", "tournamentId", "tournamentSafeName"}) {
      entry[key] = value_or_empty(key);
    }
    entry["lastSavedTimestamp"] = first_of("lastSavedTimestamp", "savedAt");
    entry["savedAt"] = first_of("savedAt", "lastSavedTimestamp");
    entry["globalRound"] = json_is_empty_like(round) ? Json(1) : round;
    entry["completedBouts"] = completed_bouts;
    entry["totalBouts"] = total_bouts;
    entry["rosterCount"] = (roster.is_array() || roster.is_object()) ? roster.size() : 0;
    entry["path"] = path.string();
    return entry;
  } catch (...) {
    return std::nullopt;
  }
}

Json build_recovery_list(int limit) {
  const RuntimeSettings& settings = runtime();
  Json entries = Json::array();
  std::set<std::string> listed;  // resolved paths already in the list
  const auto add = [&](const fs::path& file, const char* kind) {
    if (!is_existing_file(file)) return;
    std::string key = path_key(file);
    if (listed.count(key) != 0) return;
    std::optional<Json> entry = parse_save_metadata(file);
    if (!entry) return;
    (*entry)["kind"] = kind;
    entries.push_back(std::move(*entry));
    listed.insert(std::move(key));
  };

  try {
    // The pointer's folder first, then the other entries of TOURNAMENTS_DIR,
    // newest first; only the first few are looked at, existing folders or not.
    std::vector<fs::path> folders;
    std::string pointer_folder_key;
    if (const auto pointer = read_active_pointer(settings.ACTIVE_TOURNAMENT_FILE);
        pointer && !pointer->folder.empty()) {
      folders.emplace_back(pointer->folder);
      pointer_folder_key = path_key(folders.back());
    }
    for (fs::path& entry : newest_first(list_folder(settings.TOURNAMENTS_DIR, false))) {
      if (!pointer_folder_key.empty() && path_key(entry) == pointer_folder_key) continue;
      folders.push_back(std::move(entry));
    }
    if (folders.size() > static_cast<std::size_t>(RECOVERY_LIST_FOLDER_LIMIT))
      folders.resize(RECOVERY_LIST_FOLDER_LIMIT);

    for (const fs::path& folder : folders) {
      if (!is_existing_folder(folder)) continue;
      add(folder / LATEST_FILE_NAME, "latest");
      add(folder / PREVIOUS_FILE_NAME, "previous");
      std::vector<fs::path> backups = newest_first(list_backup_files(folder / BACKUPS_DIR_NAME));
      if (backups.size() > static_cast<std::size_t>(ROLLING_BACKUP_LIMIT))
        backups.resize(ROLLING_BACKUP_LIMIT);
      for (const fs::path& backup : backups) add(backup, "backup");
    }
    add(settings.LATEST_AUTOSAVE_FILE, "latest_autosave");
    add(settings.DATA_FILE, "data_file");
    add(settings.LEGACY_DATA_FILE, "legacy");
  } catch (...) {
    // What was collected so far is still offered.
  }

  sort_newest_save_first(entries);
  const std::size_t cap = static_cast<std::size_t>(std::max(limit, 0) + RECOVERY_LIST_EXTRA_ENTRIES);
  if (entries.size() > cap) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(cap), entries.end());
  return entries;
}

}  // namespace kvt
