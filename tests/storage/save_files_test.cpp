/*
 * Exercises the tournament save-file storage: folder naming, saves that rotate latest into
 * previous and add rolling backups, the deferred mirror run, reading a save back through recovery
 * candidates, and the recovery list. SaveFilesTest points the runtime settings at a fresh data
 * folder inside its own temp dir, and TearDown cancels and waits out any deferred run so no
 * background write lands in the next test. FileSystem subclasses installed through
 * ScopedFileSystem inject errors, so tests can check what survives a failed or crashed save.
 * Helpers build small event documents and their stored bytes so file contents can be compared byte
 * for byte.
 */
#include "storage/save_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include "core/console.h"
#include "core/runtime_settings.h"
#include "storage/tournament_document.h"
#include "tests/support/temp_dir.h"
#include "util/file_system.h"
#include "util/json_text.h"
#include "util/local_time.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The stored form of a document: compact, non-ASCII escaped.
std::string save_bytes(const Json& document) {
  std::string out;
  append_json(out, document, JsonFormat{",", ":", -1, true, false});
  return out;
}

// Builds a minimal document that holds the tournament keys; name and date decide the event folder,
// while marker only makes otherwise equal saves differ in bytes, so a test can tell which save a
// file holds.
Json event(const std::string& name, const std::string& date, int marker = 0) {
  Json document = parse_json_strict(R"({"roster":[],"brackets":{},"mats":[],"tourneyMode":"bracket"})");
  document["tournamentName"] = name;
  document["tournamentDate"] = date;
  document["marker"] = marker;
  return document;
}

// Uses the error_code overloads, so a missing folder gives an empty list instead of throwing;
// names are sorted so results compare directly with literal vectors.
std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Backdates the modification time by age from now; trimming, candidate order and folder listing
// all order by this time.
void set_age(const fs::path& path, std::chrono::minutes age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Every test runs over its own data folder; deferred runs never outlive a test.
class SaveFilesTest : public ::testing::Test {
 protected:
  // Each test gets its own data folder under its temp dir, so saves from one test are never read
  // back by another.
  void SetUp() override { use_data_folder(dir_ / "data"); }

  // Cancelling first and then waiting up to 30 s keeps a pending deferred run from writing into a
  // later test's folder; the quiet period is reset because several tests shorten it and one test
  // relies on the default.
  void TearDown() override {
    cancel_redundant_tournament_save_files();
    EXPECT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
    set_redundant_save_quiet_seconds(REDUNDANT_SAVE_QUIET_SECONDS);
  }

  // The environment callback answers only the test data-root variable and reports every other
  // variable unset, so the resolved settings come from the given folder alone; this can be called
  // again mid-test to switch to a new data folder.
  void use_data_folder(const fs::path& data) {
    StartupInputs inputs;
    inputs.env = [data](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "KVTOURNAMENT_TEST_DATA_ROOT") return data.string();
      return std::nullopt;
    };
    inputs.runtime_root = dir_.path();
    inputs.web_dir = dir_ / "web";
    inputs.home = dir_ / "home";
    install_runtime_settings(resolve_runtime_settings(inputs));
  }

  const RuntimeSettings& rt() const { return runtime(); }

  // Scratch folder owned by the fixture; runtime root, web and home all resolve inside it.
  TempDir dir_;
};

// ---- Folder names ----------------------------------------------------------

TEST(SanitizeTournamentSafeName, KeepsLettersAndDigitsOfAnyScript) {
  struct Row {
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {"Spring Open - Day 2!", "spring_open_day_2"},
      {"  __Hello--World__  ", "hello_world"},
      {"a.b/c\\d", "abcd"},
      {"ÉCOLE\tSaint-Jean", "école_saint_jean"},
      {"東京 大会", "東京_大会"},
      {"Турнир №5", "турнир_5"},
      {"بطولة ٣", "بطولة_٣"},
      {"🏆 Cup", "cup"},
      {"line\nbreak\u00a0nbsp", "line_break_nbsp"},
      {"", "tournament"},
      {"---", "tournament"},
      {"!!!", "tournament"},
      {"bad\xff"
       "byte",
       "badbyte"},
  };
  for (const Row& row : rows) EXPECT_EQ(sanitize_tournament_safe_name(row.input), row.expected) << row.input;
  // A null value falls back to the default name, and a number is named by its digits.
  EXPECT_EQ(sanitize_tournament_safe_name(Json()), "tournament");
  EXPECT_EQ(sanitize_tournament_safe_name(Json(2026)), "2026");
}

