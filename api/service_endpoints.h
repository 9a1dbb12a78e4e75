// Service endpoints open to every device, and the shutdown request of the
// server computer.
//
// Each writes its reply itself in the plain serialisation with only
// `Content-Type` and `Access-Control-Allow-Origin` "*"; the body ends when the
// connection closes. Thread-safe (no state of their own).
#pragma once

#include "api/request_handler.h"
#include "net/http_exchange.h"

namespace kvt {

inline constexpr const char* SHUTDOWN_MESSAGE = "Korvane server shutting down.";

// GET /api/version: identity of this server (a second start probes it to find a
// running copy).
void send_version(H& handler, HttpExchange& exchange);

// GET /api/network-info: the addresses other devices of the event use.
void send_network_info(H& handler, HttpExchange& exchange);

// GET /__shutdown: from this computer only (else the plain 403); replies, then
// asks the process to stop through the handler's dependencies.
void send_shutdown(H& handler, HttpExchange& exchange);

}  // namespace kvt
