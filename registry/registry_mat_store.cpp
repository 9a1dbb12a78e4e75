// The mat store: the stored row of every mat, the stamping of rows with their
// per-mat server sequence, the guarded compare-and-set every browser change goes
// through, cross-mat reservations, the completion of rows that a save proves
// finished, and the busy mats a guarded recovery must not erase.
//
// Every score update of every mat passes through `try_set_mat_state_exclusive`,
// so the work under `_lock` is bounded: reading the current row's identity, one
// revision (only when a caller expects one or a refusal reports it), one pass
// over at most 18 rows for reservations, the stamp, and the public rows only
// when a cloud publisher is set. Stored rows are immutable, so the journal and
// the answers read them after `_lock` is released.
#include <algorithm>
#include <set>
#include <tuple>

#include "projection/public_projection.h"
#include "registry/mat_identity.h"
#include "registry/mat_row_rules.h"
#include "registry/registry.h"
#include "storage/tournament_document.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

namespace {

// One shared empty object for the whole program, so a view of a mat with no stored row can point
// somewhere that never dangles.
const Json& empty_object() {
  static const Json EMPTY = Json::object();
  return EMPTY;
}

// An expectation in text form; no value when it was not given (null).
std::optional<std::string> given_text(const Json& value) {
  // Null means the caller set no expectation, so every check keyed on this value is skipped; any
  // other value is compared through its kvt_text_form text.
  if (value.is_null()) return std::nullopt;
  return kvt_text_form(value);
}

// The only way a scorer's stored snapshot may re-create a bout on an empty mat:
// the saved document has it active or at the head of this mat's queue, unfinished.
bool is_canonical_proposal(const Json& document, long long mat, const std::string& match_id,
                           const std::string& status) {
  // Only "assigned" and "live" snapshots may re-create a bout; "idle", "result_pending",
  // "complete" and unknown statuses are refused here.
  if (status != "assigned" && status != "live") return false;
  if (!kvt_saved_mat_accepts_match(document, Json(mat), Json(match_id), status)) return false;
  const Json* saved = kvt_find_saved_match(document, Json(match_id));
  // A bout the saved document does not contain is never canonical, even when the mat check passed.
  return saved != nullptr && !saved_bout_finished(*saved);
}

// What the guarded update knows about the current row and the proposal when a
// check refuses it.
struct GuardedView {
  // Points either into the row held by the caller's MatRow for as long as `_lock` is held, or at
  // the shared empty object, so `*current` is always readable while the checks run.
  const Json* current = nullptr;
  std::string event_id;
  std::string current_match, current_status, current_generation, current_instance;
  std::string incoming_event, incoming_match;
  std::string proposal_generation, proposal_instance;
  std::string expected_generation, expected_instance;
  // Filled on first use, so one call computes the revision at most once, whether the revision
  // check or a rejection asks for it.
  std::optional<std::string> revision;

  const std::string& current_revision() {
    if (!revision) revision = kvt_mat_state_revision(*current);
    return *revision;
  }
};

// Only called under `_lock`, while `current` still points at a live row; the state is copied into
// the answer.
Json rejection(GuardedView& view, const std::string& reason) {
  Json out = Json::object();
  out["ok"] = false;
  out["reason"] = reason;
  out["state"] = *view.current;
  out["currentEventId"] = view.event_id;
  out["incomingEventId"] = view.incoming_event;
  out["currentMatchId"] = view.current_match;
  out["incomingMatchId"] = view.incoming_match;
  out["currentStatus"] = view.current_status;
  out["currentRevision"] = view.current_revision();
  out["currentBuildGenerationId"] = view.current_generation;
  // When the proposal carries no generation, the expected one is reported instead; for example, no
  // buildGenerationId in the proposal and an expected "g7" reports "g7".
  out["incomingBuildGenerationId"] =
      view.proposal_generation.empty() ? view.expected_generation : view.proposal_generation;
  out["currentMatchInstanceId"] = view.current_instance;
  out["incomingMatchInstanceId"] = view.proposal_instance.empty() ? view.expected_instance : view.proposal_instance;
  return out;
}

// The reason is the conflict's own code, such as "wrestler_reserved_on_other_mat", with the whole
// conflict attached; generation and instance fields are not reported here.
Json conflict_rejection(GuardedView& view, Json conflict) {
  Json out = Json::object();
  out["ok"] = false;
  out["reason"] = conflict["code"];
  out["conflict"] = std::move(conflict);
  out["state"] = *view.current;
  out["currentEventId"] = view.event_id;
  out["incomingEventId"] = view.incoming_event;
  out["currentMatchId"] = view.current_match;
  out["incomingMatchId"] = view.incoming_match;
  out["currentStatus"] = view.current_status;
  out["currentRevision"] = view.current_revision();
  return out;
}

}  // namespace

