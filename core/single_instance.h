// One running server per data folder.
//
// `SingleInstanceGuard` holds an exclusive advisory lock on the file
// ".korvane-instance-{key}.lock" in the data folder, where the key is derived
// from the data folder's resolved path. The operating system drops the lock when
// the process ends for any reason, so a crashed server never blocks the next
// start. The lock file itself is never deleted. Not thread-safe: owned by the
// main thread.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace kvt {

// First 24 lower-case hex digits of SHA-256 over the resolved absolute path of
// `identity_path`, lower-cased, as UTF-8.
std::string single_instance_key(const std::filesystem::path& identity_path);

class SingleInstanceGuard final {
 public:
  explicit SingleInstanceGuard(const std::filesystem::path& identity_path);
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when this process now holds the lock; false when another one holds it.
  bool acquire();
  // Releases the lock; harmless when not held or already released.
  void release();

  const std::string& key() const { return key_; }
  std::filesystem::path lock_file_path() const;

 private:
  std::filesystem::path folder_;
  std::string key_;
  platform::ExclusiveFileLock lock_file_;
};

}  // namespace kvt
