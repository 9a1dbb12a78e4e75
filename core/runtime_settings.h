// Everything the server decides once at start-up: the start port, the data mode,
// the runtime, resource and data folders, the names of every file in the data
// folder and the takeover PIN settings.
//
// `resolve_runtime_settings` computes them from explicit inputs (so tests can
// give a temporary folder and their own environment) and creates the data folder
// with its "saves" and "Tournaments" folders; it throws
// std::filesystem::filesystem_error when they cannot be created. The process
// installs the result once with `install_runtime_settings`; afterwards `runtime()`
// is read-only and safe from any thread. Only `active_port()` changes later, once,
// when the listening socket is bound.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvt {

namespace fs = std::filesystem;

// Data-mode labels reported by the banner and the version and save-location endpoints.
inline constexpr const char* DATA_MODE_PORTABLE = "Portable";
inline constexpr const char* DATA_MODE_INSTALLED = "Installed";
inline constexpr const char* DATA_MODE_SOURCE = "Source";

// File and folder names in the data folder.
inline constexpr const char* SAVES_DIR_NAME = "saves";
inline constexpr const char* TOURNAMENTS_DIR_NAME = "Tournaments";
inline constexpr const char* DATA_FILE_NAME = "tournament_data.json";
inline constexpr const char* LATEST_AUTOSAVE_FILE_NAME = "latest_autosave.json";
inline constexpr const char* ACTIVE_TOURNAMENT_FILE_NAME = "active_tournament.json";
inline constexpr const char* LIVE_MAT_STATE_FILE_NAME = "live_mat_state.json";
inline constexpr const char* LIVE_MAT_STATE_PREVIOUS_FILE_NAME = "live_mat_state_previous.json";
inline constexpr const char* RESULT_DELIVERY_JOURNAL_FILE_NAME = "scorer_result_delivery.json";
inline constexpr const char* RESULT_DELIVERY_PREVIOUS_FILE_NAME = "scorer_result_delivery_previous.json";
inline constexpr const char* INSTANCE_FILE_NAME = "korvane_instance.json";
inline constexpr const char* PID_FILE_NAME = "korvane_server.pid";
inline constexpr const char* PORTABLE_DATA_DIR_NAME = "KVTournament_Data";

// Marker file beside an installed binary that makes it a packaged build, and the
// packaged build's web folder relative to the binary's folder.
inline constexpr const char* PACKAGED_MARKER_FILE_NAME = "korvane-tournament.packaged";
inline constexpr const char* PACKAGED_WEB_DIR_RELATIVE = "../share/korvane-tournament/web";

// Environment variables naming the takeover PIN settings (both default to "7135").
inline constexpr const char* DIRECTOR_PIN_ENV = "KVTOURNAMENT_DIRECTOR_PIN";
inline constexpr const char* SCORER_PIN_ENV = "KVTOURNAMENT_SCORER_PIN";

struct RuntimeSettings {
  // First port tried and probed (KVTOURNAMENT_PORT_START, else 8765).
  int PORT = 8765;
  // True for an installed (packaged) build, false for a run from the build tree.
  bool PACKAGED = false;
  // Portable mode requested by KVTOURNAMENT_PORTABLE or a marker file.
  bool PORTABLE_MODE = false;
  // "Portable", "Installed" or "Source".
  std::string DATA_MODE_LABEL = DATA_MODE_SOURCE;
  // Folder of the executable (packaged) or the repository root (development run).
  fs::path APP_ROOT;
  // Folder the static web files are served from.
  fs::path STATIC_DIR;
  // Folder that holds every file the server writes.
  fs::path DATA_DIR;

  fs::path SAVES_DIR, TOURNAMENTS_DIR;
  fs::path DATA_FILE, LATEST_AUTOSAVE_FILE, LEGACY_DATA_FILE, ACTIVE_TOURNAMENT_FILE;
  fs::path LIVE_MAT_STATE_FILE, LIVE_MAT_STATE_PREVIOUS_FILE;
  fs::path RESULT_DELIVERY_JOURNAL_FILE, RESULT_DELIVERY_PREVIOUS_FILE;
  fs::path INSTANCE_FILE;
  // In the data folder for a packaged build, beside the program for a development run.
  fs::path PID_FILE;

  // PIN that takes over the director lease until the director sets another.
  std::string DIRECTOR_TAKEOVER_PIN = "7135";
  // PIN that takes over a mat's scorer lease until the director sets another.
  std::string SCORER_TAKEOVER_PIN = "7135";
};

// What start-up reads from the process; filled from the real process by
// `startup_inputs_from_process`, or by hand in tests.
struct StartupInputs {
  std::function<std::optional<std::string>(const char*)> env;
  bool packaged = false;
  // Packaged: the folder of the executable (links resolved). Development: the repository root.
  fs::path runtime_root;
  // Packaged: where the web files were installed. Development: the repository's web folder.
  fs::path web_dir;
  fs::path home;
};

StartupInputs startup_inputs_from_process();

RuntimeSettings resolve_runtime_settings(const StartupInputs& inputs);

// The process-wide settings. Install once before any other part of the server runs.
const RuntimeSettings& runtime();
void install_runtime_settings(RuntimeSettings settings);

// The bound port: PORT until the server binds, then the bound port.
std::atomic<int>& active_port();

// Building blocks of the resolution, exposed for tests.
int _configured_start_port(const std::optional<std::string>& value);
bool _truthy_env(std::string_view value);
bool _portable_mode_requested(const std::optional<std::string>& env_value, const fs::path& runtime_root);
fs::path _portable_data_dir(const fs::path& runtime_root);
std::optional<fs::path> _source_test_data_dir(const std::optional<std::string>& value, const fs::path& home);
fs::path _local_appdata_root(const std::optional<std::string>& localappdata, const fs::path& home);
// Copies what the older installed layout kept in `old_dir` into `new_dir`, never
// overwriting; stops silently at the first error.
void _migrate_legacy_frozen_data(const fs::path& new_dir, const fs::path& old_dir);

}  // namespace kvt
