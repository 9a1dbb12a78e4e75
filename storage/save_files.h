// Save files of the tournament document: one folder per event with the latest
// save, the save before it and rolling backups; the pointer to the active event;
// the three mirror files; reading the newest readable document back; and the
// recovery list shown to the director. docs/save-files.md describes the layout.
//
// Ownership. This component owns every file it names below the data folder's
// "Tournaments" folder, the pointer file and the three mirror files. Folder and
// file names come from `runtime()` (core/runtime_settings.h), which must be
// installed before any function here runs. Every whole-file write goes through
// `safe_write_bytes` (util/safe_write.h), so a crash leaves each file with its
// old or its new complete content.
//
// Thread-safety. All functions may be called from any thread. Saves are
// serialised by the caller (the save turn), so two saves never write one event
// at once; the deferred mirror run writes on its own timer thread and may
// overlap a save, which the crash-safe write makes harmless. The deferred-run
// state is internally synchronised; its lock is never held during a file write.
//
// Failures. `write_tournament_save_files` throws TournamentValidationError when
// the bytes are not a JSON object and std::system_error when the event folder,
// the latest file or (when not deferred) the rolling backup cannot be written.
// Everything else here never throws (except std::bad_alloc): unreadable files
// are skipped, and failures of the pointer, the previous copy, the trim and the
// deferred run are ignored or reported on the console only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "util/json.h"

namespace kvt {

// ---- Event folders -------------------------------------------------------

// Files of one event (all absolute). `backups_dir` holds the rolling backups.
struct TournamentPaths {
  std::filesystem::path folder;
  std::filesystem::path latest;       // "tournament_latest.json"
  std::filesystem::path previous;     // "tournament_previous.json"
  std::filesystem::path backups_dir;  // "backups"
};

// {"folder", "latest", "previous", "backups_dir"} as path texts, in that order.
Json tournament_paths_json(const TournamentPaths& paths);

// A file-safe folder name: lower case, letters and digits of any script and "_"
// kept, white space and "-" turned into "_", everything else dropped, runs of "_"
// collapsed and stripped from both ends; "tournament" when nothing is left.
// The Json overload takes the value's text ("" for null). Invalid UTF-8 bytes are dropped.
std::string sanitize_tournament_safe_name(std::string_view name);
std::string sanitize_tournament_safe_name(const std::string& name);
std::string sanitize_tournament_safe_name(const char* name);
std::string sanitize_tournament_safe_name(const Json& name);

// The event folder's name: the sanitised `tournamentSafeName` (else
// `tournamentName`, else "tournament"), "_", and the trimmed `tournamentDate`
// (today's local date when empty) with every character other than a letter,
// a digit, "-" and "_" replaced by "_". Pure; creates nothing.
std::string tournament_folder_name(const Json& state);

// The event's folder in TOURNAMENTS_DIR; creates it and its "backups" folder.
// Throws std::system_error when they cannot be created.
std::filesystem::path get_tournament_folder(const Json& state);
TournamentPaths get_tournament_paths(const Json& state);

// ---- Writing -------------------------------------------------------------

// Writes one save of the document's event: the latest file (crash-safe), the
// pointer, then either schedules the deferred run (when `defer_redundant` is
// true or the calling thread's redundant-save context is enabled) or writes the
// previous copy (failures ignored), a new rolling backup and the trim at once.
// `raw_bytes` is the serialised document and is stored unchanged; `state` only
// chooses the folder. Does not write the three mirror files. A save that is not
// deferred cancels a deferred run still pending for an earlier save. Throws as
// described at the top; when the backup write fails the latest file already
// holds the save.
TournamentPaths write_tournament_save_files(const Json& state, std::string_view raw_bytes,
                                            bool defer_redundant = false);

// Writes ACTIVE_TOURNAMENT_FILE naming the event ({"folder", "latest",
// "previous", "updatedAt"}, two-space indentation, non-ASCII escaped). The write
// replaces the file whole, so a crash never leaves a torn pointer. Never fails.
void write_active_tournament_pointer(const TournamentPaths& paths);

// A fresh "tournament_{%Y-%m-%d_%H-%M-%S-mmm}_{6 hex}.json" in `backups_dir`
// (local time, secure random suffix); after 20 names already taken, a name with
// the stamp in seconds and a 16-digit suffix, unchecked. Creates nothing.
std::filesystem::path unique_backup_path(const std::filesystem::path& backups_dir);

// Keeps the newest `limit` files "tournament_*.json" of `backups_dir` (by
// modification time, then name) and deletes the rest. Never fails: a file that
// cannot be deleted or a folder that cannot be listed is left alone.
void trim_rolling_backups(const std::filesystem::path& backups_dir, int limit = ROLLING_BACKUP_LIMIT);

// ---- Deferred mirror run -------------------------------------------------
//
// An ordinary save defers its previous copy, rolling backup and the three
// mirrors (DATA_FILE, LATEST_AUTOSAVE_FILE, LEGACY_DATA_FILE) until the quiet
// period has passed without another save; each schedule cancels the pending
// run, so a burst of saves writes one backup and one set of mirrors with the
// last save's bytes. One timer thread serves all runs; it is detached and never
// keeps the process alive (a run still pending at exit is dropped: the latest
// file already holds the save). Failures of a run print
// "Deferred tournament recovery mirror warning: {message}" and end that run.

// The calling thread's request to defer the copies (`enabled`, false until set).
struct RedundantSaveContext {
  bool enabled = false;
};
RedundantSaveContext& _redundant_save_context();

// Sets the calling thread's deferral flag for its lifetime and restores the
// previous value afterwards (also when the save in between throws).
class ScopedRedundantSaveContext final {
 public:
  explicit ScopedRedundantSaveContext(bool enabled);
  ~ScopedRedundantSaveContext();
  ScopedRedundantSaveContext(const ScopedRedundantSaveContext&) = delete;
  ScopedRedundantSaveContext& operator=(const ScopedRedundantSaveContext&) = delete;

