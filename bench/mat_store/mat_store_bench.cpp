// Mat store benchmark: guarded score updates as a scoring tablet makes them
// (snapshot, new row built outside the lock, guarded compare-and-set with the
// scorer lease, event, transport identity and revision expectations), on one mat
// and on 18 mats from 18 threads, with and without the live mat journal; and the
// cost of one journal rewrite on its own, with and without fsync.
//
//   mat_store_bench [seconds_per_run=1.5] [folder=<temporary folder>]
//
// The journal files go to `folder` (default: a fresh folder under /tmp), so the
// figures with fsync depend on the disk behind it.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "registry/json_journal.h"
#include "registry/mat_identity.h"
#include "registry/registry.h"
#include "util/file_system.h"
#include "util/json_text.h"

using namespace kvt;

namespace {

constexpr int MATS = 18;

std::string numbered(const char* prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file system without fsync: shows what the flushes cost.
class NoSyncFileSystem final : public FileSystem {
 public:
  // Writes straight into the target with write_file_in_place. Together with the no-op
  // sync_directory returning 0, this means no flush is made.
  int write_new_file(const std::filesystem::path& path, std::string_view data) override {
    return write_file_in_place(path, data);
  }
  int sync_directory(const std::filesystem::path&) override { return 0; }
};

// A minimal saved tournament: one bracket "b1" holding B1..B18, with mat N active on BN and all
// queues empty. The tournament id and generation match the expectations that score_update sets.
Json saved_document() {
  Json doc = Json::object();
  doc["tournamentId"] = "EVT-BENCH";
  doc["buildGenerationId"] = "gen-1";
  doc["matCount"] = MATS;
  Json matches = Json::array();
  Json mats = Json::array();
  for (int mat = 1; mat <= MATS; ++mat) {
    const std::string id = numbered("B", mat);
    matches.push_back({{"id", id},
                       {"red", {{"id", numbered("r", mat)}, {"name", numbered("Red Wrestler ", mat)},
                                {"team", "North High"}}},
                       {"green", {{"id", numbered("g", mat)}, {"name", numbered("Green Wrestler ", mat)},
                                  {"team", "South High"}}}});
    mats.push_back({{"id", mat}, {"activeId", id}, {"queueIds", Json::array()}, {"doneIds", Json::array()}});
  }
  doc["brackets"] = {{"b1", {{"matches", matches}}}};
  doc["mats"] = mats;
  return doc;
}

// A live row the size a scoring page sends mid-bout: the bout, the corners,
// scores, clock, stop timers and a bout history of `actions` entries.
Json live_row(int mat, const Json& doc, int actions) {
  Json row = Json::object();
  row["status"] = "live";
  row["mat"] = mat;
  // Mat N takes match index N − 1, which is BN.
  row["match"] = doc["brackets"]["b1"]["matches"][mat - 1];
  row["match"]["matchInstanceId"] = numbered("inst-", mat);
  row["matchInstanceId"] = numbered("inst-", mat);
  row["buildGenerationId"] = "gen-1";
  // The instance id is set both on the nested match and on the row before normalising, so the
  // transport identity checked later is present.
  row = kvt_normalize_mat_state_identity(row);
  row["redScore"] = 0;
  row["greenScore"] = 0;
  row["period"] = 1;
  row["clock"] = 120.0;
  row["running"] = true;
  row["stopTimers"] = {{"blood", {{"running", false}, {"left", 300}}}, {"injury", {{"running", false}, {"left", 90}}}};
  Json log = Json::array();
  for (int i = 0; i < actions; ++i) {
    log.push_back({{"seq", i}, {"at", 120.0 - i}, {"corner", i % 2 ? "red" : "green"}, {"code", "T2"},
                   {"points", 2}, {"period", 1}});
  }
  row["actionLog"] = log;
  return row;
}

// A connected pair of Unix sockets. The registry's WsConnection writes to fds[0]; fds[1] is never
// read and is only closed on destruction.
struct Page {
  int fds[2];
  std::shared_ptr<WsConnection> connection;
  Page() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    connection = std::make_shared<WsConnection>(std::make_shared<Socket>(fds[0]));
  }
  ~Page() { ::close(fds[1]); }
};

// One registry with one scorer tablet registered per mat and a live row on each. Fields are
// indexed by mat number, so slot 0 is unused.
struct Bench {
  std::unique_ptr<Registry> registry;
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<long long> cids;
  std::vector<std::string> sessions;
  Json doc;
  long long rewrites_before = 0;

