// Start-up of the real server binary: hand-over to a running copy, skipping
// foreign peers, the lock wait, and a clean exit on SIGTERM. These tests use the
// real port range 8765-8774 and run one at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/single_instance.h"
#include "net/http_server.h"
#include "platform/platform.h"
#include "tests/support/net_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/json.h"
#include "util/local_time.h"

// The parent's environment, which is copied into the child's with the KVTOURNAMENT_ variables
// removed.
extern char** environ;

namespace kvt {
namespace {

using testing::read_file;
using testing::TempDir;

// The server binary run as a child process with its own environment and captured output.
class ServerProcess final {
 public:
  explicit ServerProcess(const std::filesystem::path& data_root) {
    int out[2];
    // The write end is duplicated onto the child's stdout. O_CLOEXEC keeps both original ends out
    // of the child, so only that copy stays open there.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Inherited KVTOURNAMENT_ variables are dropped, so only the three set below steer the
      // child.
      if (entry.rfind("KVTOURNAMENT_", 0) != 0) env_text.push_back(entry);
    }
    env_text.push_back("KVTOURNAMENT_TEST_DATA_ROOT=" + data_root.string());
    env_text.push_back("KVTOURNAMENT_NO_BROWSER=1");
    env_text.push_back("KVTOURNAMENT_PORT_START=8765");
    std::vector<char*> envp;
    // envp points into env_text, which must stay alive until posix_spawn has run.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KVT_SERVER_BINARY), nullptr};
    if (::posix_spawn(&pid_, KVT_SERVER_BINARY, &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("spawn");
    }
    // After spawning, the parent closes its write end so that reads reach end of file once the
    // child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_fd_ = out[0];
  }
  // A child that has not yet been reaped is killed outright and then reaped; wait_exit sets pid_
  // to -1 once it has collected the status.
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_fd_);
  }