// ---- Reading ----

MatRow Registry::get_mat_state(long long mat) {
  // A null pointer means the mat was never stored; the returned row is immutable, so the caller
  // may read it after the lock is gone.
  std::lock_guard<std::recursive_mutex> hold(_lock);
  auto found = _mat.find(mat);
  return found == _mat.end() ? nullptr : found->second;
}

Json Registry::get_mat_state_snapshot(long long mat) {
  MatRow row;
  Json snapshot = Json::object();
  std::string event;
  long long sequence = 0;
  long long tournament_sequence = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (auto found = _mat.find(mat); found != _mat.end()) row = found->second;
    // The public document's event id comes first; the runtime event id is used only when that is
    // empty.
    event = kvt_text_form(json_member(*_public_tournament, "tournamentId"));
    if (event.empty()) event = _runtime_event_id_locked();
    // Both sequences are clamped, so a negative or missing value is reported as 0.
    sequence = std::max(0LL, _mat_server_sequence_locked(mat));
    tournament_sequence =
        std::max(0LL, json_read_integer(json_member(*_public_tournament, "_serverSequence")).value_or(0));
  }
  // The stored row never changes, so the copy and its revision need no lock.
  snapshot["state"] = row && row->is_object() ? *row : Json::object();
  snapshot["revision"] = kvt_mat_state_revision(snapshot["state"]);
  snapshot["eventId"] = event;
  snapshot["serverSequence"] = sequence;
  snapshot["tournamentSequence"] = tournament_sequence;
  return snapshot;
}

std::map<long long, Json> Registry::_current_event_public_mat_states_locked() {
  // Rows of mats the event does not configure are never published, even while stored.
  const Json& scope = _public_tournament->empty() ? *_tournament : *_public_tournament;
  std::map<long long, Json> rows;
  for (int mat : kvt_configured_public_mat_ids(scope)) {
    if (auto found = _mat.find(mat); found != _mat.end() && found->second) {
      rows[mat] = kvt_public_mat_state(*found->second);
    }
  }
  return rows;
}

// ---- Storing ----

Json& Registry::_stamp_mat_state_locked(long long mat, Json& state) {
  // A non-object is replaced by an empty object, so the stamp fields below can always be written.
  if (!state.is_object()) state = Json::object();
  // Strictly increasing per mat while the process runs, whatever the proposal carried.
  const long long sequence = std::max(0LL, _mat_server_sequence_locked(mat)) + 1;
  _mat_sequence[mat] = sequence;
  state["_serverSequence"] = sequence;
  // With no event loaded, the row keeps whatever `tournamentId` it arrived with.
  if (std::string event = _runtime_event_id_locked(); !event.empty()) state["tournamentId"] = std::move(event);
  std::string generation = kvt_text_form(json_member(*_tournament, "buildGenerationId"));
  // The internal document's generation wins; if neither document has one, the row's own value
  // stays.
  if (generation.empty()) generation = kvt_text_form(json_member(*_public_tournament, "buildGenerationId"));
  if (!generation.empty()) state["buildGenerationId"] = std::move(generation);
  return state;
}

// Callers hold `_lock`. The row is stamped, frozen as a shared const value and swapped in whole,
// so readers holding the old pointer keep the old row unchanged.
MatRow Registry::_store_mat_row_locked(long long mat, Json row) {
  _stamp_mat_state_locked(mat, row);
  MatRow stored = std::make_shared<const Json>(std::move(row));
  _mat[mat] = stored;
  // Each store raises the count by one; callers read it back right after as the ticket the
  // journal's group commit compares against.
  ++_runtime_store_count;
  return stored;
}

std::optional<std::pair<std::map<long long, Json>, std::string>> Registry::_cloud_live_mats_locked() {
  // Without a publisher the public rows are not built at all, which keeps the locked section
  // short.
  if (!_publish_live_mats) return std::nullopt;
  return std::make_pair(_current_event_public_mat_states_locked(),
                        kvt_text_form(json_member(*_public_tournament, "tournamentId")));
}

