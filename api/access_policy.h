// Who may call which route: the private director paths, the trusted page
// origins and the computer-only shutdown rule.
//
// Pure functions over their inputs (the caller supplies the active port, the
// server's network address and the host name), so each rule can be checked as a
// table. Thread-safe; nothing here throws except std::bad_alloc.
#pragma once

#include <array>
#include <string_view>

namespace kvt {

// Private paths, consulted together whatever the request's method.
inline constexpr std::array<std::string_view, 8> PRIVATE_DIRECTOR_GET_ENDPOINTS = {
    "/api/load",          "/api/load-entry",       "/api/cloud/status",   "/api/recovery-list",
    "/api/save-location", "/api/open-save-folder", "/api/ostrel/pending", "/api/download-full-event-backup",
};
inline constexpr std::array<std::string_view, 18> PRIVATE_DIRECTOR_POST_ENDPOINTS = {
    "/api/save",
    "/api/result-recovery",
    "/api/full-event-backup",
    "/api/import-full-event-backup",
    "/api/import-roster",
    "/api/ostrel/ack",
    "/api/ostrel/dismiss",
    "/api/update/install",
    "/api/cloud/start",
    "/api/cloud/stop",
    "/api/cloud/prepare",
    "/api/cloud/end-previous-and-start",
    "/api/cloud/athletes/link",
    "/api/cloud/athletes/create",
    "/api/cloud/athletes/lookup",
    "/api/cloud/athletes/result",
    "/api/cloud/athletes/profile",
    "/api/cloud/athletes/resolve",
};
// Every path under this prefix is private too.
inline constexpr std::string_view PRIVATE_DIRECTOR_PREFIX = "/api/cloud/";

// Whether `path` (a request target up to its first "?") is private to the director.
bool is_private_director_path(std::string_view path);

// Whether a page of `origin` (the Origin header) may send private requests: no
// header or an empty one is trusted (same-origin GETs carry none); otherwise it
// must be an "http" URL whose host, compared lower-cased, is "localhost",
// "127.0.0.1", "::1", `server_ip` or `host_name`, and whose port (80 when absent)
// is `active_port`. Text that does not parse as a URL is untrusted.
bool is_trusted_origin(std::string_view origin, int active_port, std::string_view server_ip,
                       std::string_view host_name);

// Whether the peer of a shutdown request is this computer: its address text,
// trimmed, is "localhost", "::1", "127.0.0.1" or `server_ip`.
bool is_shutdown_client_address(std::string_view address, std::string_view server_ip);

}  // namespace kvt
