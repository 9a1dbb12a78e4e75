/*
 * Derives every runtime path and option from a StartupInputs snapshot, so resolve_runtime_settings
 * can be driven with a fake environment. It also holds the process-wide copy that runtime()
 * returns after install_runtime_settings. Packaged builds keep data under the local
 * application-data root unless portable mode is requested. Source builds use the repository root
 * or a portable subfolder, and an environment test folder overrides either.
 */
#include "core/runtime_settings.h"

#include <cstdlib>

#include "core/constants.h"
#include "platform/platform.h"
#include "util/text.h"

#ifndef KVT_SOURCE_ROOT
#error "KVT_SOURCE_ROOT must name the repository root"
#endif

namespace kvt {

namespace {

RuntimeSettings g_runtime;
std::atomic<int> g_active_port{DEFAULT_PORT};

// Used only to compare two folders. When canonicalisation fails the plain absolute path is
// compared instead.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path) : result;
}

}  // namespace

int _configured_start_port(const std::optional<std::string>& value) {
  if (!value) return DEFAULT_PORT;
  std::string_view text = trim_view(*value);
  // Only plain decimal digits with an optional sign count; "1e4" or "8770.0" do not.
  auto number = parse_decimal_integer(text);
  if (!number) return DEFAULT_PORT;
  // Only 8765 to 8774 are accepted. " 8770 " gives 8770, while "8775", "8700" and "abc" all give
  // 8765.
  if (*number >= DEFAULT_PORT && *number <= DEFAULT_PORT + PORT_RANGE_SIZE - 1) return static_cast<int>(*number);
  return DEFAULT_PORT;
}

bool _truthy_env(std::string_view value) {
  const std::string word = ascii_lower(trim_view(value));
  // This accepts more words than the browser switch, including "y" and "portable".
  return word == "1" || word == "y" || word == "on" || word == "yes" || word == "true" || word == "portable";
}

bool _portable_mode_requested(const std::optional<std::string>& env_value, const fs::path& runtime_root) {
  if (env_value && _truthy_env(*env_value)) return true;
  for (const char* marker : {"KVTournament_Portable.flag", "portable.flag", "PORTABLE_MODE.txt"}) {
    std::error_code ec;
    // An error while checking a marker counts as that marker being absent.
    if (fs::exists(runtime_root / marker, ec) && !ec) return true;
  }
  return false;
}

fs::path _portable_data_dir(const fs::path& runtime_root) { return runtime_root / PORTABLE_DATA_DIR_NAME; }

std::optional<fs::path> _source_test_data_dir(const std::optional<std::string>& value, const fs::path& home) {
  if (!value) return std::nullopt;
  std::string text = trim(*value);
  if (text.empty()) return std::nullopt;
  // "~" and "~/x" are expanded against home, so "~/data" becomes "<home>/data". "~user" is left as
  // it is.
  if (text[0] == '~' && (text.size() == 1 || text[1] == '/')) text = home.string() + text.substr(1);
  // A relative path is made absolute from the current working directory.
  return fs::absolute(fs::path(text)).lexically_normal();
}

fs::path _local_appdata_root(const std::optional<std::string>& localappdata, const fs::path& home) {
  // An empty value falls back to the home folder's AppData/Local.
  if (localappdata && !localappdata->empty()) return fs::path(*localappdata);
  return home / "AppData" / "Local";
}

void _migrate_legacy_frozen_data(const fs::path& new_dir, const fs::path& old_dir) {
  try {
    // The guard keeps the folder from being copied onto itself when both resolve to the same
    // place.
    if (resolved(new_dir) == resolved(old_dir)) return;
    for (const char* name : {"saves", "Tournaments", "active_tournament.json", "tournament_data.json",
                             "korvane_server.pid"}) {
      const fs::path source = old_dir / name;
      const fs::path destination = new_dir / name;
      // Only items missing from the new folder are copied. Nothing is overwritten, and the old
      // folder is never emptied.
      if (!fs::exists(source) || fs::exists(destination)) continue;
      if (fs::is_directory(source)) {
        fs::copy(source, destination, fs::copy_options::recursive);
      } else {
        fs::create_directories(destination.parent_path());
        fs::copy_file(source, destination);
      }
    }
  } catch (...) {
    // The old folder stays as it is; whatever was copied so far is kept.
  }
}

StartupInputs startup_inputs_from_process() {
  StartupInputs inputs;
  inputs.env = [](const char* name) { return platform::environment_value(name); };
  inputs.home = platform::home_folder();
  const fs::path executable = platform::executable_path();
  const fs::path executable_dir = executable.parent_path();
  std::error_code ec;
  // The build counts as packaged only if a marker file lies beside the executable. An error from
  // exists counts as not packaged.
  inputs.packaged = !executable.empty() && fs::exists(executable_dir / PACKAGED_MARKER_FILE_NAME, ec);
  if (inputs.packaged) {
    inputs.runtime_root = executable_dir;
    inputs.web_dir = (executable_dir / PACKAGED_WEB_DIR_RELATIVE).lexically_normal();
  } else {
    // A source build takes its root from the compile-time KVT_SOURCE_ROOT, whatever the current
    // directory.
    inputs.runtime_root = fs::path(KVT_SOURCE_ROOT);
    inputs.web_dir = inputs.runtime_root / "web";
  }
  return inputs;
}