void Registry::_hand_live_mats_to_cloud(
    const std::optional<std::pair<std::map<long long, Json>, std::string>>& handoff) {
  // The publisher is checked again, because the hand-off was taken under `_lock` and this runs
  // without it.
  if (!handoff || !_publish_live_mats) return;
  try {
    _publish_live_mats(handoff->first, handoff->second);
  } catch (...) {
    // The local event runs on whatever the cloud does.
  }
}

// A compare-and-set: expectations are decoded before the lock, the current row is read and checked
// under `_lock`, the first failing check answers with the current state, and only a passing
// proposal is stamped and stored; the journal and cloud hand-off follow after the lock.
Json Registry::try_set_mat_state_exclusive(long long mat, Json proposed, const MatStateExpectations& expect) {
  // Refused before any lock is taken, so this answer carries no state or identity fields.
  if (mat < 1 || !proposed.is_object()) {
    Json invalid = Json::object();
    invalid["ok"] = false;
    invalid["reason"] = "invalid_mat_state";
    return invalid;
  }
  // `proposed` is this call's own copy: nothing another thread holds can change it.
  const std::optional<std::string> expected_revision = given_text(expect.expected_revision);
  const std::optional<std::string> expected_match = given_text(expect.expected_match_id);
  std::optional<std::string> expected_status = given_text(expect.expected_status);
  // Statuses compare in lower case, so an expected "LIVE" matches a stored "live"; allowed
  // statuses are also trimmed.
  if (expected_status) *expected_status = ascii_lower(*expected_status);
  const std::optional<std::string> replace_assigned = given_text(expect.replace_assigned_match_id);
  const std::optional<std::string> expected_generation = given_text(expect.expected_build_generation);
  const std::optional<std::string> expected_instance = given_text(expect.expected_match_instance_id);
  // No list means any current status passes; a given but empty list refuses every status.
  std::optional<std::set<std::string>> allowed;
  if (expect.allowed_current_statuses) {
    allowed.emplace();
    for (const std::string& status : *expect.allowed_current_statuses) allowed->insert(ascii_lower(trim(status)));
  }

  GuardedView view;
  // The incoming event comes from the expectations, not from the proposal's own fields.
  view.incoming_event = kvt_text_form(expect.expected_event_id);
  view.incoming_match = kvt_match_id_from_mat_state(proposed);
  view.proposal_generation = kvt_build_generation_from_state(proposed);
  view.proposal_instance = kvt_match_instance_id_from_state(proposed);
  // An absent expectation becomes empty text, which the checks below treat as not given.
  view.expected_generation = expected_generation.value_or("");
  view.expected_instance = expected_instance.value_or("");
  const std::string proposal_status = mat_row_status(proposed);
  // A proposal without a match id clears the mat and is exempt from the proposal-side transport
  // checks.
  const bool proposal_has_bout = !view.incoming_match.empty();

  MatRow stored;
  long long store = 0;
  std::optional<std::pair<std::map<long long, Json>, std::string>> cloud;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    MatRow current_row;
    if (auto found = _mat.find(mat); found != _mat.end()) current_row = found->second;
    // `current_row` stays in scope until the lock is released, keeping the row `view.current`
    // points into alive; without a stored row every current field is empty.
    view.current = current_row && current_row->is_object() ? current_row.get() : &empty_object();
    const Json& current = *view.current;
    view.event_id = _runtime_event_id_locked();
    view.current_match = kvt_match_id_from_mat_state(current);
    view.current_status = mat_row_status(current);
    view.current_generation = kvt_build_generation_from_state(current);
    view.current_instance = kvt_match_instance_id_from_state(current);
    const std::string& event = view.event_id;

    // The checks, in order; the first that fails answers and nothing is written.
    if (expect.require_scorer_lease) {
      // A missing connection id is passed as 0.
      if (auto refused = _scorer_lease_rejection_locked(mat, expect.expected_scorer_cid.value_or(0),
                                                        expect.expected_scorer_session)) {
        return rejection(view, *refused);
      }
    }
    // Event identity is only demanded while an event is loaded.
    if (!event.empty() && expect.require_event_identity && view.incoming_event.empty()) {
      return rejection(view, "missing_tournament_id");
    }
    if (expect.require_match_identity && expected_match.value_or("").empty()) {
      return rejection(view, "missing_match_id");
    }
    if (expect.require_status_identity && expected_status.value_or("").empty()) {
      return rejection(view, "missing_mat_status");
    }
    // For example, a current row carrying generation "g1" with no expected generation is refused
    // as missing_build_generation; a proposal with a bout must carry its own generation once
    // either the row or the expectation has one.
    if (expect.require_transport_identity) {
      if (!view.current_generation.empty() && view.expected_generation.empty()) {
        return rejection(view, "missing_build_generation");
      }
      if (!view.current_instance.empty() && view.expected_instance.empty()) {
        return rejection(view, "missing_match_instance_id");
      }
      if ((!view.current_generation.empty() || !view.expected_generation.empty()) && proposal_has_bout &&
          view.proposal_generation.empty()) {
        return rejection(view, "missing_build_generation");
      }
      // A proposal that names a generation must also carry an instance id.
      if ((!view.current_instance.empty() || !view.expected_instance.empty() || !view.proposal_generation.empty()) &&
          proposal_has_bout && view.proposal_instance.empty()) {
        return rejection(view, "missing_match_instance_id");
      }
    }
    // An empty event on either side skips the comparison.
    if (!event.empty() && !view.incoming_event.empty() && !same_event_id(event, view.incoming_event)) {
      return rejection(view, "wrong_tournament");
    }
    // For example, a current "g2" against an expected "g1" is stale; the check only runs when both
    // are given.
    if (!view.current_generation.empty() && !view.expected_generation.empty() &&
        view.current_generation != view.expected_generation) {
      return rejection(view, "stale_build_generation");
    }
    if (!view.current_instance.empty() && !view.expected_instance.empty() &&
        view.current_instance != view.expected_instance) {
      return rejection(view, "stale_match_instance");
    }
    if (!view.expected_generation.empty() && !view.proposal_generation.empty() &&
        view.expected_generation != view.proposal_generation) {
      return rejection(view, "stale_build_generation");
    }
    // The proposal's instance is held to the expected one only when it is for the expected match,
    // so a proposal that switches bouts may carry a new instance.
    if (!view.expected_instance.empty() && !view.proposal_instance.empty() && expected_match &&
        *expected_match == view.incoming_match && view.expected_instance != view.proposal_instance) {
      return rejection(view, "stale_match_instance");
    }
    // A journalled result waits for the save that commits it; nobody may touch the row.
    if (view.current_status == "result_pending") return rejection(view, "pending_result_must_commit");
    if (expect.require_canonical_recovery && json_member(current, "recoveryReset") == Json(true)) {
      return rejection(view, "recovery_reset_requires_director_assignment");
    }
    if (allowed && !allowed->count(view.current_status)) return rejection(view, "mat_status_not_clearable");
    // The same match passes, which is how score updates on a live bout get through.
    if (expect.protect_live_match && view.current_status == "live" && view.incoming_match != view.current_match) {
      return rejection(view, "mat_live_with_other_match");
    }
    if (expected_revision && *expected_revision != view.current_revision()) {
      return rejection(view, "mat_state_changed");
    }
    if (expected_match && *expected_match != view.current_match) return rejection(view, "mat_state_changed");
    if (expected_status && *expected_status != view.current_status) return rejection(view, "mat_state_changed");
    // For example, a mat assigned "m5" refuses a proposal for "m6" unless replace_assigned is
    // "m5"; an absent replace_assigned never equals the current match.
    if (expect.protect_live_match && view.current_status == "assigned" && !view.current_match.empty() &&
        view.incoming_match != view.current_match && replace_assigned != view.current_match) {
      return rejection(view, "mat_assigned_to_other_match");
    }
    // Either no stored row at all or an idle row without a bout counts as empty.
    const bool empty_mat = !current_row || (view.current_status == "idle" && view.current_match.empty());
    if (expect.require_canonical_recovery && !event.empty() && empty_mat &&
        !is_canonical_proposal(*_tournament, mat, view.incoming_match, proposal_status)) {
      return rejection(view, "scorer_snapshot_not_canonical");
    }

    // Run only after every identity check passes; it takes `_lock` again, which the recursive
    // mutex allows.
    Json conflict = find_mat_reservation_conflict(mat, proposed);
    if (!conflict.is_null()) return conflict_rejection(view, std::move(conflict));

    stored = _store_mat_row_locked(mat, std::move(proposed));
    // Read under the same lock as the store, so this is exactly this store's ticket.
    store = _runtime_store_count;
    cloud = _cloud_live_mats_locked();
  }
  // The row is stored and visible; the journal write and the cloud hand-off
  // follow with `_lock` released so that no other mat waits for the disk.
  _write_live_mat_journal(store);
  _hand_live_mats_to_cloud(cloud);

  Json success = Json::object();
  success["ok"] = true;
  success["state"] = *stored;
  success["revision"] = kvt_mat_state_revision(*stored);
  success["eventId"] = view.event_id;
  return success;
}

