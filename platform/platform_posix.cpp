/*
 * Implements the platform layer with Linux and POSIX calls. The executable comes from
 * /proc/self/exe and home from HOME or the password database. The lock is a flock on a file kept
 * open. The browser is opened by spawning xdg-open with output discarded, with a detached thread
 * to reap it.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace kvt::platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  // If canonicalising fails, the unresolved link target is returned rather than nothing.
  return ec ? path : resolved;
}

std::filesystem::path home_folder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

long process_id() { return static_cast<long>(::getpid()); }

// F_GETFD only reads descriptor flags, so the probe changes nothing and fails when descriptor 1 is
// not open.
bool standard_output_available() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

std::string host_name() {
  char buffer[256] = {};
  // The buffer is zero-filled and one byte is held back, so even a truncated name ends in a
  // terminator.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

bool ExclusiveFileLock::try_lock(const std::filesystem::path& path) {
  // Any lock already held is released first, so a second call never leaks a descriptor.
  unlock();
  // O_APPEND without O_TRUNC leaves the file's contents alone. O_CLOEXEC keeps spawned programs,
  // such as the browser opener, from inheriting the descriptor and with it the lock.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ExclusiveFileLock::unlock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

bool open_url_in_browser(const std::string& url) {
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter must not land in the server's console.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int error = ::posix_spawnp(&child, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // Reap the opener in the background so it never lingers as a zombie.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace kvt::platform
