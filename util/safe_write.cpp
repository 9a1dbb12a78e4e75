/*
 * Replaces a whole file by writing a uniquely named temporary in the target's folder, renaming it
 * over the target, then flushing the folder entry. All disk access goes through the shared
 * FileSystem object. Permission denials are retried with growing pauses, and any other error is
 * thrown at once as std::system_error.
 */
#include "util/safe_write.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "util/file_system.h"
#include "util/secure_random.h"

namespace kvt {

namespace {

bool is_denied(int error) { return error == EACCES || error == EPERM; }

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::filesystem::path windows_extended_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Falls back to the path as given when its absolute form cannot be computed.
  return ec ? path : absolute;
}

std::string safe_write_temporary_name(int attempt) {
  char buffer[96];
  // The kernel thread id, masked to its low 24 bits, separates threads of one process, and the pid
  // and random suffix separate the rest.
  unsigned long thread_bits = static_cast<unsigned long>(::syscall(SYS_gettid)) & 0xFFFFFFul;
  std::snprintf(buffer, sizeof buffer, ".kvt-%lx-%lx-%d-%s.tmp", static_cast<unsigned long>(::getpid()),
                thread_bits, attempt, secure_random_hex_digits(6).c_str());
  return buffer;
}

void safe_write_bytes(const std::filesystem::path& path, std::string_view data, int retries, double delay) {
  FileSystem& fs = file_system();
  const std::filesystem::path target = windows_extended_path(path);
  const std::filesystem::path folder = target.parent_path();
  if (int error = fs.create_directories(folder)) fail(error, "cannot create folder " + folder.string());

  int last_denied = 0;
  for (int attempt = 0; attempt < retries; ++attempt) {
    const std::filesystem::path temporary = folder / safe_write_temporary_name(attempt);
    int error = fs.write_new_file(temporary, data);
    // The rename happens only after the temporary holds the whole content; a failed write skips it
    // and falls through to cleanup.
    if (error == 0) error = fs.rename_replace(temporary, target);
    if (error == 0) {
      // The new content is in place; flushing the folder makes the rename itself
      // survive a power loss. A failure here is reported: durability is not proven.
      if (int sync_error = fs.sync_directory(folder)) fail(sync_error, "cannot flush folder " + folder.string());
      return;
    }
    fs.remove_file(temporary);
    if (!is_denied(error)) fail(error, "cannot write " + target.string());
    last_denied = error;
    // Pauses grow linearly: with the defaults they are 0.12, 0.24, 0.36, 0.48 and 0.6 seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(delay * (attempt + 1)));
  }

  // Every attempt was denied: keep the data beside the target rather than lose it.
  std::filesystem::path pending = target;
  pending += ".pending";
  fs.write_file_in_place(pending, data);
  // With retries of zero or less no attempt runs, so EACCES is reported after the pending copy.
  fail(last_denied ? last_denied : EACCES, "cannot write " + target.string());
}

}  // namespace kvt