// Stores without any identity, status or reservation check; a non-object becomes an empty row and
// mats below 1 store nothing.
MatRow Registry::set_mat_state(long long mat, const Json& state) {
  if (mat < 1) return nullptr;
  MatRow stored;
  long long store = 0;
  std::optional<std::pair<std::map<long long, Json>, std::string>> cloud;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    stored = _store_mat_row_locked(mat, state.is_object() ? state : Json::object());
    store = _runtime_store_count;
    cloud = _cloud_live_mats_locked();
  }
  _write_live_mat_journal(store);
  _hand_live_mats_to_cloud(cloud);
  return stored;
}

// ---- Reservations ----

Json Registry::find_mat_reservation_conflict(long long mat, const Json& candidate) {
  const Json& bout = json_member(candidate, "match");
  // A candidate without a `match` object never conflicts.
  if (!bout.is_object()) return Json();
  // The id is looked up in `match.id`, then `match.matchId`, then the row's `matchId`.
  std::string candidate_id = kvt_text_form(json_member(bout, "id"));
  if (candidate_id.empty()) candidate_id = kvt_text_form(json_member(bout, "matchId"));
  if (candidate_id.empty()) candidate_id = kvt_text_form(json_member(candidate, "matchId"));
  const std::vector<std::string> wrestlers = kvt_match_participant_ids(bout);
  // A bout with no participants returns early, so even an identical match id on another mat is not
  // reported.
  if (wrestlers.empty()) return Json();

  // The rows are copied under the lock and scanned without it; the rows themselves are immutable.
  std::vector<std::pair<long long, MatRow>> rows;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    rows.assign(_mat.begin(), _mat.end());
  }
  for (const auto& [other_mat, row] : rows) {
    if (other_mat == mat || !row || !row->is_object()) continue;
    // Only rows whose status reserves hold their bout and wrestlers against other mats.
    if (!is_reserving_status(mat_row_status(*row))) continue;
    const Json& other_bout = json_member(*row, "match");
    if (!other_bout.is_object()) continue;
    const std::string other_id = kvt_match_id_from_mat_state(*row);

    Json conflict = Json::object();
    // A shared match id is reported in preference to any shared wrestler.
    if (!candidate_id.empty() && candidate_id == other_id) {
      conflict["code"] = "match_reserved_on_other_mat";
    } else {
      std::set<std::string> shared;
      const std::vector<std::string> other_wrestlers = kvt_match_participant_ids(other_bout);
      for (const std::string& id : wrestlers) {
        if (std::find(other_wrestlers.begin(), other_wrestlers.end(), id) != other_wrestlers.end()) shared.insert(id);
      }
      if (shared.empty()) continue;
      // For example, shared ids "12" and "9" report "12".
      const std::string& wrestler = *shared.begin();  // smallest in text order
      std::string name;
      // The name comes from the candidate's bout, red side first; it stays empty when neither side
      // carries the shared id.
      for (const char* side : {"red", "green"}) {
        const MatchParticipant participant = _kvt_match_participant(bout, side);
        if (kvt_text_form(participant.id) == wrestler) {
          name = kvt_text_form(participant.name);
          break;
        }
      }
      conflict["code"] = "wrestler_reserved_on_other_mat";
      conflict["wrestlerId"] = wrestler;
      conflict["wrestlerName"] = name;
    }
    conflict["conflictingMat"] = other_mat;
    conflict["conflictingMatchId"] = other_id;
    conflict["matchId"] = candidate_id;
    return conflict;
  }
  return Json();
}

