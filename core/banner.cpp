/*
 * Finds the address other devices on the event network can use and prints the start-up banner. The
 * banner lists the director's local address, one scorer link for each of nine mats and the public
 * display link.
 */
#include "core/banner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/console.h"
#include "core/constants.h"

namespace kvt {

std::string get_ip() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Every failure, including a failed socket, connect, getsockname or inet_ntop, leaves the
  // loopback fallback.
  if (fd < 0) return "127.0.0.1";
  std::string result = "127.0.0.1";
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
  // Connecting a datagram socket only selects a route, so getsockname can then report the local
  // interface address chosen for it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
      result = text;
    }
  }
  ::close(fd);
  return result;
}

void print_console_banner(const RuntimeSettings& settings, int port, const std::string& ip) {
  const std::string rule(60, '=');
  // The director uses localhost on this machine. Scorers and the display need the network address,
  // because localhost on their devices would point at themselves.
  const std::string local = "http://localhost:" + std::to_string(port) + "/";
  const std::string lan = "http://" + ip + ":" + std::to_string(port) + "/";
  _console_print("");
  _console_print(rule);
  _console_print(std::string("  Korvane ") + REVISION + " \u2014 Tournament Manager");
  _console_print(rule);
  _console_print("  App folder:             " + settings.STATIC_DIR.string());
  _console_print("  Data mode:              " + settings.DATA_MODE_LABEL);
  _console_print("  Data folder:            " + settings.DATA_DIR.string());
  _console_print("  Setup & links:          " + local);
  _console_print("  Director (this machine): " + local);
  // Exactly nine scorer lines are printed, whatever the event's mat count. With ip X and port
  // 8765, mat 3's line ends in "X:8765/scoring.html?mat=3".
  for (int mat = 1; mat <= 9; ++mat) {
    _console_print("  Mat " + std::to_string(mat) + " scorer:  " + lan + "scoring.html?mat=" + std::to_string(mat));
  }
  _console_print("  Public display: " + lan + "viewer.html");
  _console_print("");
  _console_print("  All devices must be on the SAME event network.");
  _console_print("  A dedicated tournament router is recommended. Never use guest WiFi.");
  _console_print("  PID file:               " + settings.PID_FILE.string());
  _console_print("  Ctrl+C to stop.");
  _console_print(rule);
}

}  // namespace kvt
