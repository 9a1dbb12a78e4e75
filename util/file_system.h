// The file-system calls behind every whole-file write of the server.
//
// `FileSystem` is a seam: production code goes through `file_system()`, which is
// the real POSIX implementation unless a test has installed another one with
// `ScopedFileSystem` (tests use it to fail the Nth call and prove that nothing is
// lost). Each call returns 0 on success or an errno value; none throws.
//
// Thread-safety: the real implementation is stateless and safe from any thread.
// Installing a replacement is for tests only and must happen while no other
// thread writes files.
#pragma once

#include <filesystem>
#include <string_view>

namespace kvt {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `dir` and any missing parents; an existing folder is fine.
  virtual int create_directories(const std::filesystem::path& dir);
  // Creates `path`, which must not exist yet, writes all of `data` and flushes it
  // to stable storage (fsync) before closing.
  virtual int write_new_file(const std::filesystem::path& path, std::string_view data);
  // Writes `data` to `path` in place (created or truncated), without flushing.
  virtual int write_file_in_place(const std::filesystem::path& path, std::string_view data);
  // Atomically replaces `to` with `from` (rename within one folder).
  virtual int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
  // Flushes a folder's entries (a finished rename) to stable storage.
  virtual int sync_directory(const std::filesystem::path& dir);
  // Deletes a file; a missing file counts as success.
  virtual int remove_file(const std::filesystem::path& path);
};

// The file system in use: the real one unless a test installed another.
FileSystem& file_system();

// Installs `replacement` for the lifetime of this object (tests only).
class ScopedFileSystem final {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace kvt