  // Waits for the process to end; its exit code, or -1 on time-out.
  int wait_exit(double timeout) {
    const double deadline = monotonic_seconds() + timeout;
    while (monotonic_seconds() < deadline) {
      int status = 0;
      // WNOHANG lets the loop poll every 20 ms instead of blocking past the deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal is reported as 128 plus the signal number; for example, SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // SIGTERM leaves the server to its own shutdown path, which the tests expect to exit with 0 and
  // remove the instance file.
  void terminate() { ::kill(pid_, SIGTERM); }

  // Everything written so far (reads without blocking).
  std::string output() {
    // The descriptor is made non-blocking, so the loop stops when read returns -1 with nothing
    // pending, or 0 at end of file. Text accumulates in output_, so each call returns everything
    // seen so far.
    char buffer[4096];
    ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(output_fd_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<std::size_t>(n));
    return output_;
  }
  // Polls output() every 20 ms and returns false if the text has not appeared by the deadline.
  bool wait_for_output(const std::string& text, double timeout) {
    const double deadline = monotonic_seconds() + timeout;
    while (monotonic_seconds() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
};

// Answers every request with a fixed /api/version body.
class FakeVersionPeer final : public HttpHandler {
 public:
  explicit FakeVersionPeer(std::string body) : body_(std::move(body)) {}
  // Sends the same body in reply to any request, whatever its path.
  void handle(HttpExchange& exchange) override { exchange.send(200, {{"Content-Type", "application/json"}}, body_); }

 private:
  std::string body_;
};

struct ServingPeer {
  // Members are built in declaration order: hooks, then the server that uses them, then the thread
  // that runs it, so thread must stay last.
  ServingPeer(HttpHandler& handler, int port)
      : server("0.0.0.0", port, handler, hooks), thread([this] { server.serve_forever(); }) {}
  // shutdown ends serve_forever, so the join can return.
  ~ServingPeer() {
    server.shutdown();
    thread.join();
  }
  testing::NoChannelHooks hooks;
  ThreadedServer server;
  std::thread thread;
};

// Returns 0 when the instance file is missing, is not JSON or lacks an integer port.
int instance_port(const std::filesystem::path& data_root) {
  try {
    return Json::parse(read_file(data_root / "korvane_instance.json")).at("port").get<int>();
  } catch (...) {
    return 0;
  }
}

TEST(StartupProcess, SecondStartHandsOverToTheServerOnTheSecondPort) {
  TempDir data;
  // The first copy does not hand over to this foreign peer and binds the next port, 8766, instead.
  FakeVersionPeer not_korvane("{\"ok\":true,\"revision\":\"V99.1\",\"buildFingerprint\":\"KVT-KVTOURNAMENT-x\"}");
  ServingPeer occupant(not_korvane, 8765);  // a foreign server holds the first port

  ServerProcess first(data.path());
  ASSERT_TRUE(first.wait_for_output("Ctrl+C to stop.", 10.0)) << first.output();
  EXPECT_NE(first.output().find("Setup & links:          http://localhost:8766/"), std::string::npos);
  EXPECT_EQ(instance_port(data.path()), 8766);
  const std::string instance_before = read_file(data / "korvane_instance.json");

  // Started on the same data folder, the second copy exits with 0 after pointing at the first and
  // never reaches the serving banner.
  ServerProcess second(data.path());
  EXPECT_EQ(second.wait_exit(10.0), 0);
  EXPECT_NE(second.output().find("Korvane Tournament is already running at http://localhost:8766/index.html"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("Ctrl+C"), std::string::npos);
  EXPECT_EQ(read_file(data / "korvane_instance.json"), instance_before);  // untouched by the second copy

  first.terminate();
  EXPECT_EQ(first.wait_exit(10.0), 0);
  // A clean SIGTERM exit removes the instance file.
  EXPECT_FALSE(std::filesystem::exists(data / "korvane_instance.json"));
}

TEST(StartupProcess, CopyThatLosesTheLockWaitsForTheWinnerThenHandsOver) {
  TempDir data;
  platform::ExclusiveFileLock held;  // this test plays the copy that is still starting
  // Holding the lock file makes the child see another copy that is still starting.
  ASSERT_TRUE(held.try_lock(SingleInstanceGuard(data.path()).lock_file_path()));

  ServerProcess waiting(data.path());
  // The child is left waiting for over a second before any server appears on 8765.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  FakeVersionPeer winner(
      "{\"ok\":true,\"revision\":\"V14.13\",\"buildFingerprint\":\"KVT-KVTOURNAMENT-V14.13-TEST-20260101\"}");
  // This peer's reply carries a revision and fingerprint that the child accepts, so the waiting
  // child hands over to it.
  ServingPeer started(winner, 8765);
  EXPECT_EQ(waiting.wait_exit(10.0), 0);
  EXPECT_NE(waiting.output().find("Korvane Tournament is already running at http://localhost:8765/index.html"),
            std::string::npos)
      << waiting.output();
}

TEST(StartupProcess, CopyThatLosesTheLockAndFindsNoServerGivesUpAfterEightSeconds) {
  TempDir data;
  platform::ExclusiveFileLock held;
  ASSERT_TRUE(held.try_lock(SingleInstanceGuard(data.path()).lock_file_path()));
  // Timed from before the spawn; the 7.5 s bound leaves slack below the eight-second wait named in
  // the test.
  const double started = monotonic_seconds();
  ServerProcess waiting(data.path());
  EXPECT_EQ(waiting.wait_exit(15.0), 0);
  EXPECT_GE(monotonic_seconds() - started, 7.5);
  EXPECT_NE(waiting.output().find("Korvane Tournament is already starting. Please try again in a few seconds."),
            std::string::npos);
  // A copy that gives up never writes an instance file.
  EXPECT_FALSE(std::filesystem::exists(data / "korvane_instance.json"));
}

TEST(StartupProcess, StaleInstanceFileOfACrashedServerIsOverwritten) {
  TempDir data;
  // The stale file records a different port and a pid that is not this process; the new server
  // still takes 8765 and replaces the file.
  testing::write_file(data / "korvane_instance.json", "{\"pid\":999999,\"port\":8770,\"revision\":\"V14.13\"}");
  ServerProcess server(data.path());
  ASSERT_TRUE(server.wait_for_output("Ctrl+C to stop.", 10.0)) << server.output();
  EXPECT_EQ(instance_port(data.path()), 8765);
  auto version = testing::http_request(8765, "GET", "/api/version");
  EXPECT_EQ(version.status, 200);
  // dataMode is Source because the child runs with a test data root.
  EXPECT_EQ(Json::parse(version.body)["dataMode"], "Source");
  server.terminate();
  EXPECT_EQ(server.wait_exit(10.0), 0);
}

}  // namespace
}  // namespace kvt