  // `persist` switches the live mat journal on or off; its files go into `folder`.
  Bench(bool persist, const std::filesystem::path& folder, int actions) {
    RegistryOptions options;
    options.persist_runtime = persist;
    options.runtime_file = folder / "live_mat_state.json";
    options.runtime_previous_file = folder / "live_mat_state_previous.json";
    options.result_file = folder / "results.json";
    options.result_previous_file = folder / "results_previous.json";
    registry = std::make_unique<Registry>(options);
    doc = saved_document();
    // Installs the tournament directly through the private member.
    registry->_tournament = std::make_shared<const Json>(doc);
    cids.resize(MATS + 1);
    sessions.resize(MATS + 1);
    for (int mat = 1; mat <= MATS; ++mat) {
      pages.push_back(std::make_unique<Page>());
      // The returned cid and the session read under the registry's lock become the scorer lease
      // expectations used in score_update.
      cids[mat] = registry->add(pages.back()->connection, "scorer", mat, numbered("tablet-", mat), "", false, "");
      std::lock_guard<std::recursive_mutex> hold(registry->_lock);
      registry->_scorers[mat].sync_required = false;
      sessions[mat] = registry->_scorers[mat].session;
    }
    // Live rows are installed only after every scorer is registered.
    for (int mat = 1; mat <= MATS; ++mat) registry->set_mat_state(mat, live_row(mat, doc, actions));
    // run() treats the growth of _runtime_revision from this baseline as the number of journal
    // rewrites.
    rewrites_before = registry->_runtime_revision;
  }

