/*
 * Checks the JSON journal pair, made of a latest file and a previous copy, and the registry's live
 * mat journal that sits on top of it. FailFromCall is installed through ScopedFileSystem and fails
 * or "crashes" each successive file-system call in turn, which shows that rotation leaves every
 * file whole. The other tests drive the registry through RegistryFixture with runtime persistence
 * on. They read the written files back and restore a journal against a saved event document,
 * comparing rows through canonical text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "core/console.h"
#include "registry/json_journal.h"
#include "tests/registry/registry_fixture.h"
#include "tests/registry/sample_event.h"
#include "util/file_system.h"
#include "util/json_text.h"

namespace kvt {
namespace {

using testing::bout_row;
using testing::read_file;
using testing::RegistryFixture;
using testing::sample_event;
using testing::TempDir;
using testing::write_file;

// Parses the whole file, so a torn file cannot pass as a result.
Json read_json(const std::filesystem::path& path) { return Json::parse(read_file(path)); }

// Equal content, whatever the key order (journals are written with sorted keys).
bool same(const Json& left, const Json& right) { return canonical_json_text(left) == canonical_json_text(right); }

// Fails the Nth file-system call (from 0); with `crash`, every call from the Nth
// on fails too, as if the process had died there. A failing write leaves half of
// its data in the new file, as a crash in the middle would.
class FailFromCall final : public FileSystem {
 public:
  // fail_at counts calls from 0 across all six overridden operations together.
  FailFromCall(int fail_at, bool crash) : fail_at_(fail_at), crash_(crash) {}

  int create_directories(const std::filesystem::path& dir) override {
    return fails() ? EIO : FileSystem::create_directories(dir);
  }
  int write_new_file(const std::filesystem::path& path, std::string_view data) override {
    if (fails()) {
      // The failing write still leaves the first half of its data behind before reporting EIO.
      FileSystem::write_new_file(path, data.substr(0, data.size() / 2));
      return EIO;
    }
    return FileSystem::write_new_file(path, data);
  }
  int write_file_in_place(const std::filesystem::path& path, std::string_view data) override {
    return fails() ? EIO : FileSystem::write_file_in_place(path, data);
  }
  int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return fails() ? EIO : FileSystem::rename_replace(from, to);
  }
  int sync_directory(const std::filesystem::path& dir) override {
    return fails() ? EIO : FileSystem::sync_directory(dir);
  }
  int remove_file(const std::filesystem::path& path) override {
    return fails() ? EIO : FileSystem::remove_file(path);
  }

  // True once the failing call was reached. False means the operation finished in fewer calls than
  // fail_at + 1.
  bool failed_any() const { return calls_ > fail_at_; }

 private:
  bool fails() {
    // The counter is read before it is incremented, so the first call is number 0. With fail_at 2
    // and crash set, calls 0 and 1 succeed and every call from 2 on fails.
    const int call = calls_++;
    return call == fail_at_ || (crash_ && call > fail_at_);
  }
  int fail_at_;
  bool crash_;
  int calls_ = 0;
};

// ---- The journal pair ----

TEST(JournalPair, ReadsTheLatestFileElseThePreviousOne) {
  TempDir dir;
  const auto latest = dir / "j.json", previous = dir / "j_prev.json";
  // With neither file present the result is null.
  EXPECT_TRUE(_read_json_journal(latest, previous).is_null());
  write_file(previous, R"({"revision":1})");
  EXPECT_EQ(_read_json_journal(latest, previous)["revision"], 1);
  // A torn object, an array, empty text and invalid UTF-8 all count as unusable, and each falls
  // back to the previous file.
  for (const char* unusable : {"{\"revision\":2", "[1,2]", "", "{\"a\":\"\xff\"}"}) {
    write_file(latest, unusable);
    EXPECT_EQ(_read_json_journal(latest, previous)["revision"], 1) << unusable;
  }
  // Any object is taken, whatever it holds; the previous file is then not consulted.
  write_file(latest, R"({"tournamentId":"OTHER"})");
  EXPECT_EQ(_read_json_journal(latest, previous), Json::parse(R"({"tournamentId":"OTHER"})"));
}

TEST(JournalPair, RotationNeverCopiesADamagedLatestFileOverAGoodPrevious) {
  TempDir dir;
  const auto latest = dir / "j.json", previous = dir / "j_prev.json";
  write_file(previous, R"({"revision":1})");
  write_file(latest, R"({"revision":2,"mats":{)");  // torn by an old crash

  // The rotation reads the latest file first and copies it over the previous one only when it
  // parses. Here the torn latest file is skipped and previous keeps revision 1; the next rotation
  // does copy revision 3 over it.
  _rotate_and_write_json(latest, previous, Json::parse(R"({"revision":3})"));
  EXPECT_EQ(read_json(previous)["revision"], 1);
  EXPECT_EQ(read_json(latest)["revision"], 3);
  _rotate_and_write_json(latest, previous, Json::parse(R"({"revision":4})"));
  EXPECT_EQ(read_json(previous)["revision"], 3);
  EXPECT_EQ(read_json(latest)["revision"], 4);
}

TEST(JournalPair, EncodingIsTwoSpaceSortedAndKeepsNonAscii) {
  TempDir dir;
  _rotate_and_write_json(dir / "j.json", dir / "p.json",
                         Json::parse(R"({"b":[1,2],"a":{"name":"Zoë","empty":{}}})"));
  // Keys are sorted at every level, indentation is two spaces, an empty object is written {},
  // non-ASCII stays raw, and there is no trailing newline.
  EXPECT_EQ(read_file(dir / "j.json"),
            "{\n  \"a\": {\n    \"empty\": {},\n    \"name\": \"Zoë\"\n  },\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(JournalPair, AFailureOrCrashAtAnyStepLeavesEachFileOldOrNewAndReadable) {
  const Json kept = Json::parse(R"({"revision":0})");
  const Json old_latest = Json::parse(R"({"revision":1,"mats":{"1":{"status":"live"}}})");
  const Json fresh = Json::parse(R"({"revision":2,"mats":{"1":{"status":"result_pending"}}})");
  for (bool crash : {false, true}) {
    // fail_at grows until a run no longer reaches its failure, which means every call of a
    // rotation has been failed once in this mode.
    for (int fail_at = 0;; ++fail_at) {
      SCOPED_TRACE((crash ? "crash at call " : "failure of call ") + std::to_string(fail_at));
      TempDir dir;
      const auto latest = dir / "j.json", previous = dir / "j_prev.json";
      // Every run starts from the same pair: previous holds kept, latest holds old_latest.
      write_file(previous, json_journal_text(kept));
      write_file(latest, json_journal_text(old_latest));
      FailFromCall faults(fail_at, crash);
      // A failure must surface as std::system_error; no other exception type is caught.
      bool threw = false;
      {
        // The scope restores the real file system when the block ends, so the checks below read
        // with it.
        ScopedFileSystem scope(faults);
        try {
          _rotate_and_write_json(latest, previous, fresh);
        } catch (const std::system_error&) {
          threw = true;
        }
      }
      // Each file is whole: its old content or its new one.
      const Json latest_now = read_json(latest);
      const Json previous_now = read_json(previous);
      EXPECT_TRUE(same(latest_now, old_latest) || same(latest_now, fresh));
      // previous may only hold kept or old_latest: never fresh, and never a torn file.
      EXPECT_TRUE(same(previous_now, kept) || same(previous_now, old_latest));
      const Json read_back = _read_json_journal(latest, previous);
      EXPECT_TRUE(same(read_back, old_latest) || same(read_back, fresh));
      // A write that reports success has landed.
      if (!threw) {
        EXPECT_TRUE(same(latest_now, fresh));
      }
      if (!faults.failed_any()) {
        // A run that hit no failure has rotated old_latest into previous.
        EXPECT_TRUE(same(previous_now, old_latest));
        break;  // every step has been failed once
      }
      // Forty calls bound the loop in case the rotation never finishes.
      ASSERT_LT(fail_at, 40) << "the write never completed";
    }
  }
}

// ---- The live mat journal ----

class LiveMatJournal : public ::testing::Test, public RegistryFixture {
 protected:
  // Persistence makes the registry write live.json and live_previous.json inside the fixture's
  // directory.
  LiveMatJournal() : RegistryFixture(/*persist_runtime=*/true) {}
  std::filesystem::path latest() { return dir / "live.json"; }
  std::filesystem::path previous() { return dir / "live_previous.json"; }
};

