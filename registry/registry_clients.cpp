// Clients and fan-out: registration, the bounded send, the fan-out targets, the
// welcome burst and the connection counts.
//
// Sends write the frame on the calling thread through the connection's bounded
// writer (lock wait and socket wait together at most the send time-out); no
// thread is started per send. A fan-out serialises its message once and hands
// the same bytes to every target in ascending client-id order.
#include <algorithm>

#include "core/constants.h"
#include "net/ws_codec.h"
#include "projection/public_projection.h"
#include "registry/registry.h"
#include "util/json_text.h"

namespace kvt {

namespace {

// Encodes the message once as compact JSON inside a WebSocket frame; the shared pointer lets a
// fan-out hand that one frame to every target.
std::shared_ptr<const std::string> frame_of(const Json& msg) {
  return std::make_shared<const std::string>(ws_encode(json_compact(msg)));
}

// Yields the "type" text, or "" when the message is not an object or has no string type; the
// pointer points into msg and is valid only while msg is.
const char* type_of(const Json& msg) {
  if (!msg.is_object()) return "";
  auto found = msg.find("type");
  if (found == msg.end() || !found->is_string()) return "";
  return found->get_ref<const std::string&>().c_str();
}

}  // namespace

// Ids come from the post-incremented `_nid`, so each client gets a larger id than the one before.
// The record is stored first; the lease step may then grant a lease, reclaim one under a matching
// session, or grant nothing.
long long Registry::add(std::shared_ptr<WsConnection> sock, const std::string& role, long long mat,
                        const std::string& device, const std::string& claimed_session, bool client_is_local,
                        const std::string& instance) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  const long long cid = _nid++;
  ClientRecord record;
  record.sock = std::move(sock);
  record.role = role;
  record.mat = mat;
  record.device = device;
  record.instance = instance;
  record.claimed_session = claimed_session;
  record.client_is_local = client_is_local;
  _clients[cid] = record;
  _lease_step_of_add_locked(cid, record);
  return cid;
}

// Leases are not freed here, only timed. A director lease held by this id gets its disconnect time
// even if no record was found, while a scorer lease needs the removed record to know its mat.
void Registry::remove(long long cid) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  std::optional<ClientRecord> removed;
  if (auto found = _clients.find(cid); found != _clients.end()) {
    removed = std::move(found->second);
    _clients.erase(found);
  }
  _lease_step_of_remove_locked(cid, removed);
}

std::optional<ClientRecord> Registry::client_record(long long cid) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  auto found = _clients.find(cid);
  if (found == _clients.end()) return std::nullopt;
  return found->second;
}

void Registry::_drop_client(long long cid, const std::shared_ptr<WsConnection>& sock) {
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    // A newer record under this id is never touched.
    if (auto found = _clients.find(cid); found != _clients.end() && found->second.sock == sock) _clients.erase(found);
  }
  // The closed socket ends the connection's read loop, whose clean-up runs
  // `remove` (starting the lease's reconnect grace) and pushes the counts.
  sock->close();
}

// The socket is copied under the lock and written without it, so a slow client delays only its own
// sender. The limit is never below 0.05 s, even if the setting is 0. A failed write drops the
// client; an unknown id or empty socket just returns false.
bool Registry::_send_frame(long long cid, const std::shared_ptr<const std::string>& frame) {
  std::shared_ptr<WsConnection> sock;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    auto found = _clients.find(cid);
    if (found == _clients.end()) return false;
    sock = found->second.sock;
  }
  if (!sock) return false;
  if (sock->write_bounded(*frame, std::max(0.05, WEBSOCKET_SEND_TIMEOUT_SEC))) return true;
  _drop_client(cid, sock);
  return false;
}

// Exceptions from encoding or writing become false, the same result as a send to a departed
// client.
bool Registry::send(long long cid, const Json& msg) {
  try {
    return _send_frame(cid, frame_of(msg));
  } catch (...) {
    return false;  // callers rely on send never raising
  }
}

// No targets means no encoding. Results are ignored; a target whose write fails is dropped by
// `_send_frame`, and the rest still get the frame.
void Registry::_send_frame_to_all(const std::vector<long long>& targets, const Json& msg) {
  if (targets.empty()) return;
  const auto frame = frame_of(msg);
  for (long long cid : targets) _send_frame(cid, frame);
}

// During the reconnect grace the lease exists but its id is not connected, so this yields nothing
// and holder-only messages are not sent.
std::optional<long long> Registry::_connected_director_cid_locked() {
  if (!_director || !_clients.count(_director->cid)) return std::nullopt;
  return _director->cid;
}

// With no exclusion every client, whatever its role, is a target.
void Registry::broadcast(const Json& msg, std::optional<long long> exclude) {
  std::vector<long long> targets;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    for (const auto& [cid, record] : _clients) {
      if (cid != exclude) targets.push_back(cid);
    }
  }
  _send_frame_to_all(targets, msg);
}

