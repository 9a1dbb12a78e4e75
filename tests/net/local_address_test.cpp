/*
 * Checks is_local_client_address against a table of literals and against this machine's own
 * addresses. Loopback in IPv4 and IPv6, IPv4-mapped forms, zone suffixes and surrounding blanks
 * count as local. Names, empty text and outside addresses do not.
 */
#include "net/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include "core/banner.h"
#include "platform/platform.h"

namespace kvt {
namespace {

TEST(LocalAddress, LoopbackMappedZonedAndOwnAddressesAreLocal) {
  struct Row { std::string address; bool local; };
  const Row rows[] = {
      {"127.0.0.1", true},         {"127.200.3.4", true},     {" ::1 ", true},
      {"::ffff:127.0.0.1", true},  {"127.0.0.1%lo", true},    {"::1%1", true},
      {"198.51.100.77", false},    {"::ffff:198.51.100.77", false},
      {"localhost", false},        {"", false},               {"not an address", false},
      {"2001:db8::5", false},
  };
  // Streaming row.address names the entry that failed.
  for (const Row& row : rows) EXPECT_EQ(is_local_client_address(row.address), row.local) << row.address;
}

TEST(LocalAddress, TheServerNetworkAddressAndHostNameAddressesAreLocal) {
  EXPECT_TRUE(is_local_client_address(get_ip()));
  addrinfo* found = nullptr;
  const std::string host = platform::host_name();
  // Skips rather than fails when the host name is empty or does not resolve.
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) GTEST_SKIP() << "host name does not resolve";
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET is read as an IPv6 address.
    const void* raw = entry->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    ::inet_ntop(entry->ai_family, raw, text, sizeof text);
    EXPECT_TRUE(is_local_client_address(text)) << text;
  }
  ::freeaddrinfo(found);
}

}  // namespace
}  // namespace kvt
