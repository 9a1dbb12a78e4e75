/*
 * Decides whether a peer's address text belongs to this computer. The text is trimmed and its zone
 * cut, then parsed as IPv4 or IPv6. Text that parses as neither is rejected before any look-up.
 * Loopback forms are accepted from the parsed bytes. Other addresses are compared as text with
 * get_ip's address and with each address the host name resolves to, resolved anew on every call.
 */
#include "net/local_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/banner.h"
#include "platform/platform.h"
#include "util/text.h"

namespace kvt {

namespace {

// Drops an IPv6 zone suffix, so "fe80::1%eth0" becomes "fe80::1"; text without "%" comes back
// whole.
std::string cut_zone(std::string_view text) { return std::string(text.substr(0, text.find('%'))); }

std::vector<std::string> host_name_addresses() {
  std::vector<std::string> addresses;
  const std::string host = platform::host_name();
  if (host.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  // A failed resolution leaves the list empty, so only loopback and get_ip's address can then
  // match.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (entry->ai_family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw != nullptr && ::inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) {
      addresses.push_back(cut_zone(text));
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace

bool is_local_client_address(std::string_view address) {
  const std::string text = cut_zone(trim_view(address));
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return true;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127) return true;
  } else {
    return false;
  }
  if (text == "127.0.0.1" || text == "::1" || text == cut_zone(get_ip())) return true;
  for (const std::string& own : host_name_addresses()) {
    if (text == own) return true;
  }
  return false;
}

}  // namespace kvt
