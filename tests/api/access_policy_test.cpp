/*
 * Table-driven tests of the three access predicates: which request paths are private to the
 * director, which Origin values are trusted for a given active port, server address and host name,
 * and which client addresses may ask for shutdown. Each row streams its input on failure, so a
 * broken case names itself.
 */
#include "api/access_policy.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(PrivateDirectorPath, BothListsAndTheCloudPrefixArePrivateWhateverTheMethod) {
  // Only the path is passed; the method is not an input, so these paths are private for every
  // method.
  for (const char* path : {"/api/load", "/api/load-entry", "/api/download-full-event-backup", "/api/save",
                           "/api/import-roster", "/api/update/install", "/api/ostrel/ack", "/api/cloud/status",
                           "/api/cloud/athletes/resolve", "/api/cloud/anything-else", "/api/cloud/"}) {
    EXPECT_TRUE(is_private_director_path(path)) << path;
  }
  // Matching is exact and case-sensitive apart from the "/api/cloud/" prefix: "/api/cloud",
  // "/api/load/", "/api/loadx" and "/API/LOAD" all stay public.
  for (const char* path : {"/", "/api/version", "/api/live-state", "/api/mat-state", "/api/network-info",
                           "/api/update/status", "/api/cloud", "/api/loadx", "/api/load/", "/API/LOAD",
                           "/__shutdown", "/index.html"}) {
    EXPECT_FALSE(is_private_director_path(path)) << path;
  }
}

// Trust needs the http scheme, a host that is a loopback name, the server's address or its host
// name (compared without regard to case), and a port equal to the active one.
TEST(TrustedOrigin, OnlyPagesOfThisServerUnderAKnownHostAndTheActivePort) {
  struct Row {
    const char* origin;
    int port;
    const char* host_name;
    bool trusted;
  };
  // An absent or blank Origin is trusted; leading zeros in the port are accepted, a path after the
  // port is ignored, and a port above the valid range is refused rather than wrapped.
  const Row rows[] = {
      // No Origin (same-origin GET) or an empty one.
      {"", 8765, "laptop", true},
      {"   ", 8765, "laptop", true},
      // Loopback names, any case, with the active port.
      {"http://localhost:8765", 8765, "laptop", true},
      {" http://LocalHost:8765 ", 8765, "laptop", true},
      {"HTTP://localhost:8765", 8765, "laptop", true},
      {"http://127.0.0.1:8765", 8765, "laptop", true},
      {"http://[::1]:8765", 8765, "laptop", true},
      {"http://localhost:08765", 8765, "laptop", true},
      {"http://localhost:8765/index.html", 8765, "laptop", true},
      // The server's own network address and host name.
      {"http://192.168.1.20:8765", 8765, "laptop", true},
      {"http://LAPTOP:8765", 8765, "Laptop", true},
      // No port means 80.
      {"http://localhost", 8765, "laptop", false},
      {"http://localhost", 80, "laptop", true},
      {"http://localhost:", 80, "laptop", true},
      // Another port, scheme or host.
      {"http://localhost:8766", 8765, "laptop", false},
      {"https://localhost:8765", 8765, "laptop", false},
      {"ws://localhost:8765", 8765, "laptop", false},
      {"http://192.168.1.21:8765", 8765, "laptop", false},
      {"http://evil.example:8765", 8765, "laptop", false},
      {"http://localhost.evil.example:8765", 8765, "laptop", false},
      {"http://[::2]:8765", 8765, "laptop", false},
      {"http://0:0:0:0:0:0:0:1:8765", 8765, "laptop", false},
      // An empty host never matches, not even when the host name is unknown.
      {"http://:8765", 8765, "", false},
      // Garbage.
      {"null", 8765, "laptop", false},
      {"localhost:8765", 8765, "laptop", false},
      {"http://local host:8765", 8765, "laptop", false},
      {"http://localhost:8765x", 8765, "laptop", false},
      {"http://localhost:99999", 8765, "laptop", false},
      {"http://localhost:74301", 8765, "laptop", false},  // 74301 mod 65536 is 8765
      {"\x01\x02", 8765, "laptop", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_trusted_origin(row.origin, row.port, "192.168.1.20", row.host_name), row.trusted)
        << "'" << row.origin << "' port " << row.port;
  }
}

TEST(ShutdownClient, OnlyTheLoopbackTextsAndTheServerAddress) {
  struct Row {
    const char* address;
    const char* server_ip;
    bool allowed;
  };
  const Row rows[] = {
      {"127.0.0.1", "192.168.1.20", true},   {" 127.0.0.1 ", "192.168.1.20", true},
      {"::1", "192.168.1.20", true},         {"localhost", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.20", true}, {"192.168.1.21", "192.168.1.20", false},
      {"127.0.0.2", "192.168.1.20", false},  {"::ffff:192.168.1.21", "192.168.1.20", false},
      {"", "", false},                       {"10.0.0.5", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_shutdown_client_address(row.address, row.server_ip), row.allowed) << row.address;
  }
}

}  // namespace
}  // namespace kvt