void Registry::to_directors(const Json& msg, std::optional<long long> exclude) {
  // Everyone may learn that control changed; everything else is for the holder only.
  if (std::string_view(type_of(msg)) != "director_auth") {
    to_directors_only(msg, exclude);
    return;
  }
  std::vector<long long> targets;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    // Chosen by role, not by lease, so director pages without the lease also hear of a control
    // change.
    for (const auto& [cid, record] : _clients) {
      if (record.role == "director" && cid != exclude) targets.push_back(cid);
    }
  }
  _send_frame_to_all(targets, msg);
}

void Registry::to_directors_only(const Json& msg, std::optional<long long> exclude) {
  std::optional<long long> holder;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    holder = _connected_director_cid_locked();
  }
  if (holder && holder != exclude) send(*holder, msg);
}

// True only when a connected holder exists and the write succeeded.
bool Registry::to_authorized_director(const Json& msg) {
  std::optional<long long> holder;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    holder = _connected_director_cid_locked();
  }
  return holder && send(*holder, msg);
}

// Every scorer-role client on that mat is a target, not only the lease holder.
void Registry::to_mat_scorer(long long mat, const Json& msg, std::optional<long long> exclude) {
  std::vector<long long> targets;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    for (const auto& [cid, record] : _clients) {
      if (record.role == "scorer" && record.mat == mat && cid != exclude) targets.push_back(cid);
    }
  }
  _send_frame_to_all(targets, msg);
}

// Types other than mat_state reach viewers unchanged. A mat_state is sent in public form, and not
// at all when the mat is not publicly shown or no viewer is connected. The rewrite runs under the
// lock because it reads the stored tournament.
void Registry::to_viewers(const Json& msg, std::optional<long long> exclude) {
  std::vector<long long> targets;
  Json outgoing = msg;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    for (const auto& [cid, record] : _clients) {
      if (record.role == "viewer" && cid != exclude) targets.push_back(cid);
    }
    if (targets.empty()) return;
    if (std::string_view(type_of(msg)) == "mat_state") {
      // Viewers see only the mats the event shows publicly, and only their public form.
      const long long mat = json_read_integer(json_member(msg, "mat")).value_or(0);
      // Before the first save the stored public state is empty, so the shown mats come from the
      // canonical tournament.
      const Json& scope = _public_tournament->empty() ? *_tournament : *_public_tournament;
      const std::vector<int> shown = kvt_configured_public_mat_ids(scope);
      if (std::find(shown.begin(), shown.end(), mat) == shown.end()) return;
      const Json public_state = kvt_public_mat_state(json_member(msg, "state"));
      // The sequence is the message's matSequence, else the projected state's _serverSequence,
      // else 0, and is clamped below at 0. A state stamped 42 with no matSequence goes out as 42,
      // and -5 goes out as 0. The tournament id falls back the same way.
      long long sequence = 0;
      if (const Json& given = json_member(msg, "matSequence"); given.is_number()) {
        sequence = json_read_integer(given).value_or(0);
      } else if (const Json& stamped = json_member(public_state, "_serverSequence"); stamped.is_number()) {
        sequence = json_read_integer(stamped).value_or(0);
      }
      std::string event = kvt_text_form(json_member(msg, "tournamentId"));
      if (event.empty()) event = kvt_text_form(json_member(public_state, "tournamentId"));
      outgoing["state"] = public_state;
      outgoing["matSequence"] = std::max(0LL, sequence);
      outgoing["tournamentId"] = event;
    }
  }
  _send_frame_to_all(targets, outgoing);
}

// Lease clean-up runs first, so expired leases leave the counts. total is every non-scorer client
// plus each connected scorer-lease holder once. For example, 3 viewers, 1 director page and 2
// tablets on mat 1, one holding the lease, give 5.
Json Registry::_build_connections_payload_locked() {
  const double at = now();
  _cleanup_director_locked(at);
  _cleanup_scorer_locked(std::nullopt, at);
  long long non_scorers = 0;
  long long viewers = 0;
  for (const auto& [cid, record] : _clients) {
    if (record.role != "scorer") ++non_scorers;
    if (record.role == "viewer") ++viewers;
  }
  std::set<long long> connected_holders;
  Json scorer_mats = Json::array();
  Json scorer_locks = Json::array();
  for (const auto& [mat, lease] : _scorers) {
    // scorer_mats lists only mats whose holder is connected; scorer_locks lists every lease,
    // including those in reconnect grace.
    if (_clients.count(lease.cid)) {
      connected_holders.insert(lease.cid);
      scorer_mats.push_back(mat);
    }
    Json lock = Json::object();
    lock["mat"] = mat;
    lock["device"] = lease.device;
    lock["lastSeen"] = lease.last_seen;
    lock["locked"] = true;
    scorer_locks.push_back(std::move(lock));
  }
  Json payload = Json::object();
  payload["type"] = "connections";
  payload["total"] = non_scorers + static_cast<long long>(connected_holders.size());
  // This is 1 whenever a director lease exists, even while its holder is within the grace.
  payload["directors"] = _director ? 1 : 0;
  payload["viewers"] = viewers;
  payload["scorer_mats"] = std::move(scorer_mats);
  payload["scorer_locks"] = std::move(scorer_locks);
  payload["scorer_pin_set"] = !_scorer_pin.empty();
  return payload;
}

