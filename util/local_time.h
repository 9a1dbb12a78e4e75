// Local wall-clock time as text, and the clocks the server reads. Thread-safe.
#pragma once

#include <string>

namespace kvt {

// Local time now formatted with strftime `format` (e.g. "%Y-%m-%dT%H:%M:%S").
std::string local_time_text(const char* format);

// "%Y-%m-%dT%H:%M:%S" local time without zone: the stamp written into save
// files, journals and results.
std::string local_timestamp();

// Seconds since the Unix epoch (wall clock, with fractions): lease and delay times.
double unix_time_seconds();

// Seconds of a monotonic clock: deadlines and throttles that must not jump.
double monotonic_seconds();

}  // namespace kvt
