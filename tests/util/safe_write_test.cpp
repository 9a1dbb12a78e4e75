/*
 * Tests safe_write_bytes by installing FileSystem doubles through ScopedFileSystem. FailNthCall
 * counts every file-system call and fails exactly one chosen call, leaving half a file behind when
 * that call is a new-file write, while a local AlwaysDenied class rejects every new-file write.
 * The tests check that the target only ever holds its old or its new content, that no temporary
 * file is left over, that denied writes are retried and then kept in a .pending file, and what
 * temporary names look like. Each double must outlive the ScopedFileSystem that installed it.
 */
#include "util/safe_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <system_error>

#include "tests/support/temp_dir.h"
#include "util/file_system.h"

namespace kvt {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Fails the Nth file-system call (counting from 0) with `error`; a failing
// write leaves half of its data behind, as a crash in the middle would.
class FailNthCall final : public FileSystem {
 public:
  // fail_at_ is a zero-based call index, so FailNthCall(0, EIO) fails the very first call of any
  // kind.
  FailNthCall(int fail_at, int error) : fail_at_(fail_at), error_(error) {}

  int create_directories(const std::filesystem::path& dir) override {
    return should_fail() ? error_ : FileSystem::create_directories(dir);
  }
  int write_new_file(const std::filesystem::path& path, std::string_view data) override {
    if (should_fail()) {
      // The qualified base call bypasses virtual dispatch and should_fail, so the partial write is
      // not counted as another call; its own result is ignored and error_ is reported instead.
      FileSystem::write_new_file(path, data.substr(0, data.size() / 2));
      return error_;
    }
    return FileSystem::write_new_file(path, data);
  }
  int write_file_in_place(const std::filesystem::path& path, std::string_view data) override {
    return should_fail() ? error_ : FileSystem::write_file_in_place(path, data);
  }
  int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return should_fail() ? error_ : FileSystem::rename_replace(from, to);
  }
  int sync_directory(const std::filesystem::path& dir) override {
    return should_fail() ? error_ : FileSystem::sync_directory(dir);
  }
  int remove_file(const std::filesystem::path& path) override {
    return should_fail() ? error_ : FileSystem::remove_file(path);
  }

  int calls() const { return calls_; }

 private:
  // The comparison uses the old count and then increments, so every call is counted whether it
  // fails or not; with fail_at_ 2 the third call fails and all later ones pass through.
  bool should_fail() { return calls_++ == fail_at_; }
  int fail_at_;
  int error_;
  int calls_ = 0;
};

// Sorted because directory_iterator yields entries in an unspecified order, which keeps
// comparisons against expected name lists stable.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SafeWrite, ReplacesWholeContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "nested" / "tournament_latest.json";
  safe_write_bytes(target, "{\"a\":1}");
  safe_write_bytes(target, "{\"b\":2}");
  EXPECT_EQ(read_file(target), "{\"b\":2}");
  // The folder listing proves that the second write removed or renamed its temporary file and left
  // only the target.
  EXPECT_EQ(folder_entries(target.parent_path()), std::vector<std::string>{"tournament_latest.json"});
}

TEST(SafeWrite, FailureAtEveryStepLeavesOldOrNewContentNeverATornFile) {
  const std::string old_content(10000, 'o');
  const std::string new_content(20000, 'n');
  // There is no fixed bound: fail_at grows until one run no longer throws, which happens once
  // fail_at exceeds the number of calls a single write makes.
  for (int fail_at = 0;; ++fail_at) {
    TempDir dir;
    const auto target = dir / "journal.json";
    write_file(target, old_content);
    // A fresh double each round restarts the call counter, so fail_at always refers to calls of
    // this one write.
    FailNthCall faulty(fail_at, EIO);
    bool threw = false;
    {
      // Scoped inside braces so the real file system is back in place before read_file and
      // folder_entries run.
      ScopedFileSystem scope(faulty);
      try {
        safe_write_bytes(target, new_content, 5, 0.0);
      } catch (const std::system_error& error) {
        threw = true;
        EXPECT_EQ(error.code().value(), EIO);
      }
    }
    const std::string now = read_file(target);
    EXPECT_TRUE(now == old_content || now == new_content) << "torn file after failing call " << fail_at;
    if (!threw) {
      EXPECT_EQ(now, new_content);
      break;  // every step has been failed once
    }
    // A temporary file is left only when its own removal was the call that failed.
    auto entries = folder_entries(dir.path());
    entries.erase(std::remove(entries.begin(), entries.end(), "journal.json"), entries.end());
    // The last counted call may be the temporary file's own removal, which then failed and
    // legitimately leaves the file; leftovers are only checked when later calls followed the
    // failure.
    if (fail_at < faulty.calls() - 1) {
      EXPECT_TRUE(entries.empty()) << "leftover after failing call " << fail_at;
    }
    // Stops the loop with a failure rather than spinning forever if every round keeps throwing.
    ASSERT_LT(fail_at, 20) << "the write never succeeded";
  }
}

TEST(SafeWrite, DeniedWritesAreRetriedThenKeptInPendingFile) {
  TempDir dir;
  const auto target = dir / "tournament_latest.json";
  write_file(target, "old");

  // Only write_new_file is overridden; every other call reaches the real disk through the base
  // class, which is how the pending file can still be written.
  class AlwaysDenied final : public FileSystem {
   public:
    int write_new_file(const std::filesystem::path&, std::string_view) override {
      ++attempts;
      return EACCES;
    }
    int attempts = 0;
  } denied;

  ScopedFileSystem scope(denied);
  try {
    safe_write_bytes(target, "new", 5, 0.0);
    FAIL() << "a denied write must be reported";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EACCES);
  }
  // With 5 passed as the third argument, the test expects exactly five write attempts before the
  // error is reported.
  EXPECT_EQ(denied.attempts, 5);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(read_file(dir / "tournament_latest.json.pending"), "new");
}

TEST(SafeWrite, DeniedOnceThenSucceeds) {
  TempDir dir;
  const auto target = dir / "f.json";
  FailNthCall denied_first_write(1, EACCES);  // call 0 creates the folder, call 1 writes
  ScopedFileSystem scope(denied_first_write);
  safe_write_bytes(target, "data", 5, 0.0);
  EXPECT_EQ(read_file(target), "data");
  // After a successful retry no pending copy may remain beside the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "f.json.pending"));
}

TEST(SafeWrite, TemporaryNameHasProcessThreadAttemptAndRandomParts) {
  const std::string name = safe_write_temporary_name(3);
  // Expects a leading dot, hex process and thread parts, the attempt number 3 as given, six hex
  // characters and a .tmp suffix.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.kvt-[0-9a-f]+-[0-9a-f]{1,6}-3-[0-9a-f]{6}\.tmp)"))) << name;
}

}  // namespace
}  // namespace kvt
