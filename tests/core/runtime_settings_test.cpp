/*
 * Tests how resolve_runtime_settings picks the data folder and its related paths from a fake
 * environment and a temporary tree, plus the two parsers it relies on for the start port and for
 * yes-like environment words. Fixture supplies StartupInputs whose env callback reads the
 * fixture's map at the moment it is called, so entries changed after inputs() still take effect.
 * In a development run, a test data root wins over the portable switch, which in turn wins over
 * the runtime root. A packaged build uses a portable.flag file if present, or else the installed
 * folder under the local application data path.
 */
#include "core/runtime_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(StartPort, OnlyIntegersInsideTheRangeAreTaken) {
  struct Row { std::optional<std::string> value; int expected; };
  // Accepted values are integers from 8765 to 8774 after trimming outer blanks, with a leading +
  // allowed. Anything else, such as 8764, 8775, a decimal, a minus sign or an inner blank, falls
  // back to 8765.
  const Row rows[] = {
      {std::nullopt, 8765}, {"", 8765},        {"8774", 8774}, {" 8770 ", 8770}, {"8765", 8765},
      {"8775", 8765},       {"8764", 8765},    {"abc", 8765},  {"8770.0", 8765}, {"+8766", 8766},
      {"-8766", 8765},      {"87 70", 8765},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(_configured_start_port(row.value), row.expected) << (row.value ? *row.value : "<unset>");
  }
}

TEST(TruthyEnv, AcceptsTheSixWordsInAnyCaseWithBlanks) {
  // Matching is exact after trimming and ignoring case, so yy and enabled are refused.
  for (const char* yes : {"1", "y", " y ", "on", "YES", "True", "portable", "PORTABLE"}) {
    EXPECT_TRUE(_truthy_env(yes)) << yes;
  }
  for (const char* no : {"", "0", "no", "enabled", "false", "yy"}) {
    EXPECT_FALSE(_truthy_env(no)) << no;
  }
}

// Builds start-up inputs over a temporary tree with a fake environment.
struct Fixture {
  TempDir dir;
  std::map<std::string, std::string> env;
  StartupInputs inputs(bool packaged) {
    StartupInputs in;
    // Captures this, so the fixture must outlive any inputs it returns.
    in.env = [this](const char* name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    in.packaged = packaged;
    in.runtime_root = dir / "app";
    in.web_dir = dir / "app" / "web";
    in.home = dir / "home";
    // Only the runtime root is created; the web and home folders are left absent.
    std::filesystem::create_directories(in.runtime_root);
    return in;
  }
};

TEST(DataMode, DevelopmentRunUsesTestRootElsePortableElseRuntimeRoot) {
  Fixture f;
  // Trailing blanks on the test root are trimmed, as the expected DATA_DIR shows.
  f.env["KVTOURNAMENT_TEST_DATA_ROOT"] = (f.dir / "data").string() + "  ";
  RuntimeSettings with_root = resolve_runtime_settings(f.inputs(false));
  EXPECT_EQ(with_root.DATA_MODE_LABEL, "Source");
  EXPECT_EQ(with_root.DATA_DIR, f.dir / "data");
  // Resolution creates saves and Tournaments under the data folder.
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "data" / "saves"));
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "data" / "Tournaments"));
  EXPECT_EQ(with_root.STATIC_DIR, f.dir / "app" / "web");
  EXPECT_EQ(with_root.PID_FILE, f.dir / "app" / "korvane_server.pid");  // beside the program in development
  EXPECT_EQ(with_root.DATA_FILE, f.dir / "data" / "saves" / "tournament_data.json");
  EXPECT_EQ(with_root.LEGACY_DATA_FILE, f.dir / "data" / "tournament_data.json");

  f.env["KVTOURNAMENT_PORTABLE"] = " Yes ";
  // A root made only of blanks counts as unset, so the portable switch decides.
  f.env["KVTOURNAMENT_TEST_DATA_ROOT"] = "   ";
  RuntimeSettings portable = resolve_runtime_settings(f.inputs(false));
  EXPECT_EQ(portable.DATA_MODE_LABEL, "Portable");
  EXPECT_TRUE(portable.PORTABLE_MODE);
  EXPECT_EQ(portable.DATA_DIR, f.dir / "app" / "KVTournament_Data");

  f.env.clear();
  // With neither variable set, the data stays in the runtime root.
  RuntimeSettings source = resolve_runtime_settings(f.inputs(false));
  EXPECT_EQ(source.DATA_MODE_LABEL, "Source");
  EXPECT_EQ(source.DATA_DIR, f.dir / "app");
}

