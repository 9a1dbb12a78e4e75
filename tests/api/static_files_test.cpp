/*
 * Exercises lookup_static_file, which turns a request path into a served file, an invalid_path
 * refusal or not_found, against real folders in a temporary tree. StaticLookupTest builds a web
 * root with files and puts a secret one level above it; the free-standing tests build their own
 * layouts, where the data folder and the static root overlap. The cases cover parent segments in
 * raw, percent-encoded and backslash spellings, and symbolic links that leave the root or stay in
 * it. They also cover the suffix table that picks the content type, the start-page fallback, and
 * the lower-level helpers decode_static_path and has_parent_segment.
 */
#include "api/static_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Turns an outcome into text so that a mismatch prints readable names; any value outside the
// switch shows as ?.
const char* outcome_name(StaticOutcome outcome) {
  switch (outcome) {
    case StaticOutcome::file: return "file";
    case StaticOutcome::invalid_path: return "invalid_path";
    case StaticOutcome::not_found: return "not_found";
  }
  return "?";
}

// Saved data is placed in saves and Tournaments beneath the data folder.
StaticFolders folders_for(const fs::path& root, const fs::path& data) {
  return StaticFolders{root, data, data / "saves", data / "Tournaments"};
}

// A static folder beside a separate data folder, with a secret file next to both.
class StaticLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds its own name as content; the last entry creates a folder literally named
    // with percent signs, which the double-encoding case uses.
    for (const char* name : {"launch.html", "index.html", "app.js", "IMAGE.PNG", "notes.md", "a+b.txt", "a b.txt",
                             "sub/page.html", "%2e%2e/odd.txt"}) {
      write_file(web() / name, name);
    }
    // secret.txt sits beside web, one level above the root, so reaching it means escaping the
    // root.
    write_file(dir_ / "secret.txt", "secret");
    write_file(data() / "saves" / "tournament_data.json", "{}");
  }
  fs::path web() const { return dir_ / "web"; }
  fs::path data() const { return dir_ / "data"; }
  StaticLookup lookup(std::string_view path) const { return lookup_static_file(folders_for(web(), data()), path); }

  TempDir dir_;
};

TEST_F(StaticLookupTest, ParentSegmentsAreRefusedInEverySpelling) {
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/.%2e/secret.txt",
                           "/sub/%2e%2e/%2e%2e/secret.txt", "/..%5csecret.txt", "/sub\\..\\..\\secret.txt",
                           "/%5c..%5csecret.txt", "/.%00./secret.txt", "/sub/..", "/.."}) {
    // Every spelling decodes or splits into a .. segment: percent escapes in either case,
    // backslash used as a separator, and a NUL between the dots that decoding drops. Even /sub/..,
    // which would stay inside the root, is refused.
    EXPECT_EQ(lookup(path).outcome, StaticOutcome::invalid_path) << path;
  }
  // Decoded once only: a doubly encoded parent is a plain folder name.
  const StaticLookup odd = lookup("/%252e%252e/odd.txt");
  EXPECT_EQ(odd.outcome, StaticOutcome::file);
  EXPECT_EQ(odd.file.filename(), "odd.txt");
}

TEST_F(StaticLookupTest, LinksLeavingTheRootAreRefusedAndLinksInsideItServed) {
  // escape.txt and outside lead out of the root, inner stays inside it, and loop points at itself,
  // so it never resolves.
  fs::create_symlink(dir_ / "secret.txt", web() / "escape.txt");
  fs::create_directory_symlink(dir_.path(), web() / "outside");
  fs::create_directory_symlink(web() / "sub", web() / "inner");
  fs::create_symlink(web() / "loop", web() / "loop");
  EXPECT_EQ(lookup("/escape.txt").outcome, StaticOutcome::invalid_path);
  EXPECT_EQ(lookup("/outside/secret.txt").outcome, StaticOutcome::invalid_path);
  // Resolved through outside, this path lands back in web, so only the final location decides.
  EXPECT_EQ(lookup("/outside/web/app.js").outcome, StaticOutcome::file);  // leads back inside
  EXPECT_EQ(lookup("/loop").outcome, StaticOutcome::invalid_path);
  const StaticLookup inner = lookup("/inner/page.html");
  EXPECT_EQ(inner.outcome, StaticOutcome::file);
  // The file reported is the canonical target, not the link path.
  EXPECT_EQ(inner.file, fs::canonical(web() / "sub" / "page.html"));
}