TEST_F(SaveFilesTest, EventFolderIsOneSafeFolderInsideTournaments) {
  // Rows without a usable date expect today's local date in the same format.
  const std::string today = local_time_text("%Y-%m-%d");
  struct Row {
    const char* state;
    std::string expected;
  };
  const Row rows[] = {
      {R"({"tournamentName":"Spring Open - Day 2!","tournamentDate":"2026-09-12"})",
       "spring_open_day_2_2026-09-12"},
      {R"({"tournamentSafeName":"Fall_Classic","tournamentName":"Other","tournamentDate":" 2026-10-01 "})",
       "fall_classic_2026-10-01"},
      {R"({"tournamentSafeName":"","tournamentName":"Åre Öppna","tournamentDate":"2026-01-02"})",
       "åre_öppna_2026-01-02"},
      {R"({"tournamentSafeName":"!!!","tournamentName":"Ignored","tournamentDate":"2026-09-12"})",
       "tournament_2026-09-12"},
      {R"({"tournamentDate":"2026-09-12"})", "tournament_2026-09-12"},
      {R"({"tournamentName":"Open","tournamentDate":"2026/09\\12"})", "open_2026_09_12"},
      {R"({"tournamentName":"Open","tournamentDate":"../../x"})", "open_______x"},
      {R"({"tournamentName":"Open","tournamentDate":"C:\\x:y"})", "open_C__x_y"},
      {R"({"tournamentName":"Open"})", "open_" + today},
      {R"({"tournamentName":"Open","tournamentDate":"   "})", "open_" + today},
      {R"({})", "tournament_" + today},
  };
  for (const Row& row : rows) {
    const Json state = parse_json_strict(row.state);
    EXPECT_EQ(tournament_folder_name(state), row.expected) << row.state;
    // Getting the paths also creates the backups folder, which the next check relies on.
    const TournamentPaths paths = get_tournament_paths(state);
    EXPECT_EQ(paths.folder, rt().TOURNAMENTS_DIR / row.expected) << row.state;
    EXPECT_TRUE(fs::is_directory(paths.backups_dir)) << row.state;
    EXPECT_EQ(paths.latest, paths.folder / "tournament_latest.json");
    EXPECT_EQ(paths.previous, paths.folder / "tournament_previous.json");
    EXPECT_EQ(paths.backups_dir, paths.folder / "backups");
  }
  // Nothing was created anywhere but directly inside Tournaments.
  EXPECT_EQ(file_names(rt().DATA_DIR), (std::vector<std::string>{"Tournaments", "saves"}));
  // The four paths are exposed as strings under fixed keys; comparing dumped text also checks the
  // values exactly.
  EXPECT_EQ(tournament_paths_json(get_tournament_paths(event("X", "2026-01-01"))).dump(),
            Json({{"folder", (rt().TOURNAMENTS_DIR / "x_2026-01-01").string()},
                  {"latest", (rt().TOURNAMENTS_DIR / "x_2026-01-01" / "tournament_latest.json").string()},
                  {"previous", (rt().TOURNAMENTS_DIR / "x_2026-01-01" / "tournament_previous.json").string()},
                  {"backups_dir", (rt().TOURNAMENTS_DIR / "x_2026-01-01" / "backups").string()}})
                .dump());
}

// ---- Writing ---------------------------------------------------------------

TEST_F(SaveFilesTest, SavesRotateLatestIntoPreviousAndAddABackupEach) {
  const std::string first = save_bytes(event("Spring Open", "2026-09-12", 1));
  const std::string second = save_bytes(event("Spring Open", "2026-09-12", 2));
  // First save: there is nothing to rotate yet, so no previous file, and exactly one backup.
  const TournamentPaths paths = write_tournament_save_files(event("Spring Open", "2026-09-12"), first);
  EXPECT_EQ(read_file(paths.latest), first);
  EXPECT_FALSE(fs::exists(paths.previous));
  EXPECT_EQ(file_names(paths.backups_dir).size(), 1u);

  // The second save moves what latest held into previous before writing the new bytes.
  write_tournament_save_files(event("Spring Open", "2026-09-12"), second);
  EXPECT_EQ(read_file(paths.latest), second);
  EXPECT_EQ(read_file(paths.previous), first);
  const auto backups = file_names(paths.backups_dir);
  ASSERT_EQ(backups.size(), 2u);
  std::set<std::string> contents;
  for (const auto& name : backups) {
    // Backup names carry date, time to milliseconds and six hex characters, so two saves in the
    // same millisecond still get distinct names.
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(tournament_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}_[0-9a-f]{6}\.json)")))
        << name;
    contents.insert(read_file(paths.backups_dir / name));
  }
  // Compared as a set because the name order of the two backups is not what is being checked.
  EXPECT_EQ(contents, (std::set<std::string>{first, second}));
  // The mirrors are written by the deferred run or by a recovery save, never here.
  EXPECT_FALSE(fs::exists(rt().DATA_FILE));
  EXPECT_FALSE(fs::exists(rt().LATEST_AUTOSAVE_FILE));
  EXPECT_FALSE(fs::exists(rt().LEGACY_DATA_FILE));
  // No leftover temporary or pending file remains next to the event files after a successful save.
  EXPECT_EQ(file_names(paths.folder),
            (std::vector<std::string>{"backups", "tournament_latest.json", "tournament_previous.json"}));
}