RuntimeSettings resolve_runtime_settings(const StartupInputs& inputs) {
  RuntimeSettings s;
  s.PORT = _configured_start_port(inputs.env("KVTOURNAMENT_PORT_START"));
  s.PACKAGED = inputs.packaged;
  s.APP_ROOT = inputs.runtime_root;
  s.STATIC_DIR = inputs.web_dir;
  bool portable = false;
  try {
    // Any exception while checking counts as not portable.
    portable = _portable_mode_requested(inputs.env("KVTOURNAMENT_PORTABLE"), s.APP_ROOT);
  } catch (...) {
    portable = false;
  }
  s.PORTABLE_MODE = portable;

  if (s.PACKAGED) {
    if (portable) {
      s.DATA_MODE_LABEL = DATA_MODE_PORTABLE;
      s.DATA_DIR = _portable_data_dir(s.APP_ROOT);
    } else {
      s.DATA_MODE_LABEL = DATA_MODE_INSTALLED;
      const fs::path appdata = _local_appdata_root(inputs.env("LOCALAPPDATA"), inputs.home);
      s.DATA_DIR = appdata / "Korvane" / "Tournament";
      fs::create_directories(s.DATA_DIR);
      _migrate_legacy_frozen_data(s.DATA_DIR, appdata / "Korvane");
    }
  } else {
    // The test folder overrides both the portable and the source data folder, but the label still
    // shows portable when it was requested.
    const auto test_root = _source_test_data_dir(inputs.env("KVTOURNAMENT_TEST_DATA_ROOT"), inputs.home);
    s.DATA_MODE_LABEL = portable ? DATA_MODE_PORTABLE : DATA_MODE_SOURCE;
    if (test_root) {
      s.DATA_DIR = *test_root;
    } else {
      s.DATA_DIR = portable ? _portable_data_dir(s.APP_ROOT) : s.APP_ROOT;
    }
  }

  fs::create_directories(s.DATA_DIR);
  s.SAVES_DIR = s.DATA_DIR / SAVES_DIR_NAME;
  s.TOURNAMENTS_DIR = s.DATA_DIR / TOURNAMENTS_DIR_NAME;
  fs::create_directories(s.SAVES_DIR);
  fs::create_directories(s.TOURNAMENTS_DIR);

  s.DATA_FILE = s.SAVES_DIR / DATA_FILE_NAME;
  s.LATEST_AUTOSAVE_FILE = s.SAVES_DIR / LATEST_AUTOSAVE_FILE_NAME;
  s.LEGACY_DATA_FILE = s.DATA_DIR / DATA_FILE_NAME;
  s.ACTIVE_TOURNAMENT_FILE = s.DATA_DIR / ACTIVE_TOURNAMENT_FILE_NAME;
  s.LIVE_MAT_STATE_FILE = s.DATA_DIR / LIVE_MAT_STATE_FILE_NAME;
  s.LIVE_MAT_STATE_PREVIOUS_FILE = s.DATA_DIR / LIVE_MAT_STATE_PREVIOUS_FILE_NAME;
  s.RESULT_DELIVERY_JOURNAL_FILE = s.DATA_DIR / RESULT_DELIVERY_JOURNAL_FILE_NAME;
  s.RESULT_DELIVERY_PREVIOUS_FILE = s.DATA_DIR / RESULT_DELIVERY_PREVIOUS_FILE_NAME;
  s.INSTANCE_FILE = s.DATA_DIR / INSTANCE_FILE_NAME;
  // In a source build the PID file stays in the repository root even when data lives elsewhere.
  s.PID_FILE = (s.PACKAGED ? s.DATA_DIR : s.APP_ROOT) / PID_FILE_NAME;

  // A PIN variable replaces the default only when it has a value.
  if (auto pin = inputs.env(DIRECTOR_PIN_ENV)) s.DIRECTOR_TAKEOVER_PIN = *pin;
  if (auto pin = inputs.env(SCORER_PIN_ENV)) s.SCORER_TAKEOVER_PIN = *pin;
  return s;
}

const RuntimeSettings& runtime() { return g_runtime; }

void install_runtime_settings(RuntimeSettings settings) {
  // The active port is reset to the configured start port, the first port the server will try.
  g_runtime = std::move(settings);
  g_active_port.store(g_runtime.PORT);
}

// The value is DEFAULT_PORT until settings are installed, and it can be read and changed from any
// thread.
std::atomic<int>& active_port() { return g_active_port; }

}  // namespace kvt
