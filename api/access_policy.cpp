// The only file of the API that includes Boost (URL parsing of the Origin header).
#include "api/access_policy.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <string>

#include "util/text.h"

namespace kvt {

namespace {

constexpr int DEFAULT_HTTP_PORT = 80;
constexpr unsigned long MAX_TCP_PORT = 65535;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

bool is_private_director_path(std::string_view path) {
  return path.starts_with(PRIVATE_DIRECTOR_PREFIX) || listed(PRIVATE_DIRECTOR_GET_ENDPOINTS, path) ||
         listed(PRIVATE_DIRECTOR_POST_ENDPOINTS, path);
}

bool is_trusted_origin(std::string_view origin, int active_port, std::string_view server_ip,
                       std::string_view host_name) {
  const std::string_view text = trim_view(origin);
  if (text.empty()) return true;
  const auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!parsed) return false;
  const auto& url = *parsed;
  if (ascii_lower(std::string_view(url.scheme().data(), url.scheme().size())) != "http") return false;
  // After an authority the path is empty or begins with "/"; the parser lets
  // "http://host:80x" through with the path "x", which names no valid port.
  const auto path = url.encoded_path();
  if (!url.has_authority() || (!path.empty() && path.front() != '/')) return false;

  // The host as written (brackets of an IPv6 literal removed, nothing decoded).
  const auto written = url.encoded_host_address();
  const std::string host = ascii_lower(std::string_view(written.data(), written.size()));
  const bool known_host = !host.empty() && (host == "localhost" || host == "127.0.0.1" || host == "::1" ||
                                            host == ascii_lower(server_ip) || host == ascii_lower(host_name));
  if (!known_host) return false;

  unsigned long port = DEFAULT_HTTP_PORT;
  const std::string_view port_text(url.port().data(), url.port().size());
  if (!port_text.empty()) {  // "http://host:" names no port
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port > MAX_TCP_PORT) return false;
  }
  return port == static_cast<unsigned long>(active_port);
}

bool is_shutdown_client_address(std::string_view address, std::string_view server_ip) {
  const std::string_view text = trim_view(address);
  return text == "localhost" || text == "::1" || text == "127.0.0.1" || (!text.empty() && text == server_ip);
}

}  // namespace kvt