TEST_F(LiveMatJournal, EveryStoreRewritesTheJournalOnceAnEventIsLoaded) {
  registry->set_mat_state(1, bout_row("live", "B1"));
  // Until an event is loaded, stores leave no journal file at all.
  EXPECT_FALSE(std::filesystem::exists(latest()));  // rows of no event are never journalled

  load_document(sample_event());
  // try_set_mat_state_exclusive returns the stored row under "state".
  Json stored = registry->try_set_mat_state_exclusive(1, bout_row("live", "B1"))["state"];
  registry->set_mat_state(10, Json::parse(R"({"status":"idle"})"));

  const Json journal = read_json(latest());
  EXPECT_EQ(journal["schemaVersion"], 1);
  // Two stores give revision 2 and leave revision 1 in previous, so each store rewrites the
  // journal once.
  EXPECT_EQ(journal["revision"], 2);
  EXPECT_EQ(journal["tournamentId"], "EVT-1");
  EXPECT_EQ(journal["updatedAt"].get<std::string>().size(), 19u);
  EXPECT_TRUE(same(journal["mats"]["1"], stored));
  // Each mat's _serverSequence starts at 1.
  EXPECT_EQ(journal["mats"]["10"]["_serverSequence"], 1);
  EXPECT_EQ(read_json(previous())["revision"], 1);
}

