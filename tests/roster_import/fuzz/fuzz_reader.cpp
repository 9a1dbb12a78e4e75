// libFuzzer target for the roster readers. The file name whose ending picks the
// reader comes from the environment variable KVT_FUZZ_FILE_NAME (for example
// "roster.xlsx"), so one binary serves every reader. Any crash, sanitizer report or
// exception escaping the importer is a finding; so is a reply that cannot be written
// as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "roster_import/roster_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file_name = [] {
    const char* name = std::getenv("KVT_FUZZ_FILE_NAME");
    return std::string(name != nullptr ? name : "roster.csv");
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kvt::ImportOutcome outcome = kvt::parse_import_file(file_name, bytes);
  if (outcome.ok) (void)outcome.reply.dump();
  return 0;
}