  // One score update as the scoring page's handler makes it.
  bool score_update(int mat, int step) {
    // Takes a snapshot, then builds the proposal outside the lock: step 130 sets redScore 130 and
    // clock 110. The compare-and-set is refused if the row, revision, lease or identity no longer
    // match the snapshot; that returns false and counts as refused.
    const Json snapshot = registry->get_mat_state_snapshot(mat);
    Json proposal = snapshot["state"];
    proposal["redScore"] = step;
    proposal["clock"] = 120.0 - (step % 120);
    MatStateExpectations expect;
    expect.expected_revision = snapshot["revision"];
    expect.expected_match_id = kvt_match_id_from_mat_state(snapshot["state"]);
    expect.expected_status = snapshot["state"]["status"];
    expect.expected_event_id = "EVT-BENCH";
    expect.require_event_identity = true;
    expect.require_canonical_recovery = true;
    expect.expected_scorer_cid = cids[mat];
    expect.expected_scorer_session = sessions[mat];
    expect.require_scorer_lease = true;
    expect.expected_build_generation = kvt_build_generation_from_state(proposal);
    expect.expected_match_instance_id = kvt_match_instance_id_from_state(proposal);
    expect.require_transport_identity = true;
    return registry->try_set_mat_state_exclusive(mat, std::move(proposal), expect)["ok"] == true;
  }
};

struct Rate {
  double per_second;
  double mean_us;
  long long failures;
  double updates_per_rewrite;
};

// Thread t drives mat t % 18 + 1, so with 18 threads each mat has exactly one writer. mean_us is
// thread time per update: 1.5 s × 18 threads over 270,000 updates gives 100 µs.
// updates_per_rewrite is 0 when nothing was rewritten.
Rate run(Bench& bench, int threads, double seconds) {
  std::atomic<long long> done{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const double start = now_s();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const int mat = (t % MATS) + 1;
      for (int step = 0; !stop.load(std::memory_order_relaxed); ++step) {
        if (!bench.score_update(mat, step)) failures.fetch_add(1);
        done.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& worker : workers) worker.join();
  const double elapsed = now_s() - start;
  long long rewrites = 0;
  {
    // The baseline is reset here, so a second run on the same bench counts only its own rewrites.
    std::lock_guard<std::recursive_mutex> hold(bench.registry->_lock);
    rewrites = bench.registry->_runtime_revision - bench.rewrites_before;
    bench.rewrites_before = bench.registry->_runtime_revision;
  }
  return {done / elapsed, elapsed * 1e6 * threads / std::max(1LL, done.load()), failures,
          rewrites ? static_cast<double>(done) / rewrites : 0.0};
}

// Calls repeatedly until `seconds` has passed and returns the mean microseconds per call.
double time_per_call_us(const std::function<void()>& call, double seconds) {
  long long count = 0;
  const double start = now_s();
  while (now_s() - start < seconds) {
    call();
    ++count;
  }
  return (now_s() - start) * 1e6 / count;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  // The default folder is named after the process id. Whatever folder is used, including one given
  // on the command line, is deleted at the end.
  std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2])
                                          : std::filesystem::temp_directory_path() /
                                                ("kvt-mat-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  for (int actions : {20, 120}) {
    // This bench is used only to measure row size and build the 18-row journal object, keyed by
    // mat number as text.
    Bench sizing(false, folder, actions);
    const std::size_t row_bytes = json_compact(*sizing.registry->get_mat_state(1)).size();
    Json journal = Json::object();
    journal["mats"] = Json::object();
    for (int mat = 1; mat <= MATS; ++mat) journal["mats"][std::to_string(mat)] = *sizing.registry->get_mat_state(mat);
    std::printf("rows with %d actions: %zu bytes per row (compact), journal file %zu bytes\n", actions, row_bytes,
                json_journal_text(journal).size());

    std::printf("  guarded updates           journal  updates/s   mean us/update  refused  updates/rewrite\n");
    for (bool persist : {false, true}) {
      for (int threads : {1, MATS}) {
        // A fresh bench per combination, so each one starts from the same rows and rewrite
        // baseline.
        Bench bench(persist, folder, actions);
        const Rate rate = run(bench, threads, seconds);
        std::printf("  %-25s %-8s %10.0f %16.1f %8lld %16.1f\n",
                    threads == 1 ? "1 mat, 1 thread" : "18 mats, 18 threads", persist ? "fsync" : "off",
                    rate.per_second, rate.mean_us, rate.failures, rate.updates_per_rewrite);
      }
    }
    {
      NoSyncFileSystem no_sync;
      // Declared after no_sync and before the bench, so the bench is destroyed first while the
      // scope is still active.
      ScopedFileSystem scope(no_sync);
      Bench bench(true, folder, actions);
      // Both runs use one bench; run() resets the rewrite baseline between them.
      const Rate one = run(bench, 1, seconds);
      const Rate all = run(bench, MATS, seconds);
      std::printf("  %-25s %-8s %10.0f %16.1f %8lld %16.1f\n", "1 mat, 1 thread", "no sync", one.per_second,
                  one.mean_us, one.failures, one.updates_per_rewrite);
      std::printf("  %-25s %-8s %10.0f %16.1f %8lld %16.1f\n", "18 mats, 18 threads", "no sync", all.per_second,
                  all.mean_us, all.failures, all.updates_per_rewrite);
    }

    {
      // Where one update's time goes (journal off).
      Bench parts(false, folder, actions);
      const Json row = *parts.registry->get_mat_state(1);
      const std::string text = json_journal_text(journal);
      std::printf("  parts: row copy %.1f us, revision %.1f us, snapshot %.1f us, guarded update %.1f us, "
                  "journal parse %.1f us\n",
                  time_per_call_us([&] { Json copy = row; }, seconds / 6),
                  time_per_call_us([&] { (void)kvt_mat_state_revision(row); }, seconds / 6),
                  time_per_call_us([&] { (void)parts.registry->get_mat_state_snapshot(1); }, seconds / 6),
                  time_per_call_us([&, step = 0]() mutable { parts.score_update(1, ++step); }, seconds / 6),
                  time_per_call_us([&] { (void)parse_json_strict(text); }, seconds / 6));
    }
    // One rewrite as a store makes it: one row changed since the last rewrite.
    Bench bench(true, folder, actions);
    int step = 0;
    // Changes redScore on row 1 and puts it in place directly under the lock, bypassing the guard.
    // The journal write then always sees one changed row.
    const auto change_one_row_and_rewrite = [&] {
      Json row = *bench.registry->get_mat_state(1);
      row["redScore"] = ++step;
      {
        std::lock_guard<std::recursive_mutex> hold(bench.registry->_lock);
        bench.registry->_mat[1] = std::make_shared<const Json>(std::move(row));
      }
      bench.registry->_persist_live_mat_journal();
    };
    // The cost of encoding the whole journal, printed alongside the one-row rewrite for
    // comparison.
    const double encode_all = time_per_call_us([&] { (void)json_journal_text(journal); }, seconds / 3);
    const double with_sync = time_per_call_us(change_one_row_and_rewrite, seconds);
    double without_sync = 0;
    {
      NoSyncFileSystem no_sync;
      ScopedFileSystem scope(no_sync);
      without_sync = time_per_call_us(change_one_row_and_rewrite, seconds / 3);
    }
    std::printf("  journal rewrite, one row changed: %.1f us with fsync, %.1f us without fsync "
                "(encoding all 18 rows would add %.1f us)\n",
                with_sync, without_sync, encode_all);
  }
  // Removes the folder and everything in it.
  std::filesystem::remove_all(folder);
  return 0;
}
