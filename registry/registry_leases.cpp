// Control leases: one director lease for the event and one scorer lease per mat,
// with session tokens, the reconnect grace, reclaims, PIN takeovers, PIN changes
// and the network test snapshot.
//
// A lease never expires for silence; it ends only when its holder has been
// disconnected for the reconnect grace, by a takeover, or (scorer) when the
// director clears the mat. Expiry is applied lazily by the clean-up that every
// lease operation runs first, under `_lock`.
#include <openssl/crypto.h>

#include "core/banner.h"
#include "core/constants.h"
#include "core/runtime_settings.h"
#include "registry/registry.h"
#include "util/json_text.h"
#include "util/secure_random.h"
#include "util/text.h"

namespace kvt {

namespace {

// The HTTP session draws 24 bytes from secure_random_hex_bytes; the WebSocket sessions draw 16.
std::string _new_director_session() { return secure_random_hex_bytes(16); }
std::string _new_director_http_session() { return secure_random_hex_bytes(24); }
std::string _new_scorer_session() { return secure_random_hex_bytes(16); }

// A session compared exactly: text as it is, absent as "", anything else never matches.
std::optional<std::string> exact_session(const Json& session) {
  // Null becomes "", text stays as is, and any other type yields nothing, so a numeric session 123
  // never matches a lease session "123".
  if (session.is_null()) return std::string();
  if (session.is_string()) return session.get<std::string>();
  return std::nullopt;
}

// An absent session therefore matches only an empty lease session.
bool session_equals(const Json& given, const std::string& lease_session) {
  auto text = exact_session(given);
  return text && *text == lease_session;
}

// A PIN as text; an absent PIN is "".
std::string pin_text(const Json& pin) { return pin.is_null() ? std::string() : json_value_text(pin); }

Json refusal(const char* reason) {
  Json result = Json::object();
  result["ok"] = false;
  result["reason"] = reason;
  return result;
}

// Unequal lengths fail at once; equal lengths go to CRYPTO_memcmp, whose time does not depend on
// where the bytes first differ.
bool constant_time_equal(const std::string& left, const std::string& right) {
  return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace

// The grace is counted from the first time a disconnected holder is noticed, here or in the remove
// step. With a grace of 30 and disconnect_since at 100, the lease survives at 129 and is dropped
// at 130. A connected holder clears the timer, so a drop that ends before expiry keeps the lease.
void Registry::_cleanup_director_locked(std::optional<double> now_value) {
  if (!_director) return;
  const double at = now_value.value_or(now());
  if (_clients.count(_director->cid)) {
    _director->disconnect_since.reset();
    return;
  }
  if (!_director->disconnect_since) _director->disconnect_since = at;
  if (at - *_director->disconnect_since >= _director_reconnect_grace) _director.reset();
}

// No mat means every mat is cleaned. A connected holder's last_seen is set to the clean-up time,
// so it also advances whenever a status or count is built. erase returns the next iterator,
// keeping the loop valid.
void Registry::_cleanup_scorer_locked(std::optional<long long> mat, std::optional<double> now_value) {
  const double at = now_value.value_or(now());
  for (auto it = _scorers.begin(); it != _scorers.end();) {
    if (mat && it->first != *mat) {
      ++it;
      continue;
    }
    ScorerLease& lease = it->second;
    if (_clients.count(lease.cid)) {
      lease.last_seen = at;
      lease.disconnect_since.reset();
      ++it;
      continue;
    }
    if (!lease.disconnect_since) lease.disconnect_since = at;
    if (at - *lease.disconnect_since >= _scorer_reconnect_grace) {
      it = _scorers.erase(it);
    } else {
      ++it;
    }
  }
}

// Requires an existing director lease. The session and acquired time are kept, while a fresh HTTP
// session replaces the old one, so a token issued before the reconnect stops working. A different
// id still registered for the old holder is erased and its socket closed.
void Registry::_reclaim_director_locked(long long cid, const ClientRecord& record) {
  const long long old_cid = _director->cid;
  if (old_cid != cid) {
    if (auto old = _clients.find(old_cid); old != _clients.end()) {
      auto sock = old->second.sock;
      _clients.erase(old);
      if (sock) sock->close();
    }
  }
  _director->cid = cid;
  _director->device = record.device;
  _director->instance = record.instance;
  _director->last_seen = now();
  _director->disconnect_since.reset();
  _director->http_session = _new_director_http_session();
}

// Clean-up runs first so that a lease past its grace is free for this client.
void Registry::_lease_step_of_add_locked(long long cid, const ClientRecord& record) {
  const double at = now();
  if (record.role == "director") {
    _cleanup_director_locked(at);
    if (_director) {
      // Reclaim needs the same session, device and non-empty instance, and a disconnected old
      // holder. Otherwise a held lease stays put and this page gets nothing.
      const bool reclaim = !record.claimed_session.empty() && record.claimed_session == _director->session &&
                           record.device == _director->device && !record.instance.empty() &&
                           record.instance == _director->instance && !_clients.count(_director->cid);
      if (reclaim) _reclaim_director_locked(cid, record);
      return;
    }
    // A free lease goes only to a page on this computer; others must take it over with the PIN.
    if (!record.client_is_local) return;
    DirectorLease lease;
    lease.cid = cid;
    lease.device = record.device;
    lease.instance = record.instance;
    lease.acquired = at;
    lease.last_seen = at;
    // A claimed session is kept; only an empty claim draws a new one.
    lease.session = record.claimed_session.empty() ? _new_director_session() : record.claimed_session;
    lease.http_session = _new_director_http_session();
    _director = lease;
    return;
  }
  if (record.role != "scorer") return;

  _cleanup_scorer_locked(record.mat, at);
  if (auto found = _scorers.find(record.mat); found != _scorers.end()) {
    ScorerLease& lease = found->second;
    // Unlike the director, a scorer reclaim needs a non-empty device rather than an instance. A
    // refused tablet on a held mat gets no lease but stays registered.
    const bool reclaim = !record.claimed_session.empty() && record.claimed_session == lease.session &&
                         !record.device.empty() && record.device == lease.device && !_clients.count(lease.cid);
    if (!reclaim) return;
    if (auto old = _clients.find(lease.cid); old != _clients.end() && old->first != cid) {
      auto sock = old->second.sock;
      _clients.erase(old);
      if (sock) sock->close();
    }
    lease.cid = cid;
    lease.device = record.device;
    lease.last_seen = at;
    lease.disconnect_since.reset();
    // A returning tablet must first show that it holds the server's row.
    lease.sync_required = true;
    lease.sync_token.clear();
    // The reclaimed lease must sync to the mat's current server sequence, and the old sync token
    // is cleared.
    lease.sync_sequence = _mat_server_sequence_locked(record.mat);
    lease.sync_reason = "scorer_reconnect";
    return;
  }
  // A free mat goes to the first scorer that connects, local or not, and starts with a sync
  // required.
  ScorerLease lease;
  lease.cid = cid;
  lease.device = record.device;
  lease.acquired = at;
  lease.last_seen = at;
  lease.session = record.claimed_session.empty() ? _new_scorer_session() : record.claimed_session;
  lease.sync_required = true;
  lease.sync_sequence = _mat_server_sequence_locked(record.mat);
  lease.sync_reason = "scorer_reconnect";
  // The reference binds to the map entry, so the sync started next changes the stored lease, not
  // the local copy.
  ScorerLease& stored = _scorers[record.mat] = lease;
  _begin_scorer_sync_locked(record.mat, stored, "scorer_reconnect");
}

void Registry::_lease_step_of_remove_locked(long long cid, const std::optional<ClientRecord>& removed) {
  const double at = now();
  // Only the disconnect time is set; the leases end later in clean-up once the grace has passed. A
  // second tablet on a mat whose lease it does not hold changes nothing.
  if (_director && _director->cid == cid) _director->disconnect_since = at;
  if (removed && removed->role == "scorer") {
    if (auto found = _scorers.find(removed->mat); found != _scorers.end() && found->second.cid == cid) {
      found->second.disconnect_since = at;
    }
  }
}

// ---- Scorer operations ----

Json Registry::_scorer_status_locked(long long mat, std::optional<long long> cid, const Json& session) {
  // A null or empty session counts as not given, and ownership then rests on the id alone; a given
  // session must match exactly. The owner is granted unless a sync is required. locked is true for
  // everyone else whenever a lease exists, and for the owner while it syncs.
  _cleanup_scorer_locked(mat);
  const ScorerLease* lease = nullptr;
  if (auto found = _scorers.find(mat); found != _scorers.end()) lease = &found->second;
  const bool session_given = !(session.is_null() || (session.is_string() && session.get<std::string>().empty()));
  const bool owner = lease != nullptr && cid && lease->cid == *cid && (!session_given || session_equals(session, lease->session));
  const bool syncing = owner && lease->sync_required;
  const bool granted = owner && !syncing;
  Json status = Json::object();
  status["mat"] = mat;
  status["granted"] = granted;
  status["ownerCid"] = lease ? Json(lease->cid) : Json();
  status["ownerDevice"] = lease ? lease->device : std::string();
  status["timeoutSec"] = _scorer_timeout;
  status["lastSeen"] = lease ? Json(lease->last_seen) : Json();
  status["session"] = owner ? Json(lease->session) : Json();
  status["locked"] = lease != nullptr && !granted;
  status["syncing"] = syncing;
  status["syncToken"] = owner ? Json(lease->sync_token) : Json();
  status["serverSequence"] = syncing ? Json(lease->sync_sequence) : Json();
  status["syncReason"] = syncing ? Json(lease->sync_reason) : Json();
  return status;
}

Json Registry::scorer_status(long long mat, std::optional<long long> cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  return _scorer_status_locked(mat, cid, session);
}

// Needs the holder's id and exact session; null matches only an empty lease session. It refreshes
// the holder even while a sync is pending.
bool Registry::touch_scorer(long long mat, long long cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_scorer_locked(mat);
  auto found = _scorers.find(mat);
  if (found == _scorers.end() || found->second.cid != cid || !session_equals(session, found->second.session)) {
    return false;
  }
  found->second.last_seen = now();
  found->second.disconnect_since.reset();
  return true;
}

std::optional<std::string> Registry::_scorer_lease_rejection_locked(long long mat, long long cid,
                                                                    const Json& session) {
  // Expects `_lock` held and clean-up done. A missing lease, another id, or a session whose text
  // form differs gives stale_scorer_lease, which is checked before the sync requirement.
  auto found = _scorers.find(mat);
  if (found == _scorers.end() || found->second.cid != cid || found->second.session != kvt_text_form(session)) {
    return std::string("stale_scorer_lease");
  }
  if (found->second.sync_required) return std::string("scorer_sync_required");
  return std::nullopt;
}

bool Registry::scorer_authorized(long long mat, long long cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_scorer_locked(mat);
  return !_scorer_lease_rejection_locked(mat, cid, session);
}

Json Registry::scorer_takeover(long long mat, long long cid, const Json& device, const Json& pin) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  // The old session is captured before the PIN test so that a successful takeover can report it;
  // it is null when the mat had no lease.
  _cleanup_scorer_locked(mat);
  Json revoked;
  if (auto found = _scorers.find(mat); found != _scorers.end()) revoked = found->second.session;
  // A wrong PIN returns here and leaves any lease untouched.
  if (!constant_time_equal(pin_text(pin), _scorer_pin)) {
    Json refused = Json::object();
    refused["ok"] = false;
    refused["reason"] = "invalid_pin";
    refused["timeoutSec"] = _scorer_timeout;
    refused["mat"] = mat;
    return refused;
  }
  const double at = now();
  // A right PIN replaces the lease outright with a fresh session, even one the caller already
  // holds.
  ScorerLease lease;
  lease.cid = cid;
  lease.device = device.is_null() ? std::string() : json_value_text(device);
  lease.acquired = at;
  lease.last_seen = at;
  lease.session = _new_scorer_session();
  ScorerLease& stored = _scorers[mat] = lease;
  Json result = Json::object();
  result["ok"] = true;
  const Json offer = _begin_scorer_sync_locked(mat, stored, "scorer_takeover");
  // Offer fields are copied first, so the timeoutSec and revokedSession written after them win
  // over any same-named offer field.
  for (const auto& [key, value] : offer.items()) result[key] = value;
  result["timeoutSec"] = _scorer_timeout;
  result["revokedSession"] = revoked;
  return result;
}

// PIN changes and lock clearing need only that the calling connection holds the
// director lease; they do not ask for its session.
bool Registry::_holds_director_lease_locked(long long cid) {
  // Clean-up runs first, so a lease past its grace no longer authorises.
  _cleanup_director_locked();
  return _director && _director->cid == cid;
}

Json Registry::set_scorer_pin(long long cid, const Json& pin) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  const std::string text = trim(pin_text(pin));
  // The caller must hold the lease before an empty PIN is reported, the reverse of
  // set_director_pin. The new PIN is echoed back.
  if (!_holds_director_lease_locked(cid)) return refusal("not_authorized");
  if (text.empty()) return refusal("empty_pin");
  _scorer_pin = text;
  Json result = Json::object();
  result["ok"] = true;
  result["pin"] = text;
  return result;
}

Json Registry::reset_scorer_pin(long long cid) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  if (!_holds_director_lease_locked(cid)) return refusal("not_authorized");
  // Restores the configured PIN and returns it.
  _scorer_pin = _scorer_pin_setting;
  Json result = Json::object();
  result["ok"] = true;
  result["pin"] = _scorer_pin;
  return result;
}

