// The tournament document: the director console's whole tournament as one JSON
// object (roster, brackets, mats, identity and lifecycle flags, audit trail).
//
// The server keeps the document value for value as posted and reads only a few
// of its fields; this header defines the checks every save, result recovery,
// full event backup and backup import passes before any file or live state is
// touched, the tournament shape test and the event identity.
//
// Pure functions: no state, no locks, thread-safe. Validation fails only by
// throwing TournamentValidationError, whose message is one of the fixed texts
// the HTTP layer returns to the director unchanged.
#pragma once

#include <stdexcept>
#include <string>

#include "util/json.h"

namespace kvt {

// A document refused by validate_tournament_save_state; what() is the message for the user.
class TournamentValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns `state` itself, unchanged, when it may be saved; otherwise throws
// TournamentValidationError with the first failing check's message. Looks only
// at the required fields' types, the roster/brackets/mats entries, the mat count
// and the mat ids; never at bouts, wrestlers, identity or timestamps.
const Json& validate_tournament_save_state(const Json& state);

// True for an object holding at least one of "roster", "brackets", "mats",
// "tourneyMode", "version" (whatever its value). Used to recognise tournament
// documents among other JSON; only validation decides whether one may be saved.
bool has_tournament_shape(const Json& value);

// The event identity: the trimmed text of "tournamentId", or of "eventId" when
// that gives nothing; "" for a non-object. Two identities name the same event
// when they are equal without regard to case.
std::string kvt_tournament_id(const Json& state);

}  // namespace kvt