TEST_F(LiveMatJournal, TheFileIsLaidOutAsTheJournalEncodingLaysOutItsObject) {
  load_document(sample_event());
  // A persist with no rows succeeds and writes an empty mats object.
  EXPECT_TRUE(registry->_persist_live_mat_journal());  // no rows yet
  EXPECT_EQ(read_file(latest()), json_journal_text(read_json(latest())));
  EXPECT_EQ(read_json(latest())["mats"], Json::object());

  Json row = bout_row("live", "B1");
  row["redName"] = "Zoë \"Z\" Ørsted";
  row["stopTimers"] = Json::object();
  row["periodLog"] = Json::parse(R"([[1, 2.5], [], {"b": null, "a": [true]}])");
  // Mats are stored in the order 2, 10, 1, yet the file orders their keys as text: "1", "10", "2".
  for (long long mat : {2, 10, 1}) registry->set_mat_state(mat, row);
  registry->set_mat_state(10, Json({{"status", "idle"}}));  // one row changes, the others keep their text
  const std::string file = read_file(latest());
  // Even after a partial update, the whole file equals a fresh encoding of its own content.
  EXPECT_EQ(file, json_journal_text(read_json(latest())));
  EXPECT_LT(file.find("\"1\": {"), file.find("\"10\": {"));
  EXPECT_LT(file.find("\"10\": {"), file.find("\"2\": {"));
  EXPECT_TRUE(same(read_json(latest())["mats"]["2"], *registry->get_mat_state(2)));
}

TEST_F(LiveMatJournal, AFailedWriteIsReportedAndTheStoreStands) {
  load_document(sample_event());
  registry->set_mat_state(1, bout_row("assigned", "B1"));
  const std::string before = read_file(latest());

  class NoDisk final : public FileSystem {
    // Only creating a new file fails, with ENOSPC.
    int write_new_file(const std::filesystem::path&, std::string_view) override { return ENOSPC; }
  } no_disk;
  std::vector<std::string> lines;
  {
    ScopedFileSystem scope(no_disk);
    ScopedConsoleCapture capture([&](const std::string& line) { lines.push_back(line); });
    Json outcome = registry->try_set_mat_state_exclusive(1, bout_row("live", "B1"));
    // The store succeeds in memory even though its journal write failed, and an explicit persist
    // then reports false.
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_FALSE(registry->_persist_live_mat_journal());
  }
  EXPECT_EQ((*registry->get_mat_state(1))["status"], "live");
  // The failed write creates no new file, so the journal on disk keeps its earlier content.
  EXPECT_EQ(read_file(latest()), before);
  // Two console lines, matching the two failed writes: the store's and the explicit persist's.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("  [!] Live mat journal write failed: ", 0), 0u) << lines[0];
}

