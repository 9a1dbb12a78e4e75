// Validate, serialise and project a generated tournament of 5,000 wrestlers and
// 10,000 bouts (about 10 MB of JSON), and report the time of each step and the
// peak memory of the process.
//
//   bench_json [repeats]     (default 5; the best and the median run are shown)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<boost/json/src.hpp>)
// Decides whether the Boost.JSON comparison row is built, depending only on whether its header is
// available.
#define KVT_BENCH_BOOST_JSON 1
#include <boost/json/src.hpp>  // comparison only: Boost.JSON compiled into this one file
#else
#define KVT_BENCH_BOOST_JSON 0
#endif

#include "projection/public_projection.h"
#include "registry/mat_identity.h"
#include "storage/tournament_document.h"
#include "util/json_text.h"

namespace {

using kvt::Json;

// Appends the decimal number to the prefix: ("W", 12) gives "W12".
std::string numbered(const char* prefix, long long number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// A tournament of `wrestlers` wrestlers and `bouts` bouts in brackets of 16
// (32 bouts each), with the private data a real console document carries:
// wrestler contact details, bout action logs, restore points.
Json generate_document(int wrestlers, int bouts) {
  Json document = Json::object();
  document["version"] = 3;
  document["tournamentId"] = "EV-BENCH";
  // Non-ASCII UTF-8 bytes give the escaping serialisers real work to do.
  document["tournamentName"] = "Benchmark Invitational \xC3\xA9t\xC3\xA9";
  document["tournamentDate"] = "2024-04-20";
  document["tourneyMode"] = "bracket";
  document["matCount"] = 18;
  document["buildGenerationId"] = "GEN-1";
  document["tournamentStarted"] = true;
  document["periodSecs"] = 120;
  Json& roster = document["roster"] = Json::array();
  // Consecutive groups of 16 wrestlers share a weight class: i = 0..15 gives "106", i = 16..31
  // gives "107", and the pattern repeats after 14 groups. Teams repeat every 64 wrestlers.
  for (int i = 0; i < wrestlers; ++i) {
    roster.push_back(Json{{"id", numbered("W", i)},
                          {"name", numbered("Wrestler Name ", i)},
                          {"firstName", "First"},
                          {"lastName", numbered("Last", i)},
                          {"team", numbered("Team ", i % 64)},
                          {"weight", 100.0 + (i % 97) * 0.7},
                          {"wc", std::to_string(106 + (i / 16) % 14)},
                          {"division", "HS"},
                          {"record", "12-3"},
                          {"seed", i % 16 + 1},
                          {"dob", "2009-05-17"},
                          {"parentPhone", "555-0100"},
                          {"checkedIn", true},
                          {"notes", "Allergic to nothing; parent will pick up after the second session. \xC3\x89quipe B."},
                          {"emergencyContact", Json{{"name", "Parent Name"}, {"phone", "555-0199"}, {"relation", "parent"}}},
                          {"weighIn", Json{{"scale", 105.4}, {"at", "2024-04-20T07:12:00"}}}});
  }
  Json& brackets = document["brackets"] = Json::object();
  int bout = 0;
  // Each bracket takes the next 16 wrestler ids, wrapping modulo `wrestlers`. With 10,000 bouts at
  // 32 per bracket this gives 313 brackets. The last one holds 16 bouts, and its ids wrap: 4992 +
  // 15 becomes W7.
  for (int first = 0, b = 0; bout < bouts; first += 16, ++b) {
    Json bracket = Json{{"format", "double"}, {"mode", "bracket"}, {"wc", std::to_string(106 + b % 14)},
                        {"division", "HS"}, {"wrestlerIds", Json::array()}};
    for (int k = 0; k < 16; ++k) bracket["wrestlerIds"].push_back(numbered("W", (first + k) % wrestlers));
    Json& matches = bracket["matches"] = Json::array();
    // `bout` runs across all brackets, so the ids B1..B10000 are unique. `m / 8 + 1` gives four
    // rounds of eight, and `bout % 18 + 1` spreads bouts over mats 1..18.
    for (int m = 0; m < 32 && bout < bouts; ++m) {
      ++bout;
      Json match = Json{{"id", numbered("B", bout)}, {"boutNumber", bout}, {"round", m / 8 + 1},
                        {"mat", bout % 18 + 1}, {"status", m < 10 ? "done" : "pending"},
                        {"red", Json{{"id", numbered("W", (first + m % 16) % wrestlers)}, {"name", "Red Name"},
                                     {"team", "Team"}}},
                        {"green", Json{{"id", numbered("W", (first + (m + 1) % 16) % wrestlers)},
                                       {"name", "Green Name"}, {"team", "Team"}}},
                        {"winnerToLabel", "Winner advances to Consolation Semis"},
                        {"loserToBout", bout + 20}};
      // The first 10 bouts of each bracket are finished and carry a winner, scores and a 20-entry
      // action log. That makes 3130 logs and 62,600 entries in total.
      if (m < 10) {
        match["winner"] = match["red"]["id"];
        match["winType"] = "Dec";
        match["redScore"] = 7;
        match["greenScore"] = 3;
        match["_scorerResultId"] = numbered("res-", bout);
        Json log = Json::array();
        for (int e = 0; e < 20; ++e) {
          log.push_back(Json{{"t", 12.5 * e + 0.1}, {"period", 1 + e / 4}, {"who", e % 2 ? "green" : "red"},
                             {"what", "T2"}, {"scoreAfter", Json::array({2 * e, e})}});
        }
        match["actionLog"] = std::move(log);
      }
      matches.push_back(std::move(match));
    }
    brackets[numbered("Bracket ", b)] = std::move(bracket);
  }
  // Mat m queues B(500 + 20m) up to B(519 + 20m); mat 1, for example, queues B520..B539.
  Json& mats = document["mats"] = Json::array();
  for (int m = 1; m <= 18; ++m) {
    Json queue = Json::array();
    for (int q = 0; q < 20; ++q) queue.push_back(numbered("B", 500 + m * 20 + q));
    mats.push_back(Json{{"id", m}, {"activeId", numbered("B", m)}, {"queueIds", queue},
                        {"doneIds", Json::array({"B1", "B2"})}});
  }
  Json restore_points = Json::array();
  for (int r = 0; r < 20; ++r) restore_points.push_back(Json{{"label", numbered("Round ", r)}, {"at", r}});
  document["restorePoints"] = std::move(restore_points);
  return document;
}

struct Timing {
  double best_ms;
  double median_ms;
};

// Sorts the run times and returns the fastest and the element at size/2. For 5 runs that is the
// third, the true median; for an even count it is the upper of the two middle runs. It needs
// repeats ≥ 1, which main ensures with std::max.
Timing time_it(int repeats, const std::function<void()>& step) {
  std::vector<double> runs;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2]};
}