TEST_F(SaveFilesTest, PointerNamesTheEventInFixedKeyOrderWithNonAsciiEscaped) {
  const TournamentPaths paths = write_tournament_save_files(event("Åre Open", "2026-09-12"),
                                                            save_bytes(event("Åre Open", "2026-09-12")));
  // Every save rewrites the active-tournament pointer to name the folder just saved.
  const std::string text = read_file(rt().ACTIVE_TOURNAMENT_FILE);
  // The pointer holds only ASCII bytes, so the å in the folder name must appear escaped.
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "pointer must be pure ASCII";
  EXPECT_NE(text.find("\\u00e5re_open_2026-09-12"), std::string::npos) << text;
  // The text starts with a brace, a newline and two spaces of indent before folder, so the pointer
  // is pretty-printed with folder first.
  EXPECT_EQ(text.rfind("{\n  \"folder\": \"", 0), 0u) << text;

  const Json pointer = parse_json_strict(text);
  std::vector<std::string> keys;
  for (const auto& item : pointer.items()) keys.push_back(item.key());
  // Keys come back in writing order, so this checks the fixed order folder, latest, previous,
  // updatedAt.
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "latest", "previous", "updatedAt"}));
  EXPECT_EQ(pointer["folder"], paths.folder.string());
  EXPECT_EQ(pointer["latest"], paths.latest.string());
  EXPECT_EQ(pointer["previous"], paths.previous.string());
  // updatedAt is a local timestamp to the second with no zone suffix.
  EXPECT_TRUE(std::regex_match(pointer["updatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(fs::path(pointer["folder"].get<std::string>()).is_absolute());
}

// Sixteen saves make sixteen backups and the trim drops the oldest, so fifteen remain and the last
// save's copy is among them.
TEST_F(SaveFilesTest, SixteenSavesKeepFifteenBackups) {
  const Json state = event("Dual Meet", "2026-03-01");
  TournamentPaths paths;
  for (int i = 1; i <= 16; ++i)
    paths = write_tournament_save_files(state, save_bytes(event("Dual Meet", "2026-03-01", i)));
  const auto backups = file_names(paths.backups_dir);
  EXPECT_EQ(backups.size(), 15u);
  std::set<std::string> contents;
  for (const auto& name : backups) contents.insert(read_file(paths.backups_dir / name));
  EXPECT_TRUE(contents.count(save_bytes(event("Dual Meet", "2026-03-01", 16)))) << "the newest save is kept";
}

TEST_F(SaveFilesTest, TrimKeepsTheNewestBackupsByModificationTimeAndNothingElseIsTouched) {
  const fs::path backups = dir_ / "backups";
  // Six backup-named files aged 10 to 60 minutes, so tournament_0 is newest and tournament_5
  // oldest.
  for (int i = 0; i < 6; ++i) {
    const fs::path file = backups / ("tournament_" + std::to_string(i) + ".json");
    write_file(file, "{}");
    set_age(file, std::chrono::minutes(10 * (i + 1)));  // tournament_0 is the newest
  }
  // Files that do not match the tournament_*.json pattern, a very old matching file, and a folder
  // with a backup-like name check what the trim may delete.
  write_file(backups / "notes.json", "{}");
  write_file(backups / "tournament_9.json.pending", "{}");
  write_file(backups / "tournament_old.json", "{}");
  set_age(backups / "tournament_old.json", std::chrono::minutes(600));
  fs::create_directories(backups / "tournament_folder.json");

  // With a keep count of three, only tournament_0 to 2 survive; tournament_3 to 5 and
  // tournament_old go, while notes.json, the .pending file and the folder are left alone because
  // only regular files named like backups are counted.
  trim_rolling_backups(backups, 3);
  EXPECT_EQ(
      file_names(backups),
      (std::vector<std::string>{"notes.json", "tournament_0.json", "tournament_1.json", "tournament_2.json",
                                "tournament_9.json.pending", "tournament_folder.json"}));
  // A missing folder with the default keep count returns quietly.
  trim_rolling_backups(dir_ / "missing");  // never fails
}

TEST_F(SaveFilesTest, UniqueBackupPathsAreFreshNamesInTheBackupsFolder) {
  const fs::path backups = dir_ / "b";
  std::set<fs::path> seen;
  // Each path is written before the next call, so a later call returning a name that already
  // exists would show up as a duplicate.
  for (int i = 0; i < 50; ++i) {
    const fs::path path = unique_backup_path(backups);
    EXPECT_EQ(path.parent_path(), backups);
    EXPECT_TRUE(seen.insert(path).second);
    write_file(path, "{}");
  }
}

TEST_F(SaveFilesTest, BytesThatAreNotAJsonObjectAreRefusedBeforeAnythingIsWritten) {
  // An array, a string, truncated JSON, empty input and two objects in a row are all refused with
  // the same message.
  for (const char* bytes : {"[1,2]", "\"text\"", "{\"a\":", "", "{} {}"}) {
    try {
      write_tournament_save_files(event("Open", "2026-01-01"), bytes);
      ADD_FAILURE() << "accepted " << bytes;
    } catch (const TournamentValidationError& error) {
      EXPECT_STREQ(error.what(), "Save payload is not a tournament object");
    }
  }
  // Neither an event folder nor the pointer exists afterwards, so validation runs before any
  // file-system write.
  EXPECT_TRUE(file_names(rt().TOURNAMENTS_DIR).empty());
  EXPECT_FALSE(fs::exists(rt().ACTIVE_TOURNAMENT_FILE));
}

// Denies every new file in one folder, as a program holding the file open does.
class DeniedFolder final : public FileSystem {
 public:
  // Returns EACCES for any new file whose parent is exactly the given folder; files in subfolders
  // such as backups pass through.
  explicit DeniedFolder(fs::path folder) : folder_(std::move(folder)) {}
  int write_new_file(const fs::path& path, std::string_view data) override {
    if (path.parent_path() == folder_) return EACCES;
    return FileSystem::write_new_file(path, data);
  }

 private:
  fs::path folder_;
};

TEST_F(SaveFilesTest, DeniedLatestWriteLeavesPendingFileAndFailsTheSave) {
  const Json state = event("Open", "2026-01-01");
  const std::string old_bytes = save_bytes(event("Open", "2026-01-01", 1));
  const std::string new_bytes = save_bytes(event("Open", "2026-01-01", 2));
  const TournamentPaths paths = write_tournament_save_files(state, old_bytes);
  const std::string pointer_before = read_file(rt().ACTIVE_TOURNAMENT_FILE);

  // Denial starts only after one good save, so there are old bytes to protect.
  DeniedFolder denied(paths.folder);
  {
    ScopedFileSystem scope(denied);
    try {
      write_tournament_save_files(state, new_bytes);
      FAIL() << "a denied latest write must fail the save";
    } catch (const std::system_error& error) {
      // The failure surfaces as std::system_error carrying the errno value.
      EXPECT_EQ(error.code().value(), EACCES);
    }
  }
  // After the denied save: latest keeps the old bytes, the new bytes are left in
  // tournament_latest.json.pending, no backup was added, the pointer is unchanged, and reading
  // back still yields the old save.
  EXPECT_EQ(read_file(paths.latest), old_bytes);
  EXPECT_EQ(read_file(paths.folder / "tournament_latest.json.pending"), new_bytes);
  EXPECT_EQ(file_names(paths.backups_dir).size(), 1u) << "no backup of a failed save";
  EXPECT_EQ(read_file(rt().ACTIVE_TOURNAMENT_FILE), pointer_before);
  EXPECT_EQ(read_saved_bytes(), old_bytes);
}

// Fails the Nth file-system call (from 0), or with `crash` that call and every
// later one, as if the process died there. A failing new-file write leaves half
// its data behind, as a crash in the middle of it would.
class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem(int fail_at, bool crash) : fail_at_(fail_at), crash_(crash) {}

  // Every overridden call goes through failing(), so each one counts toward the failing index
  // whatever its kind.
  int create_directories(const fs::path& dir) override {
    return failing() ? EIO : FileSystem::create_directories(dir);
  }
  int write_new_file(const fs::path& path, std::string_view data) override {
    if (failing()) {
      // Writes the first half of the data before reporting EIO, leaving a torn file as a crash
      // mid-write would.
      FileSystem::write_new_file(path, data.substr(0, data.size() / 2));
      return EIO;
    }
    return FileSystem::write_new_file(path, data);
  }
  int write_file_in_place(const fs::path& path, std::string_view data) override {
    if (failing()) {
      FileSystem::write_file_in_place(path, data.substr(0, data.size() / 2));
      return EIO;
    }
    return FileSystem::write_file_in_place(path, data);
  }
  int rename_replace(const fs::path& from, const fs::path& to) override {
    return failing() ? EIO : FileSystem::rename_replace(from, to);
  }
  int sync_directory(const fs::path& dir) override {
    return failing() ? EIO : FileSystem::sync_directory(dir);
  }
  int remove_file(const fs::path& path) override { return failing() ? EIO : FileSystem::remove_file(path); }

  // True once the call at fail_at was made; for example with fail_at 3 it turns true on the fourth
  // call, and stays false if the save made three calls or fewer.
  bool triggered() const { return calls_ > fail_at_; }

 private:
  // Counts every call; without crash only the call equal to fail_at fails, with crash that call
  // and all later ones fail.
  bool failing() {
    const int call = calls_++;
    return crash_ ? call >= fail_at_ : call == fail_at_;
  }
  int fail_at_;
  bool crash_;
  int calls_ = 0;
};

TEST_F(SaveFilesTest, FailureAtEveryStepOfASaveReadsBackTheOldOrTheNewDocument) {
  // The old event already has a previous copy and a full set of backups, so the
  // failing save also goes through the previous copy and the trim.
  struct Mode {
    const char* name;
    bool crash;
    bool other_event;
  };
  const Mode modes[] = {{"fail one call", false, false},
                        {"crash", true, false},
                        {"fail one call, other event", false, true},
                        {"crash, other event", true, true}};
  for (const Mode& mode : modes) {
    // Moves the failing index up by one each round until a save finishes without reaching it, so
    // every call of the save fails once in each mode.
    for (int fail_at = 0;; ++fail_at) {
      SCOPED_TRACE(std::string(mode.name) + ", failing call " + std::to_string(fail_at));
      // A fresh data folder per round, named by mode letters and index, keeps files from earlier
      // rounds out of this one.
      use_data_folder(dir_ / (std::string(mode.crash ? "c" : "f") + (mode.other_event ? "o" : "s") +
                              std::to_string(fail_at)));
      const Json old_state = event("Spring Open", "2026-09-12");
      const Json new_state = mode.other_event ? event("Fall Open", "2026-10-10") : old_state;
      const std::string old_bytes = save_bytes(old_state);
      // Two saves give latest, previous and two backups; the loop then adds older synthetic
      // backups up to ROLLING_BACKUP_LIMIT, so the set is full and the failing save must trim.
      const TournamentPaths old_paths = write_tournament_save_files(old_state, old_bytes);
      write_tournament_save_files(old_state, old_bytes);
      for (int i = 2; i < ROLLING_BACKUP_LIMIT; ++i) {
        write_file(old_paths.backups_dir / ("tournament_old_" + std::to_string(i) + ".json"), old_bytes);
        set_age(old_paths.backups_dir / ("tournament_old_" + std::to_string(i) + ".json"),
                std::chrono::minutes(i));
      }
      std::string new_bytes = save_bytes(new_state);
      // Adds a 4000-character field just before the closing brace: the bytes stay a valid object
      // but are large enough that a half write is clearly torn.
      new_bytes.insert(new_bytes.size() - 1, ",\"new\":\"" + std::string(4000, 'n') + "\"");

      FaultyFileSystem faulty(fail_at, mode.crash);
      bool saved = true;
      {
        ScopedFileSystem scope(faulty);
        try {
          write_tournament_save_files(new_state, new_bytes);
        } catch (const std::system_error& error) {
          saved = false;
          EXPECT_EQ(error.code().value(), EIO);
        }
      }
      // Whatever failed, some save must read back, and it must be exactly the old or the new
      // bytes.
      const std::optional<std::string> read_back = read_saved_bytes();
      ASSERT_TRUE(read_back.has_value()) << "an old save existed";
      EXPECT_TRUE(*read_back == old_bytes || *read_back == new_bytes);
      // For the same event a save that reported success must read back the new bytes; for another
      // event only old-or-new is required.
      if (saved && !mode.other_event) {
        EXPECT_EQ(*read_back, new_bytes);
      }
      // The save made fewer calls than fail_at, so every earlier index has already covered one of
      // its calls and the loop can stop.
      if (!faulty.triggered()) {
        EXPECT_TRUE(saved);
        EXPECT_EQ(*read_back, new_bytes);
        break;  // every call of the save has failed once
      }
      // No save file, pointer included, is ever torn.
      for (const auto& entry : fs::recursive_directory_iterator(rt().DATA_DIR)) {
        // Pending files end in .pending, not .json, so they are skipped; every .json file, pointer
        // included, must still parse.
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
          EXPECT_NO_THROW(parse_json_strict(read_file(entry.path()))) << entry.path();
        }
      }
      // Bounds the loop in case a save keeps making more calls than the index reaches.
      ASSERT_LT(fail_at, 200) << "the save never succeeded";
    }
  }
}

