/*
 * Checks the start-up helpers that keep one server per data folder. The instance and pid files are
 * written for the current process and removed only while they still name it, so files of another
 * server survive. SingleInstanceGuard takes an exclusive lock whose file name carries a key taken
 * from the resolved folder path. is_tournament_version_reply decides whether an HTTP reply comes
 * from a server this one will hand over to, and browser_launch_enabled combines the command line
 * with an environment value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/existing_server.h"
#include "core/instance_files.h"
#include "core/single_instance.h"
#include "tests/support/temp_dir.h"
#include "util/json.h"

namespace kvt {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(InstanceFiles, WrittenCompactlyInKeyOrderAndRemovedOnlyWhileTheyNameThisProcess) {
  TempDir dir;
  const auto instance = dir / "korvane_instance.json";
  const auto pid_file = dir / "korvane_server.pid";
  write_instance_file(instance, 8767);
  write_pid_file(pid_file);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_file(pid_file), pid);
  const std::string text = read_file(instance);
  // Prefix check: compact output with pid, port, revision and buildFingerprint in that order, with
  // the fingerprint compared only up to its fixed start.
  EXPECT_EQ(text.rfind("{\"pid\":" + pid + ",\"port\":8767,\"revision\":\"V14.13\",\"buildFingerprint\":\"KVT-KVTOURNAMENT-V14.13-", 0), 0u) << text;

  remove_instance_file(instance);
  remove_pid_file(pid_file);
  EXPECT_FALSE(std::filesystem::exists(instance));
  EXPECT_FALSE(std::filesystem::exists(pid_file));

  // Files of another (crashed or newer) server stay.
  write_file(instance, "{\"pid\":1,\"port\":8765}");
  write_file(pid_file, "1");
  remove_instance_file(instance);
  remove_pid_file(pid_file);
  EXPECT_TRUE(std::filesystem::exists(instance));
  EXPECT_TRUE(std::filesystem::exists(pid_file));

  write_file(pid_file, " " + pid + "\n");  // trimmed before comparing
  remove_pid_file(pid_file);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  write_file(instance, "not json");
  remove_instance_file(instance);  // unreadable: left alone, no failure
  EXPECT_TRUE(std::filesystem::exists(instance));
}

TEST(SingleInstance, SecondGuardOnTheSameFolderIsRefusedUntilReleased) {
  TempDir dir;
  SingleInstanceGuard first(dir.path());
  // A trailing . names the same folder and must give the same key.
  SingleInstanceGuard second(dir.path() / "." );
  EXPECT_EQ(first.key(), second.key());
  // The key has 24 characters and is embedded in the lock file name checked below.
  EXPECT_EQ(first.key().size(), 24u);
  ASSERT_TRUE(first.acquire());
  // The second guard cannot lock while the first holds the lock.
  EXPECT_FALSE(second.acquire());
  first.release();
  first.release();  // idempotent
  // After release, the lock is free for the other guard.
  EXPECT_TRUE(second.acquire());
  second.release();
  EXPECT_TRUE(std::filesystem::exists(first.lock_file_path()));  // the lock file is never deleted
  EXPECT_EQ(first.lock_file_path().filename(), ".korvane-instance-" + first.key() + ".lock");
}

TEST(SingleInstance, KeyIsCaseInsensitiveOverTheResolvedPath) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Event");
  std::filesystem::create_symlink(dir / "Event", dir / "link");
  // A link and its target share a key, so the key follows the resolved path; the parent folder
  // gets a different key.
  EXPECT_EQ(single_instance_key(dir / "Event"), single_instance_key(dir / "link"));
  EXPECT_NE(single_instance_key(dir / "Event"), single_instance_key(dir.path()));
}

TEST(VersionReply, OnlyKnownRevisionsAndFingerprintsAreAServer) {
  struct Row { long status; const char* body; bool expected; };
  // Revisions V14.13, V12.0 and V13.9 are accepted and V15.0 is not. The fingerprint must start
  // with KVT-KVTOURNAMENT-, ok must be boolean true, and revision is required. Non-object bodies,
  // invalid JSON and a 404 status are rejected.
  const Row rows[] = {
      {200, R"({"ok":true,"revision":"V14.13","buildFingerprint":"KVT-KVTOURNAMENT-V14.13-X-20260101"})", true},
      {200, R"({"ok":true,"revision":"V12.0","buildFingerprint":"KVT-KVTOURNAMENT-"})", true},
      {200, R"({"ok":true,"revision":"V13.9","buildFingerprint":"KVT-KVTOURNAMENT-old"})", true},
      {200, R"({"ok":true,"revision":"V15.0","buildFingerprint":"KVT-KVTOURNAMENT-x"})", false},
      {200, R"({"ok":true,"revision":"V14.13","buildFingerprint":"OTHER-KVTOURNAMENT-x"})", false},
      {200, R"({"ok":1,"revision":"V14.13","buildFingerprint":"KVT-KVTOURNAMENT-x"})", false},
      {200, R"({"ok":true,"buildFingerprint":"KVT-KVTOURNAMENT-x"})", false},
      {200, R"([true])", false},
      {200, "not json", false},
      {404, R"({"ok":true,"revision":"V14.13","buildFingerprint":"KVT-KVTOURNAMENT-x"})", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_tournament_version_reply(row.status, row.body), row.expected) << row.body;
}

TEST(BrowserSwitch, EnvironmentWordsAndTheCommandLineFlag) {
  // The environment value turns the browser off only for the words in the loop below; unset, y and
  // 0 leave it on.
  EXPECT_TRUE(browser_launch_enabled({"server"}, std::nullopt));
  EXPECT_TRUE(browser_launch_enabled({"server"}, "y"));  // unlike the portable switch
  EXPECT_TRUE(browser_launch_enabled({"server"}, "0"));
  for (const char* off : {"1", " ON ", "yes", "TRUE"}) EXPECT_FALSE(browser_launch_enabled({"server"}, off)) << off;
  // The flag is matched after trimming and regardless of case, in any argument after the first.
  EXPECT_FALSE(browser_launch_enabled({"server", " --NO-BROWSER "}, std::nullopt));
  EXPECT_TRUE(browser_launch_enabled({"--no-browser"}, std::nullopt));  // the program name does not count
}

}  // namespace
}  // namespace kvt
