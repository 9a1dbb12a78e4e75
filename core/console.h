// The server's only log: lines on standard output.
//
// Every console line of the server goes through `_console_print`, which writes
// the line when the process has a standard output stream and does nothing
// otherwise (a packaged build may run without a console). Lines are written
// whole under one mutex, so lines of different threads never interleave.
// Tests can capture lines with `ScopedConsoleCapture`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kvt {

void _console_print(std::string_view line);

// Sends console lines to `sink` instead of standard output while alive (tests only).
class ScopedConsoleCapture final {
 public:
  explicit ScopedConsoleCapture(std::function<void(const std::string&)> sink);
  ~ScopedConsoleCapture();
  ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
  ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

}  // namespace kvt
