// The program's entry: turns the initialised process into the one running
// tournament server for its data folder, or hands over to the one already running.
#include <curl/curl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/request_handler.h"
#include "core/banner.h"
#include "core/console.h"
#include "core/constants.h"
#include "core/existing_server.h"
#include "core/instance_files.h"
#include "core/process_control.h"
#include "core/runtime_settings.h"
#include "core/single_instance.h"
#include "messages/live_channel.h"
#include "net/http_server.h"
#include "platform/platform.h"
#include "registry/registry.h"

namespace kvt {
namespace {

// Puts the last saved tournament into the live state. The save files are not
// part of this build yet, so there is nothing to load.
void load_saved_tournament_at_startup(Registry&) {}

std::unique_ptr<ThreadedServer> bind_first_free_port(HttpHandler& handler, WsChannelHooks& hooks) {
  for (int offset = 0; offset < PORT_RANGE_SIZE; ++offset) {
    try {
      return std::make_unique<ThreadedServer>("0.0.0.0", runtime().PORT + offset, handler, hooks);
    } catch (const std::system_error&) {
      // Taken: try the next port of the range.
    }
  }
  return nullptr;
}

int run(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    install_runtime_settings(resolve_runtime_settings(startup_inputs_from_process()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Korvane Tournament cannot prepare its data folder: %s\n", error.what());
    return 1;
  }

  const std::vector<std::string> args(argv, argv + argc);
  const bool browser = browser_launch_enabled(args, platform::environment_value("KVTOURNAMENT_NO_BROWSER"));

  if (auto url = find_existing_tournament_server()) {
    reopen_existing_tournament(*url, browser);
    return 0;
  }

  SingleInstanceGuard guard(runtime().DATA_DIR);
  if (!guard.acquire()) {
    if (auto url = find_existing_tournament_server(8.0)) {
      reopen_existing_tournament(*url, browser);
    } else {
      _console_print("Korvane Tournament is already starting. Please try again in a few seconds.");
    }
    return 0;
  }
  if (auto url = find_existing_tournament_server()) {
    guard.release();
    reopen_existing_tournament(*url, browser);
    return 0;
  }

  // The one process-wide Registry. Only the copy that holds the lock loads the
  // saved state: a copy that hands over never uses it.
  RegistryOptions registry_options;
  registry_options.persist_runtime = true;
  static Registry R(registry_options);
  load_saved_tournament_at_startup(R);

  HandlerDependencies dependencies = default_handler_dependencies();
  dependencies.director_session_authorized = [](const std::string& token) {
    return R.director_session_authorized(token);
  };
  static H handler(std::move(dependencies));
  static LiveChannel hooks(R);
  std::unique_ptr<ThreadedServer> server = bind_first_free_port(handler, hooks);
  if (!server) {
    _console_print("No open port found.");
    guard.release();
    return 0;
  }
  const int port = server->port();
  active_port().store(port);
  print_console_banner(runtime(), port, get_ip());

  write_pid_file();
  write_instance_file(port);
  register_exit_handlers();

  ThreadedServer* serving = server.get();
  set_server_shutdown([serving] {
    serving->shutdown();
    serving->server_close();
    remove_pid_file();
    remove_instance_file();
  });

  if (browser) {
    std::thread([port] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      platform::open_url_in_browser("http://localhost:" + std::to_string(port) + "/index.html");
    }).detach();
  }

  serving->serve_forever();
  run_server_shutdown();
  guard.release();
  return 0;
}

}  // namespace
}  // namespace kvt

int main(int argc, char** argv) {
  // Connection threads may still be running: end without static destructors.
  kvt::end_process(kvt::run(argc, argv));
}
