// Process-wide constants shared by several subsystems. Immutable; safe from any thread.
#pragma once

namespace kvt {

// Product identity. The build tag of the fingerprint is fixed when the build is configured.
inline constexpr const char* REVISION = "V14.13";
inline constexpr const char* PRODUCT_VERSION = "14.0.13.0";
const char* build_fingerprint();  // "KVT-KVTOURNAMENT-V14.13-<TAG>-<YYYYMMDD>"

// Port range: the server binds the first free port of ten from the start port.
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr int PORT_RANGE_SIZE = 10;

// Upper bound on one WebSocket send; a slower client is dropped.
inline constexpr double WEBSOCKET_SEND_TIMEOUT_SEC = 0.75;

// Request header that carries the director's HTTP session token.
inline constexpr const char* DIRECTOR_SESSION_HEADER = "X-Korvane-Director-Session";

// Highest mat number an event may configure.
inline constexpr int MAX_SUPPORTED_MATS = 18;

// Rolling backups kept per tournament, and the quiet period before redundant copies are written.
inline constexpr int ROLLING_BACKUP_LIMIT = 15;
inline constexpr double REDUNDANT_SAVE_QUIET_SECONDS = 5.0;

// Default of both takeover PIN settings (director and scorer); see RuntimeSettings.
inline constexpr const char* DEFAULT_TAKEOVER_PIN = "7135";

}  // namespace kvt