// ---- Deferred mirror run -----------------------------------------------------

TEST_F(SaveFilesTest, BurstOfDeferredSavesWritesOneBackupAndOneSetOfMirrors) {
  // A one-second quiet period keeps the test short while the burst below still falls inside it.
  set_redundant_save_quiet_seconds(1.0);
  const Json state = event("Open", "2026-01-01");
  std::vector<std::string> saves;
  TournamentPaths paths;
  std::uint64_t last_generation = 0;
  {
    // Saves on this thread inside the scope defer backups, previous rotation and mirrors to a
    // background run.
    ScopedRedundantSaveContext defer(true);
    for (int i = 1; i <= 5; ++i) {
      saves.push_back(save_bytes(event("Open", "2026-01-01", i)));
      paths = write_tournament_save_files(state, saves.back());
      EXPECT_EQ(read_file(paths.latest), saves.back()) << "the latest file holds every save at once";
    }
  }
  // Right after the burst there is no backup, no mirror and no previous file; only latest was
  // written.
  EXPECT_TRUE(file_names(paths.backups_dir).empty()) << "copies wait for the quiet period";
  EXPECT_FALSE(fs::exists(rt().DATA_FILE));
  EXPECT_FALSE(fs::exists(paths.previous));

  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
  const auto backups = file_names(paths.backups_dir);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(paths.backups_dir / backups[0]), saves[4]);
  // After the run: one backup of the last save, previous holds the fourth save (what latest held
  // just before the fifth), and all three mirrors hold the fifth.
  EXPECT_EQ(read_file(paths.previous), saves[3]) << "what the latest file held before the last save";
  EXPECT_EQ(read_file(rt().DATA_FILE), saves[4]);
  EXPECT_EQ(read_file(rt().LATEST_AUTOSAVE_FILE), saves[4]);
  EXPECT_EQ(read_file(rt().LEGACY_DATA_FILE), saves[4]);

  // Generations count up; a new schedule replaces the pending run.
  last_generation = schedule_redundant_tournament_save_files(saves[0], paths, "");
  EXPECT_EQ(schedule_redundant_tournament_save_files(saves[1], paths, ""), last_generation + 1);
  flush_redundant_tournament_save_files();
  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
  EXPECT_EQ(read_file(rt().DATA_FILE), saves[1]);
  EXPECT_EQ(file_names(paths.backups_dir).size(), 2u);
}

