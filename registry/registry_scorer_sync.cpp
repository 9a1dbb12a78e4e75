// Scorer state synchronisation: the offers that a scorer must confirm before its
// lease is granted. A tablet scores only after showing that it applied exactly
// the row the server holds now.
#include "registry/registry.h"
#include "storage/tournament_document.h"
#include "util/json_text.h"
#include "util/secure_random.h"

namespace kvt {

namespace {
std::string _new_scorer_sync_token() { return secure_random_hex_bytes(16); }
}  // namespace

long long Registry::_mat_server_sequence_locked(long long mat) {
  long long sequence = 0;
  if (auto stored = _mat.find(mat); stored != _mat.end() && stored->second) {
    sequence = json_read_integer(json_member(*stored->second, "_serverSequence")).value_or(0);
  }
  if (auto issued = _mat_sequence.find(mat); issued != _mat_sequence.end()) sequence = std::max(sequence, issued->second);
  return sequence;
}

Json Registry::_scorer_sync_state_locked(long long mat) {
  if (auto stored = _mat.find(mat); stored != _mat.end() && stored->second) return kvt_json_clone(*stored->second);
  Json idle = Json::object();
  idle["status"] = "idle";
  idle["mat"] = mat;
  if (std::string event = _runtime_event_id_locked(); !event.empty()) idle["tournamentId"] = event;
  return idle;
}

Json Registry::_begin_scorer_sync_locked(long long mat, ScorerLease& lease, const std::string& reason) {
  const long long sequence = _mat_server_sequence_locked(mat);
  lease.sync_required = true;
  lease.sync_token = _new_scorer_sync_token();
  lease.sync_sequence = sequence;
  lease.sync_reason = reason.empty() ? "scorer_reconnect" : reason;
  Json offer = Json::object();
  offer["session"] = lease.session;
  offer["syncRequired"] = true;
  offer["syncToken"] = lease.sync_token;
  offer["serverSequence"] = sequence;
  offer["syncReason"] = lease.sync_reason;
  offer["state"] = _scorer_sync_state_locked(mat);
  offer["mat"] = mat;
  return offer;
}

Json Registry::prepare_scorer_sync(long long mat, long long cid, const Json& session, const std::string& reason) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_scorer_locked(mat);
  auto found = _scorers.find(mat);
  if (found == _scorers.end() || found->second.cid != cid) return Json();
  const std::string given = kvt_text_form(session);
  if (!given.empty() && given != found->second.session) return Json();
  return _begin_scorer_sync_locked(mat, found->second, reason);
}

Json Registry::current_scorer_sync_offer(long long mat, long long cid, const Json& session) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_scorer_locked(mat);
  auto found = _scorers.find(mat);
  if (found == _scorers.end()) return Json();
  ScorerLease& lease = found->second;
  if (lease.cid != cid || lease.session != kvt_text_form(session) || !lease.sync_required) return Json();
  const long long sequence = _mat_server_sequence_locked(mat);
  if (lease.sync_token.empty() || lease.sync_sequence != sequence) {
    return _begin_scorer_sync_locked(mat, lease, "scorer_sync_retry");
  }
  Json offer = Json::object();
  offer["session"] = lease.session;
  offer["syncRequired"] = true;
  offer["syncToken"] = lease.sync_token;
  offer["serverSequence"] = sequence;
  offer["syncReason"] = lease.sync_reason.empty() ? "scorer_reconnect" : lease.sync_reason;
  offer["state"] = _scorer_sync_state_locked(mat);
  offer["mat"] = mat;
  return offer;
}

}  // namespace kvt
