// The small layer between the server and the operating system, for the few
// facilities that differ between desktop systems: where the program lives, the
// user's home folder, an exclusive lock file, opening a URL in the default
// browser, and whether a console is attached. POSIX implementation
// (platform_posix.cpp). Every function is safe from any thread and reports
// failure through its result; none throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvt::platform {

// The running executable's path with links resolved, or empty when unknown.
std::filesystem::path executable_path();

// The user's home folder ($HOME, else the password database), or empty.
std::filesystem::path home_folder();

// The value of an environment variable, or no value when it is unset.
std::optional<std::string> environment_value(const char* name);

// The process id.
long process_id();

// True when standard output is an open stream (a packaged build may run without one).
bool standard_output_available();

// The computer's host name, or empty.
std::string host_name();

// An open file holding an exclusive, non-blocking advisory lock. The file is
// created if needed and never deleted; the lock ends with `unlock` or when the
// process ends for any reason.
class ExclusiveFileLock final {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { unlock(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // True when this object now holds the lock; false when another process (or
  // another open file of this process) holds it, or the file cannot be opened.
  bool try_lock(const std::filesystem::path& path);
  bool locked() const { return fd_ >= 0; }
  // Unlocks and closes the file; harmless when not locked.
  void unlock();

 private:
  int fd_ = -1;
};

// Opens `url` in the desktop's default browser (xdg-open). The URL is passed as
// a single program argument, never through a shell. Returns without waiting for
// the browser; false when the opener could not be started.
bool open_url_in_browser(const std::string& url);

}  // namespace kvt::platform