 private:
  bool previous_;
};

// Schedules the deferred run for one save: `previous_bytes` is what the latest
// file held before it ("" when nothing). Mirror paths are taken from `runtime()`
// now. Returns the run's generation (1, 2, ...).
std::uint64_t schedule_redundant_tournament_save_files(std::string_view raw_bytes,
                                                       const TournamentPaths& paths,
                                                       std::string_view previous_bytes);

// The quiet period before a scheduled run (REDUNDANT_SAVE_QUIET_SECONDS unless
// changed). Changing it affects runs scheduled afterwards; for tests.
double redundant_save_quiet_seconds();
void set_redundant_save_quiet_seconds(double seconds);

// Drops the pending run, and makes a run in progress stop before the mirrors.
void cancel_redundant_tournament_save_files();
// Makes the pending run due now (a clean shutdown may call this).
void flush_redundant_tournament_save_files();
// Waits until no run is pending or running; false when `timeout_seconds` passed first.
bool wait_for_redundant_tournament_save_idle(double timeout_seconds);

// ---- Reading back --------------------------------------------------------

// The file's bytes, unchanged, when `path` is an existing regular file whose
// content is UTF-8 JSON with the tournament shape; else no value. Never fails.
std::optional<std::string> read_valid_json_bytes(const std::filesystem::path& path);

// The recovery candidates in reading order, produced lazily (each folder is
// listed only when the walk reaches it, so a reader that stops at the first
// good file lists nothing more), each path at most once (resolved absolute
// path, or the text for a path that does not exist):
//   1. the pointer's latest, previous, then its folder's backups, newest first;
//   2. DATA_FILE, LATEST_AUTOSAVE_FILE, LEGACY_DATA_FILE;
//   3. every event folder's "tournament_latest.json", newest first;
//   4. every event folder's "tournament_previous.json", newest first;
//   5. every event folder's backups, newest first over all events.
// A pointer or listing that cannot be read contributes nothing. Never fails.
// Use once, on one thread.
class RecoveryCandidatePaths final {
 public:
  RecoveryCandidatePaths();
  // The next candidate, or no value after the last.
  std::optional<std::filesystem::path> next();

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::filesystem::path;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(RecoveryCandidatePaths* owner) : owner_(owner) { ++*this; }
    const std::filesystem::path& operator*() const { return *current_; }
    iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    RecoveryCandidatePaths* owner_ = nullptr;
    std::optional<std::filesystem::path> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  void fill_stage();  // lists the next stage's paths into pending_

  std::filesystem::path pointer_file_, data_file_, latest_autosave_file_, legacy_data_file_, tournaments_dir_;
  std::filesystem::path pointer_folder_;  // read with the pointer in stage 0
  int stage_ = 0;
  std::vector<std::filesystem::path> pending_;
  std::size_t next_index_ = 0;
  std::set<std::string> seen_;
};

RecoveryCandidatePaths iter_recovery_candidate_paths();

// The bytes of the first candidate that read_valid_json_bytes accepts, else no value.
std::optional<std::string> read_saved_bytes();

// ---- Recovery list -------------------------------------------------------

// At most this many event folders are looked at, and the list holds at most
// `limit` + RECOVERY_LIST_EXTRA_ENTRIES entries.
inline constexpr int RECOVERY_LIST_FOLDER_LIMIT = 10;
inline constexpr int RECOVERY_LIST_EXTRA_ENTRIES = 8;

// One recovery list entry without "kind": tournamentName, tournamentDate,
// tournamentLocation, tournamentId, tournamentSafeName, lastSavedTimestamp,
// savedAt, globalRound, completedBouts, totalBouts, rosterCount, path (in this
// order). No value when the file cannot be read as a JSON object or its brackets
// are not bracket objects with arrays of bout objects. Never fails.
std::optional<Json> parse_save_metadata(const std::filesystem::path& path);

// The saves the director can reopen: the pointer's folder and the newest other
// event folders (10 looked at in all), each with latest, previous and its
// newest 15 backups, then the latest_autosave, data_file and legacy mirrors;
// newest save time first; at most `limit` + 8 entries; no path twice. Each
// entry is parse_save_metadata plus "kind". Never fails.
Json build_recovery_list(int limit = ROLLING_BACKUP_LIMIT);

}  // namespace kvt