// The time is stored before building, so the throttle measures from this push. Without a connected
// holder, every client gets the reduced counts.
void Registry::_push_connections() {
  Json full;
  std::optional<long long> holder;
  std::vector<long long> everyone;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _connections_push_last = now();
    full = _build_connections_payload_locked();
    holder = _connected_director_cid_locked();
    for (const auto& [cid, record] : _clients) {
      if (cid != holder) everyone.push_back(cid);
    }
  }
  // Only the director sees who holds which mat and whether a scorer PIN is set.
  Json counts = full;
  counts.erase("scorer_locks");
  counts.erase("scorer_pin_set");
  if (holder) send(*holder, full);
  _send_frame_to_all(everyone, counts);
}

void Registry::_push_connections_throttled(double min_interval) {
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (now() - _connections_push_last < min_interval) return;
  }
  _push_connections();
}

// The record is copied under the lock and every send happens after release. A scorer gets its auth
// state and row, and other roles get the tournament and mat rows. A director page then gets
// director_auth, and finally every client gets fresh counts.
void Registry::welcome(long long cid) {
  std::optional<ClientRecord> record;
  bool holds_director_lease = false;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    auto found = _clients.find(cid);
    if (found == _clients.end()) return;
    record = found->second;
    holds_director_lease = record->role == "director" && _director && _director->cid == cid;
  }

  if (record->role == "scorer") {
    const Json offer = prepare_scorer_sync(record->mat, cid, Json(record->claimed_session), "scorer_reconnect");
    // A non-null offer means a sync was begun. The tablet is told it is not yet granted and gets
    // the server's row with the offer's token and sequence.
    if (!offer.is_null()) {
      Json auth = Json::object();
      auth["type"] = "scorer_auth";
      auth["granted"] = false;
      auth["syncing"] = true;
      auth["timeoutSec"] = 120;
      auth["session"] = offer["session"];
      auth["syncToken"] = offer["syncToken"];
      auth["serverSequence"] = offer["serverSequence"];
      auth["syncReason"] = "scorer_reconnect";
      auth["mat"] = record->mat;
      send(cid, auth);
      Json state = Json::object();
      state["type"] = "mat_state";
      state["mat"] = record->mat;
      state["state"] = offer["state"];
      state["syncReason"] = "scorer_reconnect";
      state["syncToken"] = offer["syncToken"];
      state["serverSequence"] = offer["serverSequence"];
      send(cid, state);
    } else {
      // Without a sync, a row is sent only if the mat has one, and the auth fields copy the
      // current status; timeoutSec is 120 either way.
      if (MatRow row = get_mat_state(record->mat)) {
        Json state = Json::object();
        state["type"] = "mat_state";
        state["mat"] = record->mat;
        state["state"] = *row;
        send(cid, state);
      }
      const Json status = scorer_status(record->mat, cid, Json(record->claimed_session));
      Json auth = Json::object();
      auth["type"] = "scorer_auth";
      for (const char* key : {"granted", "syncing", "timeoutSec", "session", "syncToken", "serverSequence", "mat"}) {
        auth[key] = status[key];
      }
      auth["timeoutSec"] = 120;
      send(cid, auth);
    }
  } else {
    // Any director-role page gets the full snapshot, but rows go whole only to the lease holder
    // and projected to the rest; other roles get the public snapshot.
    const LiveSnapshot snapshot = record->role == "director" ? live_snapshot() : public_live_snapshot();
    if (snapshot.public_tournament && !snapshot.public_tournament->empty()) {
      Json message = Json::object();
      message["type"] = "tournament_state";
      message["state"] = *snapshot.public_tournament;
      message["publicOnly"] = true;
      send(cid, message);
    }
    for (const auto& [mat, row] : snapshot.mats) {
      Json message = Json::object();
      message["type"] = "mat_state";
      message["mat"] = mat;
      // The lease holder directs the event and sees every row whole.
      message["state"] = holds_director_lease ? *row : kvt_public_mat_state(*row);
      send(cid, message);
    }
  }

  if (record->role == "director") {
    Json auth = Json::object();
    bool granted = false;
    {
      std::lock_guard<std::recursive_mutex> hold(_lock);
      // Read again under the lock, because the lease may have changed since the record was copied;
      // the sessions go out only when granted.
      granted = _director && _director->cid == cid;
      auth["type"] = "director_auth";
      auth["granted"] = granted;
      auth["timeoutSec"] = 45;
      auth["session"] = granted ? Json(_director->session) : Json();
      auth["httpSession"] = granted ? Json(_director->http_session) : Json();
    }
    send(cid, auth);
    if (granted) {
      replay_pending_delay_requests(cid);
      replay_pending_match_results(cid);
    }
  }

  _push_connections();
}

}  // namespace kvt
