/*
 * Reads the wall and monotonic clocks and formats local calendar time through one strftime path,
 * which local_timestamp also uses.
 */
#include "util/local_time.h"

#include <chrono>
#include <ctime>

namespace kvt {

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char buffer[128];
  // strftime returns 0 when the text does not fit in 128 bytes, so a format that produces longer
  // text yields an empty string.
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

std::string local_timestamp() { return local_time_text("%Y-%m-%dT%H:%M:%S"); }

double unix_time_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kvt
