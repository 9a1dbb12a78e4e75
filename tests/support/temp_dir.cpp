/*
 * A unique temporary folder, removed with its contents on destruction, plus whole-file read and
 * write helpers.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvt::testing {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so pattern becomes the created path; canonical
  // then resolves any symbolic links.
  std::string pattern = (std::filesystem::temp_directory_path() / "kvt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // Missing parent folders are created first, so writing into a new subfolder works.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace kvt::testing