Json Registry::clear_scorer_lock(long long mat, long long cid) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  if (!_holds_director_lease_locked(cid)) return refusal("not_authorized");
  Json revoked;
  // The lease is removed at once, without grace, and the holder's connection stays open;
  // revokedSession is null when the mat had no lease.
  if (auto found = _scorers.find(mat); found != _scorers.end()) {
    revoked = found->second.session;
    _scorers.erase(found);
  }
  Json result = Json::object();
  result["ok"] = true;
  result["mat"] = mat;
  result["revokedSession"] = revoked;
  return result;
}

// ---- Director operations ----

Json Registry::_director_status_object_locked(bool granted) {
  // Sessions appear only when granted; the owner fields are null or "" when no lease exists.
  Json status = Json::object();
  status["granted"] = granted;
  status["ownerCid"] = _director ? Json(_director->cid) : Json();
  status["ownerDevice"] = _director ? _director->device : std::string();
  status["timeoutSec"] = _director_timeout;
  status["lastSeen"] = _director ? Json(_director->last_seen) : Json();
  status["session"] = granted ? Json(_director->session) : Json();
  status["httpSession"] = granted ? Json(_director->http_session) : Json();
  return status;
}

Json Registry::director_status(std::optional<long long> cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_director_locked();
  // A director-role caller reclaims a lease whose holder is disconnected when it presents the
  // lease's non-empty session with the same device and non-empty instance. After that the caller's
  // id matches, so the grant test below can pass.
  if (_director && cid) {
    auto caller = _clients.find(*cid);
    if (caller != _clients.end() && caller->second.role == "director") {
      // A page whose reconnection did not carry its session regains the lease
      // with its first keep-alive, while the grace lasts.
      const ClientRecord& record = caller->second;
      const auto given = exact_session(session);
      const bool reclaim = !_clients.count(_director->cid) && given && !given->empty() &&
                           *given == _director->session && record.device == _director->device &&
                           !record.instance.empty() && record.instance == _director->instance;
      if (reclaim) _reclaim_director_locked(*cid, record);
    }
  }
  const bool granted = _director && cid && _director->cid == *cid && session_equals(session, _director->session);
  return _director_status_object_locked(granted);
}