TEST(DataMode, TestRootExpandsHome) {
  Fixture f;
  f.env["KVTOURNAMENT_TEST_DATA_ROOT"] = "~/events";
  // ~ expands to the home folder given in the inputs.
  EXPECT_EQ(resolve_runtime_settings(f.inputs(false)).DATA_DIR, f.dir / "home" / "events");
}

TEST(DataMode, PackagedBuildWithPortableFlagKeepsDataBesideTheExecutableAndIgnoresTestRoot) {
  Fixture f;
  auto inputs = f.inputs(true);
  // The flag file only needs to exist; it is empty.
  write_file(inputs.runtime_root / "portable.flag", "");
  f.env["KVTOURNAMENT_TEST_DATA_ROOT"] = (f.dir / "ignored").string();
  RuntimeSettings s = resolve_runtime_settings(inputs);
  EXPECT_EQ(s.DATA_MODE_LABEL, "Portable");
  EXPECT_EQ(s.DATA_DIR, f.dir / "app" / "KVTournament_Data");
  EXPECT_EQ(s.PID_FILE, f.dir / "app" / "KVTournament_Data" / "korvane_server.pid");
  // The test root is not consulted, so its folder is never created.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "ignored"));
}

TEST(DataMode, InstalledModeUsesLocalAppDataAndCopiesOnlyWhatIsMissing) {
  Fixture f;
  const auto appdata = f.dir / "appdata";
  f.env["LOCALAPPDATA"] = appdata.string();
  // The older layout under Korvane holds a saves folder and a legacy document, and the new
  // Tournament folder already has saves.
  write_file(appdata / "Korvane" / "saves" / "old.json", "old-save");
  write_file(appdata / "Korvane" / "tournament_data.json", "legacy-doc");
  write_file(appdata / "Korvane" / "Tournament" / "saves" / "new.json", "new-save");  // already migrated

  RuntimeSettings s = resolve_runtime_settings(f.inputs(true));
  EXPECT_EQ(s.DATA_MODE_LABEL, "Installed");
  EXPECT_FALSE(s.PORTABLE_MODE);
  EXPECT_EQ(s.DATA_DIR, appdata / "Korvane" / "Tournament");
  // The legacy document was missing in the new folder, so it is copied.
  EXPECT_EQ(read_file(s.DATA_DIR / "tournament_data.json"), "legacy-doc");
  EXPECT_FALSE(std::filesystem::exists(s.DATA_DIR / "saves" / "old.json"));  // saves existed: not copied again
  EXPECT_EQ(read_file(appdata / "Korvane" / "tournament_data.json"), "legacy-doc");  // nothing deleted
}

TEST(DataMode, InstalledModeFallsBackToAppDataUnderHome) {
  Fixture f;
  RuntimeSettings s = resolve_runtime_settings(f.inputs(true));
  // Without LOCALAPPDATA, the application data path is built from the home folder.
  EXPECT_EQ(s.DATA_DIR, f.dir / "home" / "AppData" / "Local" / "Korvane" / "Tournament");
}

TEST(DataMode, UncreatableDataFolderFailsStartUp) {
  Fixture f;
  // A file stands where a parent folder must be created, so creating the folder throws and
  // resolution lets the error through.
  write_file(f.dir / "blocker", "a file where the folder should be");
  f.env["KVTOURNAMENT_TEST_DATA_ROOT"] = (f.dir / "blocker" / "data").string();
  EXPECT_THROW(resolve_runtime_settings(f.inputs(false)), std::filesystem::filesystem_error);
}

TEST(Settings, TakeoverPinsDefaultTo7135AndComeFromTheEnvironment) {
  Fixture f;
  RuntimeSettings defaults = resolve_runtime_settings(f.inputs(false));
  // Both pins default to 7135 when unset.
  EXPECT_EQ(defaults.DIRECTOR_TAKEOVER_PIN, "7135");
  EXPECT_EQ(defaults.SCORER_TAKEOVER_PIN, "7135");
  f.env["KVTOURNAMENT_DIRECTOR_PIN"] = "2468";
  f.env["KVTOURNAMENT_SCORER_PIN"] = "1357";
  RuntimeSettings set = resolve_runtime_settings(f.inputs(false));
  EXPECT_EQ(set.DIRECTOR_TAKEOVER_PIN, "2468");
  EXPECT_EQ(set.SCORER_TAKEOVER_PIN, "1357");
}

}  // namespace
}  // namespace kvt
