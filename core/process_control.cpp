/*
 * Turns SIGTERM and SIGINT into a call of the stored shutdown function through a pipe. The handler
 * only writes one byte, and a detached watcher thread reads it and does the work outside signal
 * context. Exit clean-up is registered for both exit and quick_exit, so the files are removed on
 * either path.
 */
#include "core/process_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/instance_files.h"

namespace kvt {

namespace {

std::mutex g_shutdown_mutex;
std::function<void()> g_server_shutdown;  // SERVER_SHUTDOWN, guarded by g_shutdown_mutex
int g_signal_pipe[2] = {-1, -1};
std::once_flag g_exit_handlers_once;

void exit_cleanup() {
  remove_pid_file();
  remove_instance_file();
}

void on_stop_signal(int) {
  // write is async-signal-safe. errno is restored because the handler may interrupt code that is
  // about to read errno.
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void watch_stop_signals() {
  char byte = 0;
  while (true) {
    ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a non-EINTR error ends the watcher, and signals after that have no effect.
    if (n <= 0) return;
    bool has_shutdown = false;
    {
      std::lock_guard<std::mutex> hold(g_shutdown_mutex);
      has_shutdown = static_cast<bool>(g_server_shutdown);
    }
    // With a shutdown function the serving loop ends and main finishes the exit;
    // without one nothing is serving yet, so the process ends here.
    if (has_shutdown) {
      // Each further signal byte calls the shutdown function again.
      run_server_shutdown();
    } else {
      end_process(0);
    }
  }
}

}  // namespace

void set_server_shutdown(std::function<void()> shutdown) {
  std::lock_guard<std::mutex> hold(g_shutdown_mutex);
  g_server_shutdown = std::move(shutdown);
}

void run_server_shutdown() {
  std::function<void()> shutdown;
  {
    std::lock_guard<std::mutex> hold(g_shutdown_mutex);
    shutdown = g_server_shutdown;
  }
  if (!shutdown) return;
  try {
    shutdown();
  } catch (...) {
  }
}

// Detaching lets the caller return at once, for example to finish writing its reply.
void request_process_exit() { std::thread([] { run_server_shutdown(); }).detach(); }

void register_exit_handlers() {
  std::call_once(g_exit_handlers_once, [] {
    std::atexit(exit_cleanup);
    std::at_quick_exit(exit_cleanup);
    // If the pipe cannot be created, the clean-up handlers stay registered but the signals keep
    // their default action.
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume in other threads.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::thread(watch_stop_signals).detach();
  });
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // quick_exit runs the at_quick_exit handlers, and so exit_cleanup, but not static destructors.
  std::quick_exit(code);
}

}  // namespace kvt
