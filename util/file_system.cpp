/*
 * Implements the POSIX-backed FileSystem and the global switch that decides which FileSystem
 * instance file_system() returns. Every method reports 0 or an errno value. Whole-file writes go
 * through one open-write-fsync-close helper that keeps the first error it meets. ScopedFileSystem
 * swaps the atomic global pointer and puts the previous one back on destruction, so nested scopes
 * restore in reverse order.
 */
#include "util/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kvt {

namespace {

FileSystem g_real_file_system;
// Atomic so file_system() can read the current pointer from any thread while a test swaps it.
std::atomic<FileSystem*> g_file_system{&g_real_file_system};

int write_all(int fd, std::string_view data) {
  // write() may accept fewer bytes than asked, so the loop advances past what was written and
  // retries; a call interrupted by a signal (EINTR) is simply repeated.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_with_flags(const std::filesystem::path& path, std::string_view data, int flags, bool sync) {
  // Mode 0666 is further reduced by the process umask.
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = write_all(fd, data);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  // The descriptor is always closed, but a close error is reported only if no earlier write or
  // fsync error was recorded.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int FileSystem::create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec ? ec.value() : 0;
}

int FileSystem::write_new_file(const std::filesystem::path& path, std::string_view data) {
  // O_EXCL makes creation fail with EEXIST when the path already exists, so an existing file is
  // never overwritten by this call.
  return write_with_flags(path, data, O_CREAT | O_EXCL, /*sync=*/true);
}

int FileSystem::write_file_in_place(const std::filesystem::path& path, std::string_view data) {
  return write_with_flags(path, data, O_CREAT | O_TRUNC, /*sync=*/false);
}

int FileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  return (error == EINVAL || error == ENOTSUP) ? 0 : error;
}

int FileSystem::remove_file(const std::filesystem::path& path) {
  return (::unlink(path.c_str()) == 0 || errno == ENOENT) ? 0 : errno;
}

FileSystem& file_system() { return *g_file_system.load(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(g_file_system.exchange(&replacement)) {}

// Restores whatever was installed before, not necessarily the real file system.
ScopedFileSystem::~ScopedFileSystem() { g_file_system.store(previous_); }

}  // namespace kvt
