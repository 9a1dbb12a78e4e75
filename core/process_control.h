// Stopping the running server: the shutdown function, signals and exit clean-up.
//
// `SERVER_SHUTDOWN` holds the function that stops serving; it is set once
// before serving starts and only read afterwards. `request_process_exit` runs it
// on a background thread and returns at once (the local shutdown endpoint uses
// it after writing its reply). SIGTERM and SIGINT are turned into the same stop
// by a watcher thread, so the serving loop ends normally and the process exits
// with code 0 after its clean-up. Safe from any thread.
#pragma once

#include <functional>

namespace kvt {

// Sets the shutdown function (step "serving" of start-up).
void set_server_shutdown(std::function<void()> shutdown);
// Runs the shutdown function when one is set; ignores its failures.
void run_server_shutdown();

// Asks the running server to stop; returns at once.
void request_process_exit();

// Installs the exit clean-up (process-id and instance files removed) and the
// SIGTERM/SIGINT handlers. A signal that arrives before the shutdown function is
// set ends the process at once with code 0 after the clean-up.
void register_exit_handlers();

// Runs the exit clean-up and ends the process with `code` without running static
// destructors (detached connection threads may still be using process-wide state).
[[noreturn]] void end_process(int code);

}  // namespace kvt
