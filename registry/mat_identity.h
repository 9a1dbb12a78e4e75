// Mat state identity: which bout a mat row holds, whether two rows hold the same
// assignment of the same bout, whether a row changed, whether the saved
// tournament still places a bout on a mat, and whether two result payloads are
// the same. These functions are the one definition the live-message, mat-store,
// result and save code share; a stale tablet can never overwrite a newer bout
// because they all answer these questions the same way.
//
// A MatState is a JSON object; the keys read here are `status`, `mat`,
// `matchId`/`id`, `match` (the bout as assigned), `result`,
// `buildGenerationId`, `matchInstanceId`, the corner keys (`redWrestlerId`,
// `redId`, `redWrestlerName`, `redName`, `redTeam`, `redRecord`, `redWeight`,
// `redDivision` and the same with `green`), `running` and `stopTimers`. Every
// other key belongs to the scoring page and passes through unchanged.
//
// Identities are compared in text form (util/json_text.h: kvt_text_form).
// Status words are compared trimmed and lower-cased; every other text exactly.
//
// Pure free functions: no state, no locks, thread-safe. They never fail:
// missing keys and values of the wrong kind give "", false, null or an empty
// object, and unreadable integers count as 0.
//
// kvt_json_clone (util/json_text.h) and kvt_tournament_id
// (storage/tournament_document.h) belong to the same family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/tournament_document.h"
#include "util/json.h"
#include "util/json_text.h"

namespace kvt {

// The bout on a row: the first of `matchId`, `id`, `match.id`, `result.matchId`,
// `result.id` that is not null and whose text form is not empty; "" when none.
std::string kvt_match_id_from_mat_state(const Json& state);

// `buildGenerationId` / `matchInstanceId` of the row, else of `match`, else of
// `result`: the first that is not empty-like (null, "", 0, false), in text form.
// A value of blanks only is still chosen and gives "".
std::string kvt_build_generation_from_state(const Json& state);
std::string kvt_match_instance_id_from_state(const Json& state);

// Whether two rows hold the same assignment of the same bout: by instance id
// (generations may be missing on one side, never different) when both carry
// one; otherwise by generation and match id when either carries an instance id
// or a generation; otherwise by non-empty match id alone.
bool kvt_same_transport_match(const Json& left, const Json& right);

// One corner of a bout as stored: a flattened key (`redName`, `greenRecord`, ...)
// wins when present, not null and not ""; otherwise the field of the nested
// `red`/`green` object; null when both are missing.
struct MatchParticipant {
  Json id;
  Json name;
  Json team;
  Json record;
  Json weight;
  Json division;
};

// `side` is "red" or "green". A bout that is not an object gives all nulls.
MatchParticipant _kvt_match_participant(const Json& bout, std::string_view side);

// Text forms of the red and then the green id, leaving out empty ones.
std::vector<std::string> kvt_match_participant_ids(const Json& bout);

// A new row whose `match`, `matchId`, generation, instance id and corner keys
// agree with its bout: `canonical_bout` when it is an object (it replaces the
// row's own `match`), else the row's `match`. Without a bout the row is returned
// unchanged (a non-object as an empty object). A row whose corners hold exactly
// the bout's two distinct wrestlers crossed keeps that corner swap; otherwise
// each corner takes its own wrestler, and stale names and ids are replaced.
Json kvt_normalize_mat_state_identity(const Json& state, const Json& canonical_bout = Json());

// SHA-256 of the canonical JSON text of the row (a non-object counts as an
// empty object): 64 lower-case hex characters. Equal content, equal revision.
std::string kvt_mat_state_revision(const Json& state);

// The document's own bout object whose id (`id`, else `matchId`, in text form)
// equals the text form of `match_id`, walking brackets and their `matches` in
// document order; nullptr when none, when the id is empty or the document is not
// an object. The pointer is valid as long as the document is unchanged.
const Json* kvt_find_saved_match(const Json& document, const Json& match_id);

// Whether the saved document still places the bout on the mat, for a live row
// whose status is (or is about to be) `runtime_status`:
//   "assigned", "live", "result_pending": the bout is the mat's active bout or
//     the head of its queue;
//   "complete": the bout is among the mat's finished bouts;
//   anything else: active, queued anywhere or finished on that mat.
// False when the document has no row for the mat or the id is empty.
bool kvt_saved_mat_accepts_match(const Json& document, const Json& mat, const Json& match_id,
                                 std::string_view runtime_status = "");

// A copy of a restored row with the bout clock and every auxiliary timer
// stopped (`running` false, timer handles `int` removed); clock values are kept.
Json kvt_freeze_recovered_mat_state(const Json& state);

// SHA-256 (64 lower-case hex) of the canonical text of
// {"eventId": trimmed event id, "mat": mat, "result": result without
// `resultId` and `submissionId`}. Stored in the result delivery journal and
// recomputed after restarts, so the form never changes.
std::string kvt_result_payload_hash(std::string_view event_id, long long mat, const Json& result);

// "legacy-" and the first 24 hex characters of SHA-256 over
// "<event id>|<mat>|<result matchId text form>|<payload hash>": a stable id for
// results that arrive without one, equal for retries of the same payload.
std::string kvt_stable_legacy_result_id(std::string_view event_id, long long mat, const Json& result);

}  // namespace kvt