// Times `parse` alone: each parsed value is freed after its clock stops.
template <typename Parse>
Timing time_parse(int repeats, Parse parse) {
  std::vector<double> runs;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // `auto` keeps each library's own value type, so one template serves Json, nlohmann::json and
    // boost::json.
    auto parsed = parse();
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2]};
}

void report(const char* name, Timing t, size_t bytes = 0) {
  std::printf("  %-34s best %9.2f ms   median %9.2f ms", name, t.best_ms, t.median_ms);
  // Throughput uses the best time. For example, 10,000,000 bytes in 50 ms prints 200 MB/s. It is
  // omitted when `bytes` is 0.
  if (bytes > 0) std::printf("   %7.1f MB/s", bytes / 1e6 / (t.best_ms / 1e3));
  std::printf("\n");
}

// Bytes the allocator has handed out and not yet taken back (glibc).
size_t heap_in_use() { return mallinfo2().uordblks; }

// ru_maxrss is a high-water mark in kilobytes on Linux. It never falls, so the final figure
// includes every earlier peak.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Json generated = generate_document(5000, 10000);
  // The compact text is the input for every parse run below.
  const std::string text = kvt::json_compact(generated);
  // Frees the generated tree before timing, although the peak RSS printed next already includes
  // it.
  generated = Json();
  std::printf("Document: %zu bytes compact, 5000 wrestlers, 10000 bouts; %d runs per step\n", text.size(), repeats);
  std::printf("  peak RSS after generating it: %ld KB\n", peak_rss_kb());

  report("parse (library, ordered keys)", time_parse(repeats, [&] { return Json::parse(text); }), text.size());
  report("parse (parse_json_strict)", time_parse(repeats, [&] { return kvt::parse_json_strict(text); }),
         text.size());
  report("parse (library, sorted std::map)", time_parse(repeats, [&] { return nlohmann::json::parse(text); }),
         text.size());