TEST_F(SaveFilesTest, DeferredCopiesWaitTheRealQuietPeriod) {
  // Relies on TearDown having restored the default quiet period of five seconds.
  ASSERT_EQ(redundant_save_quiet_seconds(), 5.0);
  const Json state = event("Open", "2026-01-01");
  TournamentPaths paths;
  for (int i = 1; i <= 3; ++i) {
    // Passing true defers the copies for this call without a scoped context.
    paths = write_tournament_save_files(state, save_bytes(event("Open", "2026-01-01", i)),
                                        /*defer_redundant=*/true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(file_names(paths.backups_dir).empty());
  EXPECT_FALSE(fs::exists(rt().DATA_FILE));
  // Waits longer than the real five-second quiet period so the single run can finish.
  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(60.0));
  EXPECT_EQ(file_names(paths.backups_dir).size(), 1u);
  EXPECT_EQ(read_file(rt().DATA_FILE), save_bytes(event("Open", "2026-01-01", 3)));
}

TEST_F(SaveFilesTest, FailingDeferredRunWarnsAndStopsAtTheFailedFile) {
  // A 50 ms quiet period lets the run start almost at once.
  set_redundant_save_quiet_seconds(0.05);
  // A folder at the data-file path makes writing that mirror fail.
  fs::create_directories(rt().DATA_FILE / "in-the-way");  // a folder where the mirror belongs
  std::vector<std::string> lines;
  std::mutex lines_lock;
  // The capture callback may run on the deferred run's thread, hence the mutex around lines.
  ScopedConsoleCapture capture([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_lock);
    lines.push_back(line);
  });
  const TournamentPaths paths =
      write_tournament_save_files(event("Open", "2026-01-01"), save_bytes(event("Open", "2026-01-01")), true);
  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
  // The backup exists but the autosave mirror does not: the run writes the backup before the
  // data-file mirror and stops at its failure without trying the autosave file.
  EXPECT_EQ(file_names(paths.backups_dir).size(), 1u);
  EXPECT_FALSE(fs::exists(rt().LATEST_AUTOSAVE_FILE)) << "the run ends at the first failure";
  std::lock_guard<std::mutex> hold(lines_lock);
  // The failure is reported as exactly one console warning line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Deferred tournament recovery mirror warning: "), std::string::npos) << lines[0];
}

TEST_F(SaveFilesTest, CancelledRunWritesNothing) {
  set_redundant_save_quiet_seconds(0.2);
  const TournamentPaths paths =
      write_tournament_save_files(event("Open", "2026-01-01"), save_bytes(event("Open", "2026-01-01")), true);
  // Cancelled well within the 200 ms quiet period.
  cancel_redundant_tournament_save_files();
  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
  // Sleeping past the quiet period shows the cancelled run does not fire late.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(file_names(paths.backups_dir).empty());
  EXPECT_FALSE(fs::exists(rt().DATA_FILE));
}