TEST_F(LiveMatJournal, ConcurrentStoresAllLandAndRevisionsOnlyGrow) {
  load_document(sample_event());
  constexpr int MATS = 6, STORES = 15;
  std::vector<std::thread> threads;
  for (int mat = 1; mat <= MATS; ++mat) {
    threads.emplace_back([this, mat] {
      for (int i = 0; i < STORES; ++i) {
        registry->set_mat_state(mat, Json({{"status", "live"}, {"score", i}}));
        // Whatever other mats do, this store is on disk once the call returns.
        const Json journal = read_json(latest());
        // Another thread's later write can only raise the score, so at least i must be on disk.
        EXPECT_GE(journal["mats"][std::to_string(mat)]["score"].get<int>(), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Stores that waited for a slow write may share one rewrite, never lose one.
  const Json journal = read_json(latest());
  // With 6 mats of 15 stores each, 90 is the most rewrites possible; stores that waited may share
  // one rewrite.
  EXPECT_LE(journal["revision"].get<long long>(), MATS * STORES);
  // previous always lags latest.
  EXPECT_LT(read_json(previous())["revision"].get<long long>(), journal["revision"].get<long long>());
  for (int mat = 1; mat <= MATS; ++mat) {
    EXPECT_TRUE(same(journal["mats"][std::to_string(mat)], *registry->get_mat_state(mat))) << mat;
  }
}

// A saved event with one mat per restore rule.
Json restore_event() {
  return Json::parse(R"({
    "tournamentId": "EVT-1", "buildGenerationId": "gen-1",
    "brackets": {"b": {"matches": [
      {"id": "B1", "red": {"id": "w1", "name": "Ann"}, "green": {"id": "w2", "name": "Bea"}},
      {"id": "B2", "red": {"id": "w3"}, "green": {"id": "w4"}},
      {"id": "B3", "red": {"id": "w5"}, "green": {"id": "w6"}, "winner": "w5"},
      {"id": "B4", "red": {"id": "w7"}, "green": {"id": "w8"}},
      {"id": "B5", "red": {"id": "w9"}, "green": {"id": "w10"}},
      {"id": "B6", "red": {"id": "w11"}, "green": {"id": "w12"}},
      {"id": "B7", "red": {"id": "w13"}, "green": {"id": "w14"}, "status": "Done"},
      {"id": "B8", "red": {"id": "w15"}, "green": {"id": "w16"}}
    ]}},
    "mats": [
      {"id": 1, "activeId": "B1", "queueIds": [], "doneIds": []},
      {"id": 2, "activeId": "", "queueIds": ["B8", "B2"], "doneIds": []},
      {"id": 3, "activeId": "B3", "queueIds": [], "doneIds": []},
      {"id": 4, "activeId": "B4", "queueIds": [], "doneIds": []},
      {"id": 5, "activeId": "B5", "queueIds": [], "doneIds": []},
      {"id": 6, "activeId": "B6", "queueIds": [], "doneIds": []},
      {"id": 7, "activeId": "", "queueIds": [], "doneIds": ["B7"]},
      {"id": 8, "activeId": "", "queueIds": [], "doneIds": []}
    ]})");
}

// Builds a journal object in the shape written above, with revision 41 unless another is given.
Json journal_of(const std::string& event, const Json& mats, long long revision = 41) {
  return Json({{"schemaVersion", 1}, {"revision", revision}, {"tournamentId", event},
               {"updatedAt", "2026-09-12T14:03:27"}, {"mats", mats}});
}

TEST_F(LiveMatJournal, RestoreKeepsOnlyTheRowsTheSavedDocumentSupports) {
  load_document(restore_event());
  // Sequences issued before the restore go on counting.
  registry->set_mat_state(1, Json({{"status", "idle"}}));
  registry->set_mat_state(1, Json({{"status", "idle"}}));
  registry->set_mat_state(12, Json({{"status", "idle"}}));
  // r-4 is pending on mat 4, matching the journal row. r-6 is pending on mat 9, not mat 6, so mat
  // 6 cannot keep it.
  registry->_pending_results["r-4"] = Json({{"resultId", "r-4"}, {"matchId", "B4"}, {"mat", 4}});
  registry->_pending_results["r-6"] = Json({{"resultId", "r-6"}, {"matchId", "B6"}, {"mat", 9}});

  Json live = bout_row("live", "B1");
  live["redName"] = "Stale";
  live["running"] = true;
  live["clock"] = 83.5;
  live["stopTimers"] = Json::parse(R"({"blood":{"running":true,"int":17,"left":42}})");
  const Json mats = {
      {"1", live},                                                                        // restored, frozen
      {"2", Json({{"status", "live"}, {"matchId", "B2"}})},                               // second in queue
      {"3", Json({{"status", "assigned"}, {"matchId", "B3"}})},                           // bout finished
      {"4", Json({{"status", "result_pending"}, {"matchId", "B4"}, {"pendingResultId", "r-4"}})},  // restored
      {"5", Json({{"status", "result_pending"}, {"matchId", "B5"}, {"pendingResultId", "r-5"}})},  // no result
      {"6", Json({{"status", "result_pending"}, {"matchId", "B6"}, {"pendingResultId", "r-6"}})},  // other mat
      {"7", Json({{"status", "complete"}, {"matchId", "B7"}})},                           // restored
      {"8", Json({{"status", "idle"}, {"note", "x"}})},                                   // idle, bare
      {"0", Json({{"status", "idle"}})},
      {"x", Json({{"status", "idle"}})},
      {"9", Json({{"status", "paused"}, {"matchId", "B1"}})},
  };
  // The journal's "evt-1" still matches the document's "EVT-1", so the event comparison ignores
  // case.
  _rotate_and_write_json(latest(), previous(), journal_of("evt-1", mats));

  EXPECT_TRUE(registry->_restore_live_mat_journal_for_saved_state(restore_event()));

  std::vector<long long> restored;
  for (const auto& [mat, row] : registry->_mat) restored.push_back(mat);
  // Rejected rows: mat 2 because B2 is not the queue head, mat 3 because its bout has a winner,
  // mat 5 because result r-5 is unknown, mat 6 because of the mismatch above, keys "0" and "x" as
  // mat numbers, and mat 9 because the document has no such mat.
  EXPECT_EQ(restored, (std::vector<long long>{1, 4, 7, 8}));
  const Json& one = *registry->get_mat_state(1);
  EXPECT_EQ(one["running"], false);
  EXPECT_EQ(one["clock"], 83.5);
  EXPECT_TRUE(same(one["stopTimers"], Json::parse(R"({"blood":{"running":false,"left":42}})")));
  EXPECT_EQ(one["redName"], "Ann");  // corners refreshed from the saved bout
  EXPECT_EQ(one["tournamentId"], "EVT-1");
  // Mat 1 had two sequences before the restore, so the restored row gets 3.
  EXPECT_EQ(one["_serverSequence"], 3);
  // An idle row is rebuilt bare: its "note" is dropped, and mat, event, sequence and generation
  // are filled in.
  EXPECT_EQ(*registry->get_mat_state(8),
            Json::parse(R"({"status":"idle","mat":8,"tournamentId":"EVT-1","_serverSequence":1,
                            "buildGenerationId":"gen-1"})"));

  // The revision counter continues from the journal's.
  registry->set_mat_state(8, Json({{"status", "idle"}}));
  // The journal's revision 41 plus this one store gives 42.
  EXPECT_EQ(read_json(latest())["revision"], 42);
}

TEST_F(LiveMatJournal, RestoreIgnoresForeignAndMalformedJournals) {
  Json row = bout_row("live", "B1");
  const Json mats = {{"1", row}};
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Json saved;
  };
  const Case cases[] = {
      {"journal of another event, previous not consulted",
       [&] {
         write_file(previous(), json_journal_text(journal_of("EVT-1", mats)));
         write_file(latest(), json_journal_text(journal_of("EVT-2", mats)));
       },
       restore_event()},
      {"another schema",
       [&] {
         Json journal = journal_of("EVT-1", mats);
         journal["schemaVersion"] = 2;
         write_file(latest(), json_journal_text(journal));
       },
       restore_event()},
      {"mats not an object", [&] { write_file(latest(), json_journal_text(journal_of("EVT-1", Json::array()))); },
       restore_event()},
      {"document without an event", [&] { write_file(latest(), json_journal_text(journal_of("EVT-1", mats))); },
       Json::parse(R"({"mats":[]})")},
      {"no journal", [&] {}, restore_event()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Both files are removed so that each case starts from only what its prepare step writes.
    std::filesystem::remove(latest());
    std::filesystem::remove(previous());
    test.prepare();
    // One row is seeded directly, so a refused restore must leave exactly that row.
    put_row(3, Json({{"status", "idle"}}));
    EXPECT_FALSE(registry->_restore_live_mat_journal_for_saved_state(test.saved));
    EXPECT_EQ(registry->_mat.size(), 1u);  // the store is left as it was
  }
}

TEST_F(LiveMatJournal, RestoreReadsThePreviousFileWhenTheLatestIsDamaged) {
  write_file(previous(), json_journal_text(journal_of("EVT-1", {{"1", bout_row("live", "B1")}})));
  // A latest file cut off mid-row falls back to the previous file, which then restores mat 1.
  write_file(latest(), "{\"schemaVersion\": 1, \"mats\": {\"1\": {\"sta");
  EXPECT_TRUE(registry->_restore_live_mat_journal_for_saved_state(restore_event()));
  EXPECT_EQ((*registry->get_mat_state(1))["matchId"], "B1");
}

TEST(LiveMatJournalOff, NothingIsWrittenOrRestoredWithoutPersistence) {
  RegistryFixture f;  // persist_runtime off
  f.load_document(sample_event());
  // A valid journal is written by hand, so stores and restore have something they could touch.
  write_file(f.dir / "live.json", json_journal_text(journal_of("EVT-1", {{"1", bout_row("live", "B1")}})));
  const std::string before = read_file(f.dir / "live.json");
  f.registry->set_mat_state(2, bout_row("live", "B5"));
  // Without persistence, a store leaves the existing journal untouched and the restore refuses.
  EXPECT_EQ(read_file(f.dir / "live.json"), before);
  EXPECT_FALSE(f.registry->_restore_live_mat_journal_for_saved_state(sample_event()));
}

}  // namespace
}  // namespace kvt