#if KVT_BENCH_BOOST_JSON
  report("parse (Boost.JSON, comparison)", time_parse(repeats, [&] { return boost::json::parse(text); }),
         text.size());
#endif
  // Heap growth across one parse, also shown as a multiple of the text. For example, 40 MB over a
  // 10 MB text prints 4.0x.
  const size_t heap_before_parse = heap_in_use();
  Json document = kvt::parse_json_strict(text);
  std::printf("  one parsed document holds %.1f MB of heap (%.1fx its text)\n",
              (heap_in_use() - heap_before_parse) / 1e6, double(heap_in_use() - heap_before_parse) / text.size());
  {
    std::vector<double> runs;
    for (int i = 0; i < repeats; ++i) {
      // The copy is made before the clock starts, so only its destruction is timed.
      auto copy = std::make_unique<Json>(document);
      const auto start = std::chrono::steady_clock::now();
      copy.reset();
      runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    report("free a parsed document", Timing{runs.front(), runs[runs.size() / 2]});
  }
  report("validate", time_it(repeats, [&] { kvt::validate_tournament_save_state(document); }));

  std::string out;
  // `out` keeps the last output, so each serialiser's MB/s is computed from its own output length.
  const auto report_serialiser = [&](const char* name, const std::function<std::string()>& serialise) {
    const Timing timing = time_it(repeats, [&] { out = serialise(); });
    report(name, timing, out.size());
  };
  report_serialiser("serialise compact", [&] { return kvt::json_compact(document); });
  report_serialiser("serialise plain (\\u escapes)", [&] { return kvt::json_plain(document); });
  report_serialiser("serialise canonical (sorted keys)", [&] { return kvt::canonical_json_text(document); });
  report_serialiser("serialise indented 2, escaped", [&] { return kvt::json_indented(document, 2, true); });
  report_serialiser("library dump() for comparison", [&] { return document.dump(); });

  Json projected;
  // `projected` keeps the last result for the size report below; the next step times projection
  // and serialisation together.
  report("project public state", time_it(repeats, [&] { projected = kvt::project_public_tournament_state(document); }));
  const size_t public_bytes = kvt::json_compact(projected).size();
  report("project + serialise compact",
         time_it(repeats, [&] { out = kvt::json_compact(kvt::project_public_tournament_state(document)); }));

  // A single live-mat row embedding bout index 13 of "Bracket 2". That bout is pending, so it has
  // no action log.
  Json mat_state = Json{{"status", "live"}, {"mat", 3}, {"matchId", "B77"}, {"buildGenerationId", "GEN-1"},
                        {"matchInstanceId", "I-77-1"}, {"redScore", 7}, {"greenScore", 3}, {"period", 2},
                        {"clock", 83.25}, {"running", true}, {"match", document["brackets"]["Bracket 2"]["matches"][13]},
                        {"actionLog", Json::array()}};
  for (int e = 0; e < 40; ++e) mat_state["actionLog"].push_back(Json{{"t", e * 1.5}, {"what", "T2"}, {"by", "red"}});
  std::string revision;
  // 1000 calls per timed step, so the step's milliseconds equal microseconds per call. For
  // example, 4.2 ms for 1000 calls is 4.2 µs each.
  const Timing mat_revision = time_it(repeats, [&] {
    for (int i = 0; i < 1000; ++i) revision = kvt::kvt_mat_state_revision(mat_state);
  });
  std::printf("  %-34s best %9.2f us   median %9.2f us   (%zu bytes canonical)\n", "mat state revision (per call)",
              mat_revision.best_ms, mat_revision.median_ms, kvt::canonical_json_text(mat_state).size());
  // The MB/s figure is relative to the compact text size, not to the canonical text the revision
  // hashes.
  report("revision of the whole document", time_it(repeats, [&] { revision = kvt::kvt_mat_state_revision(document); }),
         text.size());

  std::printf("Public state: %zu bytes compact (%zu wrestlers, %zu brackets)\n", public_bytes,
              projected["roster"].size(), projected["brackets"].size());
  std::printf("Peak RSS at the end: %ld KB\n", peak_rss_kb());
  return 0;
}