TEST_F(SaveFilesTest, ImmediateSaveCancelsTheOlderPendingRunSoNothingRollsBack) {
  set_redundant_save_quiet_seconds(0.3);
  const Json state = event("Open", "2026-01-01");
  const std::string ordinary = save_bytes(event("Open", "2026-01-01", 1));
  const std::string recovery = save_bytes(event("Open", "2026-01-01", 2));
  // A deferred save is pending when an immediate save of the same event arrives.
  const TournamentPaths paths = write_tournament_save_files(state, ordinary, /*defer_redundant=*/true);
  write_tournament_save_files(state, recovery);
  ASSERT_TRUE(wait_for_redundant_tournament_save_idle(30.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The immediate save rotated the ordinary bytes into previous and made the only backup; the
  // cancelled run never wrote its older copies.
  EXPECT_EQ(read_file(paths.latest), recovery);
  EXPECT_EQ(read_file(paths.previous), ordinary);
  const auto backups = file_names(paths.backups_dir);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(paths.backups_dir / backups[0]), recovery);
  EXPECT_FALSE(fs::exists(rt().DATA_FILE)) << "the older run must not write the mirrors";
}

TEST(RedundantSaveContext, IsPerThreadAndRestoredByTheScope) {
  // The context is off by default, is seen only by the thread that set it, and the inner scope
  // restores the outer value even when unwound by an exception.
  EXPECT_FALSE(_redundant_save_context().enabled);
  {
    ScopedRedundantSaveContext outer(true);
    EXPECT_TRUE(_redundant_save_context().enabled);
    bool other_thread_sees = true;
    std::thread([&] { other_thread_sees = _redundant_save_context().enabled; }).join();
    EXPECT_FALSE(other_thread_sees);
    try {
      ScopedRedundantSaveContext inner(false);
      EXPECT_FALSE(_redundant_save_context().enabled);
      throw std::runtime_error("save failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(_redundant_save_context().enabled);
  }
  EXPECT_FALSE(_redundant_save_context().enabled);
}

// ---- Reading back ------------------------------------------------------------

TEST_F(SaveFilesTest, ReadValidJsonBytesAcceptsTournamentShapedObjectsOnly) {
  struct Row {
    const char* name;
    std::string content;
    bool accepted;
  };
  // Rows show that an object is accepted when it has a tournament key such as version or mats,
  // even with a null value and surrounding whitespace, while arrays, objects without such keys,
  // invalid or empty JSON, and invalid UTF-8 are refused.
  const Row rows[] = {
      {"only version", R"({"version":3})", true},
      {"only mats, spaced", " { \"mats\" : null }\n", true},
      {"full document", save_bytes(event("Open", "2026-01-01")), true},
      {"array", R"([{"version":3}])", false},
      {"object without tournament keys", R"({"name":"x"})", false},
      {"invalid JSON", R"({"version":)", false},
      {"empty file", "", false},
      {"invalid UTF-8", "{\"version\":\"\xff\"}", false},
  };
  for (const Row& row : rows) {
    const fs::path file = dir_ / (std::string(row.name) + ".json");
    write_file(file, row.content);
    const auto bytes = read_valid_json_bytes(file);
    EXPECT_EQ(bytes.has_value(), row.accepted) << row.name;
    if (bytes) {
      // Accepted bytes are returned exactly as stored, whitespace included.
      EXPECT_EQ(*bytes, row.content) << "bytes come back unchanged";
    }
  }
  fs::create_directories(dir_ / "folder.json");
  // A folder, a missing file and an empty path all read as nothing instead of throwing.
  EXPECT_FALSE(read_valid_json_bytes(dir_ / "folder.json"));
  EXPECT_FALSE(read_valid_json_bytes(dir_ / "missing.json"));
  EXPECT_FALSE(read_valid_json_bytes(""));
}

TEST_F(SaveFilesTest, CandidatesComeInReadingOrderWithoutDuplicates) {
  const TournamentPaths a = get_tournament_paths(event("A", "2026-01-01"));
  const TournamentPaths b = get_tournament_paths(event("B", "2026-01-01"));
  const std::string doc = R"({"version":1})";
  // Writes the file and backdates it; get_tournament_paths above already created each backups
  // folder.
  const auto put = [&](const fs::path& file, int age_minutes) {
    write_file(file, doc);
    set_age(file, std::chrono::minutes(age_minutes));
  };
  put(a.latest, 60);
  put(a.previous, 120);
  put(a.backups_dir / "tournament_1.json", 180);
  put(a.backups_dir / "tournament_2.json", 240);
  put(b.latest, 30);
  put(b.previous, 300);
  put(b.backups_dir / "tournament_3.json", 10);
  put(rt().DATA_FILE, 1);
  put(rt().LATEST_AUTOSAVE_FILE, 1);
  write_active_tournament_pointer(a);

  std::vector<fs::path> order;
  for (const fs::path& path : iter_recovery_candidate_paths()) order.push_back(path);
  // The pointer's folder comes first: latest, previous, then backups newest first by modification
  // time (tournament_1 at 180 min before tournament_2 at 240). Then come the three mirrors, then
  // other event folders. B's backup is the newest file of all yet comes last, so folder order wins
  // over age.
  const std::vector<fs::path> expected = {a.latest,
                                          a.previous,
                                          a.backups_dir / "tournament_1.json",
                                          a.backups_dir / "tournament_2.json",
                                          rt().DATA_FILE,
                                          rt().LATEST_AUTOSAVE_FILE,
                                          rt().LEGACY_DATA_FILE,  // a missing mirror is still a candidate
                                          b.latest,
                                          b.previous,
                                          b.backups_dir / "tournament_3.json"};
  EXPECT_EQ(order, expected);
}

TEST_F(SaveFilesTest, CandidateFoldersAreListedOnlyWhenTheWalkReachesThem) {
  const TournamentPaths a = write_tournament_save_files(event("A", "2026-01-01"), R"({"version":1})");
  RecoveryCandidatePaths candidates = iter_recovery_candidate_paths();
  // Only the first path is taken before a new event folder appears.
  EXPECT_EQ(candidates.next(), a.latest);
  const TournamentPaths late = get_tournament_paths(event("Late", "2026-01-01"));
  write_file(late.latest, R"({"version":2})");
  std::vector<fs::path> rest;
  while (auto path = candidates.next()) rest.push_back(*path);
  EXPECT_NE(std::find(rest.begin(), rest.end(), late.latest), rest.end());
}

TEST_F(SaveFilesTest, PointerToAFolderOfCorruptFilesFallsThroughToTheSavesFolderFile) {
  const TournamentPaths broken = get_tournament_paths(event("Broken", "2026-01-01"));
  // Every file of the pointer's folder is corrupt or not tournament-shaped, so reading falls past
  // all of them.
  write_file(broken.latest, "{\"version\":");
  write_file(broken.previous, "[]");
  write_file(broken.backups_dir / "tournament_x.json", "not json");
  write_active_tournament_pointer(broken);
  const TournamentPaths other = get_tournament_paths(event("Other", "2026-01-01"));
  write_file(other.latest, R"({"version":"event file"})");
  write_file(rt().DATA_FILE, R"({"version":"data file"})");
  // The data-file mirror comes before other event folders, so it is read ahead of the other
  // event's valid latest file.
  EXPECT_EQ(read_saved_bytes(), R"({"version":"data file"})");

  fs::remove(rt().DATA_FILE);
  EXPECT_EQ(read_saved_bytes(), R"({"version":"event file"})");
}

TEST_F(SaveFilesTest, InvalidPointerDoesNotStopReadingBack) {
  const TournamentPaths paths = get_tournament_paths(event("Open", "2026-01-01"));
  write_file(paths.previous, R"({"version":"previous"})");
  // A pointer that is not JSON, not an object, or has wrongly typed fields is ignored, and reading
  // falls through to the event's previous file.
  for (const char* pointer : {"{not json", "[]", R"({"latest":42,"folder":""})"}) {
    write_file(rt().ACTIVE_TOURNAMENT_FILE, pointer);
    EXPECT_EQ(read_saved_bytes(), R"({"version":"previous"})") << pointer;
  }
  write_file(rt().LEGACY_DATA_FILE, R"({"version":"legacy"})");
  // A mirror comes before non-pointer event folders, so the legacy file is now read ahead of the
  // previous file.
  EXPECT_EQ(read_saved_bytes(), R"({"version":"legacy"})");
}

TEST_F(SaveFilesTest, NoSaveAnywhereReadsNothing) {
  EXPECT_FALSE(read_saved_bytes().has_value());
  EXPECT_TRUE(build_recovery_list().empty());
}

// ---- Recovery list -----------------------------------------------------------

TEST_F(SaveFilesTest, MetadataCountsBoutsRosterAndFillsDefaults) {
  const fs::path file = dir_ / "doc.json";
  // Three roster entries, four bouts across brackets a to c, an empty date and no location or safe
  // name, to check counting and defaults.
  write_file(file, R"({"tournamentName":"Open","tournamentDate":"","roster":[{},{},{}],
    "savedAt":"2026-09-12T10:00:00","globalRound":0,"tournamentId":"EV-1",
    "brackets":{"a":{"matches":[{"status":"done"},{"status":"Done"},{"winner":"w1"},{"status":"queued","winner":""}]},
                "b":{"matches":[]},"c":{}}})");
  const auto entry = parse_save_metadata(file);
  ASSERT_TRUE(entry.has_value());
  // Of the four bouts, two count as completed; globalRound 0 is reported as 1, lastSavedTimestamp
  // is taken from savedAt, missing text fields become empty, and path names the file read.
  const Json expected = {{"tournamentName", "Open"},
                         {"tournamentDate", ""},
                         {"tournamentLocation", ""},
                         {"tournamentId", "EV-1"},
                         {"tournamentSafeName", ""},
                         {"lastSavedTimestamp", "2026-09-12T10:00:00"},
                         {"savedAt", "2026-09-12T10:00:00"},
                         {"globalRound", 1},
                         {"completedBouts", 2},
                         {"totalBouts", 4},
                         {"rosterCount", 3},
                         {"path", file.string()}};
  EXPECT_EQ(json_compact(*entry), json_compact(expected));

  struct Row {
    const char* name;
    const char* content;
  };
  // A non-object document, invalid JSON, a non-empty brackets array, a bracket that is not an
  // object, matches that are an object, or a bout that is not an object makes the whole file
  // unreadable as metadata.
  const Row refused[] = {
      {"array", "[]"},
      {"invalid", "{"},
      {"brackets array", R"({"brackets":[1]})"},
      {"bracket not an object", R"({"brackets":{"a":1}})"},
      {"matches object", R"({"brackets":{"a":{"matches":{"x":1}}}})"},
      {"bout not an object", R"({"brackets":{"a":{"matches":[1]}}})"},
  };
  for (const Row& row : refused) {
    write_file(file, row.content);
    EXPECT_FALSE(parse_save_metadata(file).has_value()) << row.name;
  }
  // An empty brackets array and a roster that is not an array are accepted and count as zero bouts
  // and zero roster entries.
  write_file(file, R"({"brackets":[],"roster":"x"})");
  const auto lenient = parse_save_metadata(file);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ((*lenient)["totalBouts"], 0);
  EXPECT_EQ((*lenient)["rosterCount"], 0);
  EXPECT_FALSE(parse_save_metadata(dir_ / "missing.json").has_value());
}

TEST_F(SaveFilesTest, RecoveryListLooksAtTenFoldersAndKeepsTwentyThreeNewestEntries) {
  // Twelve events, each with latest, previous and three backups; the pointer
  // names the oldest folder and a plain file is the newest entry of Tournaments.
  const auto stamp = [](int event_index, int file_index) {
    // Event e's stamps fall on day e+1 and file f gets minute 50-f, so later events are newer and
    // within an event latest is newest, then previous, then backups.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2026-09-%02dT10:%02d:00", event_index + 1, 50 - file_index);
    return std::string(buffer);
  };
  std::vector<TournamentPaths> events;
  for (int e = 0; e < 12; ++e) {
    const TournamentPaths p = get_tournament_paths(event("Event " + std::to_string(e), "2026-01-01"));
    std::vector<fs::path> files = {p.latest, p.previous};
    for (int k = 0; k < 3; ++k)
      files.push_back(p.backups_dir / ("tournament_" + std::to_string(k) + ".json"));
    for (std::size_t f = 0; f < files.size(); ++f) {
      Json doc = event("Event " + std::to_string(e), "2026-01-01");
      doc["lastSavedTimestamp"] = stamp(e, static_cast<int>(f));
      write_file(files[f], save_bytes(doc));
    }
    // Folder ages make event 11 the newest folder and event 0 the oldest.
    set_age(p.folder, std::chrono::minutes(100 - e));  // event 11 is the newest folder
    events.push_back(p);
  }
  write_active_tournament_pointer(events[0]);
  // Written after the folders are aged, so this plain file is the newest entry of Tournaments.
  write_file(rt().TOURNAMENTS_DIR / "stray.txt", "x");
  Json mirror = event("Event 11", "2026-01-01");
  // The autosave mirror gets the newest stamp, so it must head the list.
  mirror["lastSavedTimestamp"] = "2026-12-31T00:00:00";
  write_file(rt().LATEST_AUTOSAVE_FILE, save_bytes(mirror));

  const Json list = build_recovery_list();
  // Ten folders of five files plus the mirror give 51 entries; only the 23 newest are kept.
  ASSERT_EQ(list.size(), 23u);
  std::set<std::string> paths;
  std::set<std::string> folders;
  for (const Json& entry : list) {
    const fs::path path = entry["path"].get<std::string>();
    EXPECT_TRUE(paths.insert(path.string()).second) << "listed twice: " << path;
    if (entry["kind"] != "latest_autosave") {
      folders.insert(
          (entry["kind"] == "backup" ? path.parent_path().parent_path() : path.parent_path()).string());
    }
  }
  EXPECT_LE(folders.size(), 10u);
  EXPECT_EQ(list[0]["kind"], "latest_autosave");
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_GE(list[i - 1]["lastSavedTimestamp"].get<std::string>(),
              list[i]["lastSavedTimestamp"].get<std::string>());
  }
  // The folders looked at: the pointer's, then the newest entries of Tournaments
  // (the stray file counts among the ten), so events 1 and 2 are never read.
  for (const Json& entry : list) {
    const std::string path = entry["path"];
    EXPECT_EQ(path.find(events[1].folder.string() + "/"), std::string::npos) << path;
    EXPECT_EQ(path.find(events[2].folder.string() + "/"), std::string::npos) << path;
  }
  // Kinds follow the file's role.
  EXPECT_EQ(list[1]["kind"], "latest");
  // After the mirror come event 11's files newest first: latest, then previous, then a backup.
  EXPECT_EQ(list[1]["path"], events[11].latest.string());
  EXPECT_EQ(list[2]["kind"], "previous");
  EXPECT_EQ(list[3]["kind"], "backup");

  // The shorter list matches the first ten entries of the full one exactly.
  const Json shorter = build_recovery_list(2);
  EXPECT_EQ(shorter.size(), 10u);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), list.begin()));
}

