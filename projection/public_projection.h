// The public projection: everything that leaves the director's laptop for an
// audience (displays, viewer pages, the cloud publishing service) is built here.
//
//   project_public_tournament_state  TournamentDocument -> PublicTournamentState
//   kvt_configured_public_mat_ids    which mat numbers are public
//   kvt_public_mat_state             MatState -> what spectators may see
//   kvt_public_match_result          result without its audit trail and ids
//
// The tournament projection is allow-listed key by key (nothing outside the
// lists below reaches the output, and no array or object value inside a copied
// key) and size-bounded: every list and text is cut to a fixed limit, silently,
// keeping the first items in the source's order. Texts are cut by Unicode code
// points. A rostered wrestler stands once in the roster and is named by id alone
// elsewhere, which keeps a large event within one WebSocket message. The
// projection is linear in the document size; nothing is ever loaded back from it.
//
// Pure functions, thread-safe, no state. They never fail: non-objects count as
// empty objects, unreadable items are skipped, unreadable numbers take their
// fallback. The Registry adds `_serverSequence`; it is not set here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/constants.h"
#include "util/json.h"

namespace kvt {

inline constexpr int PUBLIC_STATE_VERSION = 5;
inline constexpr size_t MAX_PUBLIC_ROSTER = 5000;               // roster entries; entrant ids per bracket
inline constexpr size_t MAX_PUBLIC_BRACKETS = 512;              // brackets read
inline constexpr size_t MAX_PUBLIC_MATCHES_PER_BRACKET = 4096;  // matches per bracket; ids per mat list
inline constexpr int MAX_PUBLIC_MATS = MAX_SUPPORTED_MATS;      // mat rows read; highest public mat
inline constexpr size_t MAX_PUBLIC_TEXT = 512;                  // code points of any text and bracket key

// A new PublicTournamentState, keys in this order: publicStateVersion,
// appRevision, productVersion, generatedAt (the document's, else UTC now),
// the copied event scalars, matCount (the number of public mats), roster,
// brackets, mats.
Json project_public_tournament_state(const Json& document);

// Public mat numbers of a document or of a public state: 1..matCount when the
// mat count (clamped to 18) is positive, else the distinct valid ids of the
// first 18 mat rows in the order met. Live rows never add a mat.
std::vector<int> kvt_configured_public_mat_ids(const Json& document);

// A copy of a MatState for spectators: "result_pending" shows as "live", the
// result goes through kvt_public_match_result, and the bout logs and result ids
// (actionLog, matchAuditLog, matchAuditSeq, periodLog, pendingResultId,
// resultId) are removed. Every other key passes through.
Json kvt_public_mat_state(const Json& mat_state);

// A copy of a match result without actionLog, auditLog, auditVersion,
// scorerDevice, periodLog, resultId, submissionId and eventId.
Json kvt_public_match_result(const Json& result);

// ---- Internal steps, declared for their tests ----

struct PublicCopyOptions {
  bool omit_empty = false;  // skip a scalar that is null or ""
  bool omit_false = false;  // skip false
  bool omit_zero = false;   // skip a number (not a boolean) equal to zero
};

// Null, booleans and numbers unchanged; text cut to `text_limit` code points;
// arrays and objects have no public form (null).
Json _public_scalar(const Json& value, size_t text_limit = MAX_PUBLIC_TEXT);

// Copies each listed key present in `source`, in the listed order, as its public
// scalar into `out` (an existing key keeps its place). An explicit null survives
// unless omit_empty; a non-scalar value never does.
void _copy_public_scalars(Json& out, const Json& source, std::span<const char* const> keys,
                          PublicCopyOptions options = {});

Json _project_public_wrestler(const Json& wrestler);
Json _public_wrestler_ids(const Json& bracket);
Json _public_match_ids(const Json& list);
Json _project_public_bracket(const Json& bracket, const std::unordered_set<std::string>& known_ids);
Json _project_public_match(const Json& match, const std::unordered_set<std::string>& known_ids);
void _project_public_match_side(Json& out, const Json& match, std::string_view side,
                                const std::unordered_set<std::string>& known_ids);

// A feed as a signed bout number: N for "Winner of Bout N", -N for "Loser of
// Bout N" (or a plain non-zero number); no value otherwise.
std::optional<long long> _compact_public_feed(const Json& feed);

// Writes the winner's (`side` "winner") or loser's ("loser") destination of a
// match into `out`: <side>ToBout as a number, or a short <side>ToLabel.
void _compact_public_route(Json& out, const Json& match, std::string_view side);

}  // namespace kvt