// ---- Save boundaries ----

std::map<long long, Json> Registry::_reconcile_completed_mat_reservations(const Json& saved) {
  std::map<long long, const Json*> saved_mats;
  if (const Json& mats = json_member(saved, "mats"); mats.is_array()) {
    for (const Json& row : mats) {
      const long long id = json_read_integer(json_member(row, "id")).value_or(0);
      // Rows without a positive id are ignored.
      if (id >= 1) saved_mats[id] = &row;  // of several rows with one id the last wins
    }
  }
  std::map<long long, Json> completed;
  std::lock_guard<std::recursive_mutex> hold(_lock);
  for (auto& [mat, row] : _mat) {
    if (!row || !row->is_object()) continue;
    // "result_pending" rows wait for their exact durable result; a save never completes them here.
    const std::string status = mat_row_status(*row);
    // Only "assigned" and "live" rows can be completed by a save.
    if (status != "assigned" && status != "live") continue;
    const std::string match_id = kvt_match_id_from_mat_state(*row);
    const Json* bout = kvt_find_saved_match(saved, Json(match_id));
    // The bout must exist in the save and be finished there.
    if (bout == nullptr || !saved_bout_finished(*bout)) continue;
    // A saved mat that still shows the bout active or queued keeps the row; a mat missing from the
    // save is completed.
    if (auto position = saved_mats.find(mat); position != saved_mats.end()) {
      const Json& saved_mat = *position->second;
      if (kvt_text_form(json_member(saved_mat, "activeId")) == match_id) continue;
      bool queued = false;
      if (const Json& queue = json_member(saved_mat, "queueIds"); queue.is_array()) {
        // Null queue entries are skipped rather than compared as text.
        for (const Json& id : queue) queued = queued || (!id.is_null() && kvt_text_form(id) == match_id);
      }
      if (queued) continue;
    }
    // The new row replaces the old one whole; the result takes its winner and method from the
    // saved bout's `winner` and `winType`.
    Json done = Json::object();
    done["status"] = "complete";
    done["mat"] = mat;
    done["matchId"] = match_id;
    Json result = Json::object();
    result["matchId"] = match_id;
    result["winnerId"] = json_member(*bout, "winner");
    result["method"] = json_member(*bout, "winType");
    done["result"] = std::move(result);
    // The returned map holds copies of the stamped rows, sequence included.
    completed[mat] = *_store_mat_row_locked(mat, std::move(done));
  }
  return completed;
}

