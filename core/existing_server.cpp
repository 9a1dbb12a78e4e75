/*
 * Detects a server that is already running by asking local ports for /api/version and checking the
 * reply's shape, then announces it and may open a browser. find_existing_tournament_server builds
 * the port order and calls _probe_tournament_port for each port. That probe reads at most
 * PROBE_BODY_LIMIT bytes through collect_prefix and passes status and body to
 * is_tournament_version_reply. The port recorded in the instance file is probed before the others.
 */
#include "core/existing_server.h"

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/console.h"
#include "core/constants.h"
#include "core/runtime_settings.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/local_time.h"
#include "util/text.h"

namespace kvt {

namespace {

size_t collect_prefix(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  // room is clamped at zero. For example, with 8000 bytes held and a 500-byte chunk, room is 192,
  // so the body reaches 8192 and 0 is returned.
  const size_t room = PROBE_BODY_LIMIT - std::min(body->size(), PROBE_BODY_LIMIT);
  body->append(data, std::min(bytes, room));
  // Stop reading once the prefix is complete; the rest of the body is never looked at.
  return body->size() >= PROBE_BODY_LIMIT ? 0 : bytes;
}

// Accepts the port as a JSON integer or as a decimal string. A missing file, unreadable JSON or
// any other shape gives no value.
std::optional<int> instance_file_port() {
  try {
    std::ifstream in(runtime().INSTANCE_FILE, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    Json payload = Json::parse(text.str());
    if (!payload.is_object() || !payload.contains("port")) return std::nullopt;
    const Json& port = payload["port"];
    if (port.is_number_integer()) return port.get<int>();
    if (port.is_string()) {
      if (auto value = parse_decimal_integer(port.get<std::string>())) return static_cast<int>(*value);
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A non-string value such as 14 becomes "14", and null becomes "None". Neither passes the prefix
  // checks below.
  if (value.is_null()) return "None";
  return value.dump();
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// body_prefix may be cut at the limit. A cut JSON document fails to parse and counts as not a
// server.
bool is_tournament_version_reply(long status, const std::string& body_prefix) {
  if (status != 200) return false;
  try {
    Json payload = Json::parse(body_prefix);
    if (!payload.is_object()) return false;
    // "ok" must be the boolean true; 1 or "true" is rejected.
    if (!payload.contains("ok") || !payload["ok"].is_boolean() || !payload["ok"].get<bool>()) return false;
    // A missing key reads as "None", which fails the prefix checks just as null does.
    const std::string revision = payload.contains("revision") ? text_of(payload["revision"]) : "None";
    const std::string fingerprint =
        payload.contains("buildFingerprint") ? text_of(payload["buildFingerprint"]) : "None";
    const bool known_revision =
        starts_with(revision, "V12.") || starts_with(revision, "V13.") || starts_with(revision, "V14.");
    return known_revision && starts_with(fingerprint, "KVT-KVTOURNAMENT-");
  } catch (...) {
    return false;
  }
}

std::optional<std::string> _probe_tournament_port(int port, double timeout) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string body;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/version";
  const std::string host = "Host: localhost:" + std::to_string(port);
  curl_slist* headers = curl_slist_append(nullptr, host.c_str());
  // 0.25 s becomes 250 ms. The floor of 1 ms matters because libcurl treats a timeout of 0 as no
  // timeout at all.
  const long timeout_ms = std::max(1L, static_cast<long>(timeout * 1000));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Proxy settings from the environment must not route a loopback probe elsewhere.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl needs NOSIGNAL for its timeouts to work safely in a multithreaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_prefix);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A body cut at the prefix limit ends the transfer early; that is not a failure.
  const bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && body.size() >= PROBE_BODY_LIMIT);
  if (!complete || !is_tournament_version_reply(status, body)) return std::nullopt;
  return "http://localhost:" + std::to_string(port) + "/index.html";
}

std::optional<std::string> find_existing_tournament_server(const std::vector<int>& ports, double wait_seconds) {
  // With wait_seconds of 0 or less the loop makes exactly one pass, because the deadline is
  // checked only after each pass.
  const double deadline = monotonic_seconds() + std::max(0.0, wait_seconds);
  while (true) {
    std::vector<int> order;
    if (auto recorded = instance_file_port()) {
      // The recorded port is used only if it is one of `ports`. It then appears twice in `order`
      // and, if it fails, is probed again in its normal place.
      if (std::find(ports.begin(), ports.end(), *recorded) != ports.end()) order.push_back(*recorded);
    }
    for (int port : ports) order.push_back(port);
    for (int port : order) {
      if (auto url = _probe_tournament_port(port)) return url;
    }
    if (monotonic_seconds() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::duration<double>(SEARCH_PAUSE_SECONDS));
  }
}

std::optional<std::string> find_existing_tournament_server(double wait_seconds) {
  std::vector<int> ports;
  // A start port of 8765 gives ports 8765 to 8774.
  for (int i = 0; i < PORT_RANGE_SIZE; ++i) ports.push_back(runtime().PORT + i);
  return find_existing_tournament_server(ports, wait_seconds);
}

bool browser_launch_enabled(const std::vector<std::string>& argv, const std::optional<std::string>& no_browser_env) {
  if (no_browser_env) {
    const std::string word = ascii_lower(trim_view(*no_browser_env));
    if (word == "1" || word == "on" || word == "yes" || word == "true") return false;
  }
  // argv[0], the program name, is skipped. "--NO-BROWSER" with blanks around it also matches.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (ascii_lower(trim_view(argv[i])) == "--no-browser") return false;
  }
  return true;
}

void reopen_existing_tournament(const std::string& url, bool browser_enabled) {
  _console_print("Korvane Tournament is already running at " + url);
  if (browser_enabled) platform::open_url_in_browser(url);
}

}  // namespace kvt
