/*
 * Every line passes under one mutex to the capture sink, if one is installed, or else to standard
 * output when the process has one.
 */
#include "core/console.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace kvt {

namespace {
std::mutex g_console_mutex;
std::function<void(const std::string&)> g_sink;  // guarded by g_console_mutex
}  // namespace

void _console_print(std::string_view line) {
  std::lock_guard<std::mutex> hold(g_console_mutex);
  if (g_sink) {
    g_sink(std::string(line));
    return;
  }
  if (!platform::standard_output_available()) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The previous sink is saved and restored by the destructor, so nested captures unwind in reverse
// order.
ScopedConsoleCapture::ScopedConsoleCapture(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> hold(g_console_mutex);
  previous_ = std::move(g_sink);
  g_sink = std::move(sink);
}

ScopedConsoleCapture::~ScopedConsoleCapture() {
  std::lock_guard<std::mutex> hold(g_console_mutex);
  g_sink = std::move(previous_);
}

}  // namespace kvt