TEST_F(StaticLookupTest, SuffixTableDecidesWhatIsServed) {
  struct Row {
    const char* path;
    StaticOutcome outcome;
    std::string_view content_type;
  };
  // A query is not stripped and becomes part of the file name. Doubled slashes and a leading
  // backslash collapse. + stays literal, while %20, %2e and %00 are decoded or dropped before the
  // suffix is read. An existing .md file and folders are not served.
  const Row rows[] = {
      {"/app.js", StaticOutcome::file, "application/javascript; charset=utf-8"},
      {"/IMAGE.PNG", StaticOutcome::file, "image/png"},
      {"/sub/page.html?ignored", StaticOutcome::not_found, ""},  // callers pass the path without query
      {"//sub//page.html", StaticOutcome::file, "text/html; charset=utf-8"},
      {"/\\sub/page.html", StaticOutcome::file, "text/html; charset=utf-8"},
      {"/a+b.txt", StaticOutcome::file, "text/plain; charset=utf-8"},
      {"/a%20b.txt", StaticOutcome::file, "text/plain; charset=utf-8"},
      {"/app%2ejs", StaticOutcome::file, "application/javascript; charset=utf-8"},
      {"/app.js%00", StaticOutcome::file, "application/javascript; charset=utf-8"},
      {"/notes.md", StaticOutcome::not_found, ""},  // exists, suffix not served
      {"/missing.html", StaticOutcome::not_found, ""},
      {"/sub", StaticOutcome::not_found, ""},
      {"/sub/", StaticOutcome::not_found, ""},
  };
  for (const Row& row : rows) {
    const StaticLookup found = lookup(row.path);
    EXPECT_STREQ(outcome_name(found.outcome), outcome_name(row.outcome)) << row.path;
    EXPECT_EQ(found.content_type, row.content_type) << row.path;
  }
  // Suffix matching ignores case, .htm is not in the table, and a bare name without a dot has no
  // suffix.
  EXPECT_EQ(static_content_type("x.XLSX"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(static_content_type("x.svg"), "image/svg+xml");
  EXPECT_EQ(static_content_type("x.htm"), std::nullopt);
  EXPECT_EQ(static_content_type("html"), std::nullopt);
}

TEST_F(StaticLookupTest, StartPageFallsBackToTheDirectorConsole) {
  // An empty path is treated like /, and both open launch.html.
  EXPECT_EQ(lookup("/").file.filename(), "launch.html");
  EXPECT_EQ(lookup("").file.filename(), "launch.html");
  // A missing launch.html in any folder falls back to the root's index.html, while other missing
  // pages stay not_found.
  EXPECT_EQ(lookup("/sub/launch.html").file.filename(), "index.html");
  fs::remove(web() / "launch.html");
  EXPECT_EQ(lookup("/").file.filename(), "index.html");
  EXPECT_EQ(lookup("/launch.html").file.filename(), "index.html");
  EXPECT_EQ(lookup("/other.html").outcome, StaticOutcome::not_found);
  fs::remove(web() / "index.html");
  // With neither start page present, the root is simply not found.
  EXPECT_EQ(lookup("/").outcome, StaticOutcome::not_found);
  // A fallback index that leads out of the root is refused like any other target.
  fs::create_symlink(dir_ / "secret.txt", web() / "index.html");
  EXPECT_EQ(lookup("/").outcome, StaticOutcome::invalid_path);
}

// A data folder inside the static root (a data root set below the web folder):
// nothing of the data folder is served.
TEST(StaticDataFolder, DataFolderInsideTheStaticRootIsNeverServed) {
  TempDir dir;
  // The data folder lies under the web root, so each path below starting with /data points into
  // it.
  const fs::path web = dir / "web";
  const fs::path data = web / "data";
  write_file(web / "index.html", "index");
  write_file(data / "saves" / "tournament_data.json", "{}");
  write_file(data / "live_mat_state.json", "{}");
  write_file(data / "Tournaments" / "t.json", "{}");
  // A link in the web root that points at a data file is refused as well, so only the resolved
  // location counts.
  fs::create_symlink(data / "live_mat_state.json", web / "state.json");
  const StaticFolders folders = folders_for(web, data);
  // Every path here reaches the data folder, whether named directly under /data or through the
  // link.
  for (const char* path : {"/data/saves/tournament_data.json", "/data/live_mat_state.json",
                           "/data/Tournaments/t.json", "/state.json", "/data/%73aves/tournament_data.json"}) {
    EXPECT_EQ(lookup_static_file(folders, path).outcome, StaticOutcome::invalid_path) << path;
  }
  // Files of the web root that lie outside data are still served.
  EXPECT_EQ(lookup_static_file(folders, "/index.html").outcome, StaticOutcome::file);
}

// A development run: the data folder is the repository root and the web folder lies inside it.
TEST(StaticDataFolder, StaticRootInsideTheDataFolderServesItsFilesButNeverSavedData) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  write_file(repo / "web" / "index.html", "index");
  write_file(repo / "saves" / "tournament_data.json", "{}");
  write_file(repo / "Tournaments" / "t.json", "{}");
  // A link inside web that reaches saves is refused once it resolves.
  fs::create_directory_symlink(repo / "saves", repo / "web" / "saves");
  // Here the data folder contains the web root, the reverse of the previous test, and the web
  // files stay servable.
  const StaticFolders folders = folders_for(repo / "web", repo);
  EXPECT_EQ(lookup_static_file(folders, "/index.html").outcome, StaticOutcome::file);
  EXPECT_EQ(lookup_static_file(folders, "/saves/tournament_data.json").outcome, StaticOutcome::invalid_path);

  // A static folder placed inside the saved data itself serves none of it.
  write_file(repo / "Tournaments" / "web" / "index.html", "index");
  // This static root lies inside saved data, so even its own index.html is refused.
  const StaticFolders inside_saved = folders_for(repo / "Tournaments" / "web", repo);
  EXPECT_EQ(lookup_static_file(inside_saved, "/index.html").outcome, StaticOutcome::invalid_path);

  // The data folder itself as static root: every file is data.
  write_file(repo / "index.html", "index");
  // With root and data being the same folder, every file counts as data.
  EXPECT_EQ(lookup_static_file(folders_for(repo, repo), "/index.html").outcome, StaticOutcome::invalid_path);
}

TEST(StaticPathText, DecodingKeepsPlusAndInvalidEscapesAndDropsNul) {
  // + stays as is, %20 and %2F decode to a space and a slash, and the malformed %zz and the
  // truncated %4 are copied unchanged.
  EXPECT_EQ(decode_static_path("/a+b%20c%2Fd%zz%4"), "/a+b c/d%zz%4");
  // The explicit length keeps the embedded NUL; both it and %00 are removed.
  EXPECT_EQ(decode_static_path(std::string_view("/a\0b%00c", 8)), "/abc");
  // Backslash splits segments just as slash does, and a lone .. counts.
  EXPECT_TRUE(has_parent_segment("a\\..\\b"));
  EXPECT_TRUE(has_parent_segment(".."));
  // Only a segment of exactly two dots counts: three dots, ..c, c.. and a single dot do not.
  EXPECT_FALSE(has_parent_segment("/a/.../b/..c/c../."));
}

}  // namespace
}  // namespace kvt
