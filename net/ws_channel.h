// The WebSocket channel: the upgrade of a GET request and the read loop of one
// connection.
//
// The upgrade takes role, mat, device, session and instance from the query as
// they stand, answers "101 Switching Protocols" and then runs the read loop on
// the connection's own thread until the connection ends. The read loop decodes
// frames, answers pings, joins fragments and hands every complete JSON object
// message to `WsChannelHooks::on_message`, one at a time and in arrival order.
// A message that is not UTF-8, not JSON, not an object, or whose handling fails
// gives one "msg error" console line; the connection stays open.
//
// The hooks are the registry's side of the channel (registration, welcome,
// dispatch, removal); they must outlive every connection. `on_message` may throw:
// the read loop is the boundary that turns the failure into the console line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/http_exchange.h"
#include "net/ws_connection.h"
#include "util/json.h"

namespace kvt {

// Bounds on what one peer can make the server hold. A single message (whole,
// after joining fragments) may be up to 16 MiB: far above the largest mat state.
inline constexpr std::size_t WS_RECEIVE_CHUNK = 4096;
inline constexpr std::uint64_t WS_MAX_MESSAGE_BYTES = 16u * 1024u * 1024u;

struct WsUpgradeValues {
  std::string role = "director";
  long long mat = 0;
  std::string device;
  std::string claimed_session;
  std::string instance;
  bool client_is_local = false;
};

class WsChannelHooks {
 public:
  virtual ~WsChannelHooks() = default;
  // Registers the connection; returns its client id.
  virtual long long add(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values) = 0;
  // Sends the greeting burst to a newly registered connection.
  virtual void welcome(long long cid) = 0;
  // Handles one message of the connection; may throw.
  virtual void on_message(long long cid, const std::string& role, long long mat, const Json& message) = 0;
  // Drops the connection's record and runs the disconnection steps.
  virtual void remove(long long cid) = 0;
  // Tells every client the new connection counts.
  virtual void push_connections() = 0;
};

// Performs the upgrade of `exchange` (a GET whose Upgrade header is "websocket")
// and serves the connection until it ends.
void _ws_upgrade(HttpExchange& exchange, WsChannelHooks& hooks);

// The read loop of one upgraded connection. `initial_bytes` are bytes the peer
// sent right after its handshake. Returns when the connection ends.
void ws_client(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values,
               WsChannelHooks& hooks, std::string initial_bytes = {});

// Parses one message: strict UTF-8, JSON with bounded nesting. Throws
// JsonParseError (a std::runtime_error) with a readable text on any failure.
Json parse_channel_message(const std::string& payload);

// The preview of a failing message: its first 120 bytes decoded as UTF-8 (invalid
// sequences replaced), between single quotes, control characters escaped.
std::string message_preview(const std::string& payload);

}  // namespace kvt
