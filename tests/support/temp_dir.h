// A fresh folder under the system's temporary folder, removed with its tree when
// the object is destroyed. One per test; not shared between threads.
#pragma once

#include <filesystem>
#include <string>

namespace kvt::testing {

class TempDir final {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole content of a file ("" when it cannot be read) and a whole-file write.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace kvt::testing
