// Finding a server that already runs for this data folder, and handing over to it.
//
// A director often double-clicks the program more than once; every further start
// recognises the running server (by its /api/version answer) and opens the
// director console there instead of starting a second server. The probe speaks
// HTTP to 127.0.0.1 only. Functions are safe from any thread; failures mean
// "no server there" and never throw.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvt {

inline constexpr double PROBE_TIMEOUT_SECONDS = 0.25;
inline constexpr std::size_t PROBE_BODY_LIMIT = 8192;
inline constexpr double SEARCH_PAUSE_SECONDS = 0.15;

// "http://localhost:{port}/index.html" when a Korvane Tournament server answers
// GET /api/version on 127.0.0.1:{port}, else no value.
std::optional<std::string> _probe_tournament_port(int port, double timeout = PROBE_TIMEOUT_SECONDS);

// Whether a /api/version reply (status and the first bytes of its body) comes
// from a Korvane Tournament server of a known revision.
bool is_tournament_version_reply(long status, const std::string& body_prefix);

// Probes `ports` (default: the ten ports from the configured start port), the
// instance file's port first, passing again every 0.15 s until `wait_seconds`
// have passed. The first address found, or no value.
std::optional<std::string> find_existing_tournament_server(const std::vector<int>& ports, double wait_seconds = 0);
std::optional<std::string> find_existing_tournament_server(double wait_seconds = 0);

// False when KVTOURNAMENT_NO_BROWSER is "1", "on", "yes" or "true" (any case,
// blanks ignored) or any argument after the program name is "--no-browser".
bool browser_launch_enabled(const std::vector<std::string>& argv,
                            const std::optional<std::string>& no_browser_env);

// Announces the running server and opens `url` unless the browser is disabled.
void reopen_existing_tournament(const std::string& url, bool browser_enabled);

}  // namespace kvt
