// Scorer state synchronisation: the offers that a scorer must confirm before its
// lease is granted, the confirmation with its grant, and the scope test and relay
// of the scorer's passing signals. A tablet scores only after showing that it
// applied exactly the row the server holds now.
//
// Everything here runs under `_lock`. The grant and the relayed signals are sent
// while it is held (each send bounded by the WebSocket send time-out), so no
// store and no switch of event or bout can fall between the test and the delivery.
#include <algorithm>

#include "registry/mat_identity.h"
#include "registry/mat_row_rules.h"
#include "registry/registry.h"
#include "storage/tournament_document.h"
#include "util/json_text.h"
#include "util/secure_random.h"
#include "util/text.h"

namespace kvt {

namespace {

std::string _new_scorer_sync_token() { return secure_random_hex_bytes(16); }

// A refusal of a confirmation that comes with a fresh offer the tablet must apply.
Json resync(Json offer, const char* reason) {
  offer["ok"] = false;
  offer["reason"] = reason;
  offer["resync"] = true;
  return offer;
}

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
  Json idle = idle_mat_row(mat);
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

Json Registry::acknowledge_scorer_state_applied(long long mat, long long cid, const Json& session,
                                                const Json& sync_token, const Json& server_sequence,
                                                bool emit_grant) {
  const std::string given_session = kvt_text_form(session);
  const std::string token = kvt_text_form(sync_token);
  const long long sequence = json_read_integer(server_sequence).value_or(-1);

  std::lock_guard<std::recursive_mutex> hold(_lock);
  _cleanup_scorer_locked(mat);
  auto found = _scorers.find(mat);
  if (found == _scorers.end() || found->second.cid != cid || found->second.session != given_session) {
    Json refused = Json::object();
    refused["ok"] = false;
    refused["reason"] = "stale_scorer_lease";
    refused["mat"] = mat;
    refused["revokedSession"] = given_session.empty() ? Json() : Json(given_session);
    return refused;
  }
  ScorerLease& lease = found->second;

  bool duplicate = false;
  if (!lease.sync_required) {
    duplicate = !token.empty() && token == lease.last_sync_token && sequence == lease.last_sync_sequence;
    if (!duplicate) {
      Json refused = Json::object();
      refused["ok"] = false;
      refused["reason"] = "scorer_sync_not_pending";
      refused["mat"] = mat;
      refused["session"] = lease.session;
      return refused;
    }
  } else {
    // A save is resetting the mats: whatever the tablet applied is about to change.
    if (lease.sync_boundary_pending) {
      return resync(_begin_scorer_sync_locked(mat, lease, "scorer_sync_retry"), "scorer_sync_changed");
    }
    // The decision and the lease change share one critical section with the
    // sequence comparison, so no store can land between them.
    if (token.empty() || token != lease.sync_token || sequence != lease.sync_sequence ||
        sequence != _mat_server_sequence_locked(mat)) {
      return resync(_begin_scorer_sync_locked(mat, lease, "scorer_sync_retry"), "scorer_sync_changed");
    }
    lease.sync_required = false;
    lease.last_sync_token = token;
    lease.last_sync_sequence = sequence;
    lease.last_seen = now();
    lease.disconnect_since.reset();
  }

  Json granted = Json::object();
  granted["ok"] = true;
  granted["granted"] = true;
  granted["mat"] = mat;
  granted["session"] = lease.session;
  granted["syncToken"] = token;
  granted["serverSequence"] = sequence;
  granted["duplicate"] = duplicate;
  if (!emit_grant) return granted;

  Json auth = Json::object();
  auth["type"] = "scorer_auth";
  auth["granted"] = true;
  auth["syncing"] = false;
  auth["timeoutSec"] = _scorer_timeout;
  auth["session"] = lease.session;
  auth["syncToken"] = token;
  auth["serverSequence"] = sequence;
  auth["mat"] = mat;
  if (!send(cid, auth)) {
    // A tablet that did not hear its grant must not hold a granted lease.
    Json retry = resync(_begin_scorer_sync_locked(mat, lease, "scorer_sync_retry"), "scorer_grant_delivery_failed");
    retry["grantSent"] = false;
    return retry;
  }
  granted["grantSent"] = true;
  return granted;
}

Json Registry::_scorer_notification_scope_locked(long long mat, long long cid, const Json& session,
                                                 const Json& message) {
  Json scope = Json::object();
  scope["ok"] = false;
  if (mat < 1) {
    scope["reason"] = "invalid_mat";
    return scope;
  }
  if (auto refused = _scorer_lease_rejection_locked(mat, cid, session)) {
    scope["reason"] = *refused;
    scope["mat"] = mat;
    return scope;
  }
  const std::string event = _runtime_event_id_locked();
  const std::string message_event = kvt_text_form(json_member(message, "eventId"));
  const std::string message_tournament = kvt_text_form(json_member(message, "tournamentId"));
  if (event.empty() || message_event.empty() || message_tournament.empty()) {
    scope["reason"] = "missing_event_identity";
    return scope;
  }
  if (!same_event_id(message_event, event) || !same_event_id(message_tournament, event)) {
    scope["reason"] = "stale_scorer_event";
    scope["currentEventId"] = event;
    return scope;
  }
  if (const Json& mat_id = json_member(message, "matId");
      !mat_id.is_null() && mat_id != Json("") && json_read_integer(mat_id) != mat) {
    scope["reason"] = "stale_scorer_mat";
    return scope;
  }
  MatRow row;
  if (auto found = _mat.find(mat); found != _mat.end()) row = found->second;
  static const Json NO_ROW = Json::object();
  const Json& current = row ? *row : NO_ROW;
  if (const std::string row_event = kvt_tournament_id(current);
      !row_event.empty() && !same_event_id(row_event, event)) {
    scope["reason"] = "stale_server_mat_event";
    scope["currentEventId"] = event;
    return scope;
  }
  const std::string current_match = kvt_match_id_from_mat_state(current);
  const std::string message_match = kvt_text_form(json_member(message, "matchId"));
  if (message_match.empty() || current_match.empty() || current_match != message_match) {
    scope["reason"] = message_match.empty() ? "missing_match_identity" : "stale_scorer_bout";
    scope["currentEventId"] = event;
    scope["currentMatchId"] = current_match;
    return scope;
  }
  Json accepted = Json::object();
  accepted["ok"] = true;
  accepted["mat"] = mat;
  accepted["eventId"] = event;
  accepted["matchId"] = current_match;
  return accepted;
}

Json Registry::dispatch_scoped_scorer_notification(long long mat, long long cid, const Json& session,
                                                   const Json& message, const Json& payload,
                                                   bool include_viewers) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  Json scope = _scorer_notification_scope_locked(mat, cid, session, message);
  if (scope["ok"] != true) return scope;  // the sender is not told

  Json relayed = payload.is_object() ? payload : Json::object();
  relayed["mat"] = mat;
  relayed["eventId"] = scope["eventId"];
  relayed["tournamentId"] = scope["eventId"];
  relayed["matchId"] = scope["matchId"];
  if (relayed.contains("matId")) relayed["matId"] = mat;

  std::vector<long long> targets;
  if (auto director = _connected_director_cid_locked(); director && *director != cid) targets.push_back(*director);
  if (include_viewers) {
    for (const auto& [viewer, record] : _clients) {
      if (record.role == "viewer" && viewer != cid &&
          std::find(targets.begin(), targets.end(), viewer) == targets.end()) {
        targets.push_back(viewer);
      }
    }
  }
  // Sent with `_lock` held: the event and bout cannot change before delivery.
  _send_frame_to_all(targets, relayed);
  scope["payload"] = std::move(relayed);
  scope["delivered"] = static_cast<long long>(targets.size());
  return scope;
}

}  // namespace kvt