Json Registry::_guarded_recovery_busy_mats_locked(const Json& incoming) {
  // Event ids compare in lower case, so ids differing only in case count as one event.
  const std::string incoming_event = ascii_lower(kvt_tournament_id(incoming));
  using Busy = std::tuple<long long, std::string, std::string>;
  std::vector<Busy> busy;
  for (const auto& [mat, row] : _mat) {
    if (!row || !row->is_object()) continue;
    const std::string status = mat_row_status(*row);
    if (status != "live" && status != "result_pending") continue;
    std::string event = kvt_text_form(json_member(*row, "tournamentId"));
    // A row without its own event falls back to the event inside its bout.
    if (event.empty()) event = kvt_text_form(json_member(json_member(*row, "match"), "tournamentId"));
    event = ascii_lower(event);
    // A row with no event, or an incoming document with none, counts as busy.
    if (!incoming_event.empty() && !event.empty() && event != incoming_event) continue;
    busy.emplace_back(mat, status, kvt_match_id_from_mat_state(*row));
  }
  // A result is durable in its journal a moment before its row shows "result_pending".
  for (const auto& [result_id, entry] : _pending_results.items()) {
    if (!incoming_event.empty() && ascii_lower(kvt_text_form(json_member(entry, "eventId"))) != incoming_event) {
      continue;
    }
    // An entry without a mat is recorded under mat 0.
    busy.emplace_back(json_read_integer(json_member(entry, "mat")).value_or(0), "result_pending",
                      kvt_text_form(json_member(entry, "matchId")));
  }
  // Sorting by mat, then status, then match id lets unique drop duplicates, so a pending result
  // whose row already shows "result_pending" on the same mat yields one record.
  std::sort(busy.begin(), busy.end());
  busy.erase(std::unique(busy.begin(), busy.end()), busy.end());
  Json records = Json::array();
  for (const auto& [mat, status, match_id] : busy) {
    Json record = Json::object();
    record["mat"] = mat;
    record["status"] = status;
    record["matchId"] = match_id;
    records.push_back(std::move(record));
  }
  return records;
}

// ---- Sending ----

Json kvt_send_current_mat_state(Registry& registry, long long cid, long long mat,
                                const std::optional<std::string>& reason) {
  MatRow row = registry.get_mat_state(mat);
  // A mat never stored is sent as an idle row; the returned state is the one sent.
  Json state = row ? *row : idle_mat_row(mat);
  Json message = Json::object();
  message["type"] = "mat_state";
  message["mat"] = mat;
  message["state"] = state;
  if (reason) message["syncReason"] = *reason;
  registry.send(cid, message);
  return state;
}

}  // namespace kvt