// Refreshes only the current holder with its exact session; it never reclaims.
bool Registry::touch_director(long long cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_director_locked();
  if (!_director || _director->cid != cid || !session_equals(session, _director->session)) return false;
  _director->last_seen = now();
  _director->disconnect_since.reset();
  return true;
}

bool Registry::director_authorized(long long cid, const Json& session) {
  // Goes through director_status, so it can also reclaim the lease as a side effect.
  return director_status(cid, session)["granted"].get<bool>();
}

bool Registry::director_session_authorized(const std::string& token) {
  const std::string given = trim(token);
  // An empty token fails before locking. The holder must be connected, so during the reconnect
  // grace every HTTP session is refused.
  if (given.empty()) return false;
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_director_locked();
  if (!_director || !_clients.count(_director->cid)) return false;
  return constant_time_equal(given, _director->http_session);
}

Json Registry::director_takeover(long long cid, const Json& device, const Json& pin) {
  std::shared_ptr<WsConnection> loser_sock;
  Json result = Json::object();
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _cleanup_director_locked();
    // A wrong PIN changes nothing.
    if (!constant_time_equal(pin_text(pin), _director_pin)) {
      result["ok"] = false;
      result["reason"] = "invalid_pin";
      result["timeoutSec"] = _director_timeout;
      return result;
    }
    // Another holder, connected or within its grace, gets a revocation and loses its client
    // record. Taking over one's own lease skips this but still draws fresh sessions.
    if (_director && _director->cid != cid) {
      const long long loser = _director->cid;
      Json revoked = Json::object();
      revoked["type"] = "director_auth";
      revoked["granted"] = false;
      revoked["timeoutSec"] = _director_timeout;
      revoked["session"] = nullptr;
      revoked["httpSession"] = nullptr;
      revoked["reason"] = "takeover";
      // Sent under the lock so that nobody can see the old holder as granted
      // once the new lease exists.
      send(loser, revoked);
      if (auto found = _clients.find(loser); found != _clients.end()) {
        loser_sock = found->second.sock;
        // With the record gone, the old connection's later remove finds no record and no lease
        // held by its id, so the new lease starts no grace timer.
        _clients.erase(found);
      }
    }
    const double at = now();
    DirectorLease lease;
    lease.cid = cid;
    lease.device = device.is_null() ? std::string() : json_value_text(device);
    // The instance comes from the caller's record, so a later reclaim by this page needs that same
    // instance.
    if (auto caller = _clients.find(cid); caller != _clients.end()) lease.instance = caller->second.instance;
    lease.acquired = at;
    lease.last_seen = at;
    lease.session = _new_director_session();
    lease.http_session = _new_director_http_session();
    _director = lease;
    result["ok"] = true;
    result["timeoutSec"] = _director_timeout;
    result["session"] = lease.session;
    result["httpSession"] = lease.http_session;
  }
  // The old socket is closed after the lock is released.
  if (loser_sock) loser_sock->close();
  return result;
}