TEST_F(SaveFilesTest, RecoveryListOrdersMixedSaveTimesWithoutFailing) {
  const TournamentPaths p = get_tournament_paths(event("Open", "2026-01-01"));
  const auto put = [&](const fs::path& file, Json stamp) {
    Json doc = event("Open", "2026-01-01");
    if (!stamp.is_null()) doc["lastSavedTimestamp"] = std::move(stamp);
    write_file(file, save_bytes(doc));
  };
  // Numeric stamps order by value: previous at 2000 comes before latest at 1000.5, which comes
  // before the backup at 1000.25.
  put(p.latest, 1000.5);
  put(p.previous, 2000);
  put(p.backups_dir / "tournament_1.json", 1000.25);
  Json numbers = build_recovery_list();
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[0]["kind"], "previous");
  EXPECT_EQ(numbers[1]["kind"], "latest");
  EXPECT_EQ(numbers[2]["kind"], "backup");

  // A text stamp far in the future and a document with no stamp at all are added to the numeric
  // ones.
  put(rt().DATA_FILE, "9999-01-01T00:00:00");
  put(rt().LEGACY_DATA_FILE, nullptr);
  const Json mixed = build_recovery_list();
  ASSERT_EQ(mixed.size(), 5u);
  EXPECT_EQ(mixed[0]["kind"], "data_file");
  EXPECT_EQ(mixed[4]["kind"], "legacy");
  // The document with no stamp sorts last and reports an empty timestamp.
  EXPECT_EQ(mixed[4]["lastSavedTimestamp"], "");
}

}  // namespace
}  // namespace kvt