Json Registry::set_director_pin(long long cid, const Json& pin) {
  const std::string text = trim(pin_text(pin));
  if (text.empty()) return refusal("empty_pin");  // before any other test
  std::lock_guard<std::recursive_mutex> hold(_lock);
  if (!_holds_director_lease_locked(cid)) return refusal("not_authorized");
  _director_pin = text;
  Json result = Json::object();
  // Unlike set_scorer_pin, the new PIN is not echoed.
  result["ok"] = true;
  return result;
}

Json Registry::reset_director_pin(long long cid) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  if (!_holds_director_lease_locked(cid)) return refusal("not_authorized");
  _director_pin = _director_pin_setting;
  Json result = Json::object();
  result["ok"] = true;
  result["pin"] = _director_pin;
  return result;
}

Json Registry::network_snapshot() {
  const std::string ip = get_ip();  // outside the lock: it asks the operating system
  std::lock_guard<std::recursive_mutex> hold(_lock);
  Json counts = _build_connections_payload_locked();  // cleans up every lease first
  Json message = Json::object();
  message["type"] = "network_test_result";
  message["ok"] = true;
  message["revision"] = REVISION;
  message["ip"] = ip;
  message["port"] = active_port().load();
  message["serverTime"] = now();
  // These keys include scorer_locks and scorer_pin_set, which the counts push withholds from
  // everyone but the director; this function checks no caller.
  for (const char* key : {"total", "directors", "viewers", "scorer_mats", "scorer_locks", "scorer_pin_set"}) {
    message[key] = counts[key];
  }
  return message;
}

}  // namespace kvt
