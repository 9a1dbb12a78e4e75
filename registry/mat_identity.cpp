/*
 * Derives and compares the identity of mat rows held as JSON: which bout a row holds, which build
 * generation and match instance carry it, and which wrestler stands in each corner. Lookups read a
 * key on the row first and then on its nested `match` and `result` objects, taking the first
 * usable value in text form. kvt_normalize_mat_state_identity combines those lookups with
 * _kvt_match_participant to rewrite a row so that its ids and corner keys agree with one bout. The
 * saved-document checks walk the tournament's `brackets` and `mats`, and the hash helpers turn
 * canonical JSON text into SHA-256 hex for revisions, payload hashes and legacy result ids.
 */
#include "registry/mat_identity.h"

#include <openssl/evp.h>

#include <array>
#include <initializer_list>
#include <unordered_set>

#include "util/text.h"

namespace kvt {

namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 fills 32 bytes of the buffer and sets `length` to 32, so the result is 64 characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, then low: byte 0x3a becomes "3a".
    hex.push_back(HEX[digest[i] >> 4]);
    hex.push_back(HEX[digest[i] & 0xF]);
  }
  return hex;
}

bool is_null_or_empty_text(const Json& value) {
  // Only null and the empty string count here; 0, false and blank text do not.
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// The first candidate whose text form is not empty, in text form.
std::string first_non_empty_text(std::initializer_list<const Json*> candidates) {
  for (const Json* candidate : candidates) {
    // Nulls are skipped before the text form is taken, and so are values whose text form is empty,
    // so the order of `candidates` is the order of priority.
    if (candidate->is_null()) continue;
    std::string text = kvt_text_form(*candidate);
    if (!text.empty()) return text;
  }
  return "";
}

// `key` on the row, then on its `match`, then on its `result`: the first value
// that is not empty-like, in text form.
std::string transport_key_from_state(const Json& state, std::string_view key) {
  // A row that is not an object answers "" without reading `match` or `result`.
  if (!state.is_object()) return "";
  for (const Json* holder : {&state, &json_member(state, "match"), &json_member(state, "result")}) {
    const Json& value = json_member(*holder, key);
    if (!json_is_empty_like(value)) return kvt_text_form(value);
  }
  return "";
}

// " Live " becomes "live".
std::string normalized_status(std::string_view status) { return ascii_lower(trim_view(status)); }

constexpr std::array<const char*, 6> PARTICIPANT_FIELDS = {"id", "name", "team", "record", "weight", "division"};

// Index i of MEMBERS and of PARTICIPANT_FIELDS name the same field, so both arrays must keep the
// same order: index 2 pairs &MatchParticipant::team with "team".
Json MatchParticipant::*participant_field(size_t index) {
  static constexpr std::array<Json MatchParticipant::*, 6> MEMBERS = {
      &MatchParticipant::id,     &MatchParticipant::name,   &MatchParticipant::team,
      &MatchParticipant::record, &MatchParticipant::weight, &MatchParticipant::division};
  return MEMBERS[index];
}

std::string flattened_key(std::string_view side, std::string_view field) {
  std::string key(side);
  // Shifts the first letter out of the lower-case range, which holds for the all-lower-case names
  // in PARTICIPANT_FIELDS: side "green" and field "record" give "greenRecord".
  key.push_back(static_cast<char>(field[0] - 'a' + 'A'));
  key.append(field.substr(1));
  return key;
}

// Writes participant `p` into one corner's keys of `state`.
void write_corner(Json& state, std::string_view corner, const MatchParticipant& p) {
  const std::string c(corner);
  // Id and name are each written under two key spellings, so readers of `redId` and of
  // `redWrestlerId` see the same value.
  state[c + "WrestlerId"] = p.id;
  state[c + "Id"] = p.id;
  state[c + "WrestlerName"] = p.name;
  state[c + "Name"] = p.name;
  state[c + "Team"] = p.team;
  state[c + "Record"] = p.record;
  state[c + "Weight"] = p.weight;
  state[c + "Division"] = p.division;
}

// Text forms of a saved mat row's id list entries that are neither null nor "".
std::unordered_set<std::string> id_set(const Json& list) {
  std::unordered_set<std::string> ids;
  if (!list.is_array()) return ids;
  for (const Json& entry : list) {
    // Null and "" entries are dropped, so they can never match a wanted id.
    if (!is_null_or_empty_text(entry)) ids.insert(kvt_text_form(entry));
  }
  return ids;
}

}  // namespace

std::string kvt_match_id_from_mat_state(const Json& state) {
  if (!state.is_object()) return "";
  const Json& match = json_member(state, "match");
  const Json& result = json_member(state, "result");
  // The row's own keys come before the nested objects, so a row's `matchId` wins over its bout's
  // `id`.
  return first_non_empty_text({&json_member(state, "matchId"), &json_member(state, "id"),
                               &json_member(match, "id"), &json_member(result, "matchId"),
                               &json_member(result, "id")});
}

std::string kvt_build_generation_from_state(const Json& state) {
  return transport_key_from_state(state, "buildGenerationId");
}

std::string kvt_match_instance_id_from_state(const Json& state) {
  return transport_key_from_state(state, "matchInstanceId");
}

bool kvt_same_transport_match(const Json& left, const Json& right) {
  const std::string left_instance = kvt_match_instance_id_from_state(left);
  const std::string right_instance = kvt_match_instance_id_from_state(right);
  const std::string left_generation = kvt_build_generation_from_state(left);
  const std::string right_generation = kvt_build_generation_from_state(right);
  // When both rows carry an instance id, that id decides alone; generations only have to agree
  // when both are present, e.g. "i1"/"g1" and "i1"/"" match.
  if (!left_instance.empty() && !right_instance.empty()) {
    return left_instance == right_instance &&
           (left_generation == right_generation || left_generation.empty() || right_generation.empty());
  }
  const std::string left_match = kvt_match_id_from_mat_state(left);
  const std::string right_match = kvt_match_id_from_mat_state(right);
  if (!left_instance.empty() || !right_instance.empty() || !left_generation.empty() ||
      !right_generation.empty()) {
    // Once either side carries an instance id or a generation, both generations must be present
    // and equal; left "i1"/"g"/"7" and right ""/"g"/"7" match.
    return !left_generation.empty() && left_generation == right_generation && left_match == right_match;
  }
  // Rows without any transport key match only on a non-empty, equal match id.
  return !left_match.empty() && left_match == right_match;
}

MatchParticipant _kvt_match_participant(const Json& bout, std::string_view side) {
  MatchParticipant participant;
  if (!bout.is_object()) return participant;
  const Json& nested = json_member(bout, side);
  for (size_t i = 0; i < PARTICIPANT_FIELDS.size(); ++i) {
    const Json& flat = json_member(bout, flattened_key(side, PARTICIPANT_FIELDS[i]));
    // A flat value of 0 or false still wins, since only null and "" fall through: `redTeam` ""
    // with `red.team` "North" gives team "North".
    participant.*participant_field(i) = is_null_or_empty_text(flat) ? json_member(nested, PARTICIPANT_FIELDS[i]) : flat;
  }
  return participant;
}

std::vector<std::string> kvt_match_participant_ids(const Json& bout) {
  std::vector<std::string> ids;
  // Red is read first, so when both ids are present the red one is at index 0.
  for (const char* side : {"red", "green"}) {
    std::string id = kvt_text_form(_kvt_match_participant(bout, side).id);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

Json kvt_normalize_mat_state_identity(const Json& state, const Json& canonical_bout) {
  Json next = state.is_object() ? state : Json::object();
  const Json& own_bout = json_member(next, "match");
  // With neither a canonical bout nor an own `match` object, no identity keys are touched.
  if (!canonical_bout.is_object() && !own_bout.is_object()) return next;
  // `bout` is a copy, so writing generation and instance ids into it below leaves `canonical_bout`
  // unchanged.
  Json bout = canonical_bout.is_object() ? canonical_bout : own_bout;
  next["match"] = nullptr;  // keeps the key's place; the finished bout copy is stored below

  // The bout's id wins over the row's `matchId`, so a stale row id is overwritten.
  const std::string match_id =
      first_non_empty_text({&json_member(bout, "id"), &json_member(bout, "matchId"), &json_member(next, "matchId")});
  if (!match_id.empty()) next["matchId"] = match_id;

  for (const char* key : {"buildGenerationId", "matchInstanceId"}) {
    // The bout's value wins over the row's and is then written to both, so the row and its `match`
    // carry the same generation and instance id.
    const std::string value = first_non_empty_text({&json_member(bout, key), &json_member(next, key)});
    if (!value.empty()) {
      next[key] = value;
      bout[key] = value;
    }
  }

  MatchParticipant red = _kvt_match_participant(bout, "red");
  MatchParticipant green = _kvt_match_participant(bout, "green");
  const std::string red_id = json_value_text(red.id);
  const std::string green_id = json_value_text(green.id);
  // A crossed corner needs two present, distinct bout ids mirrored in the row: bout red 5 and
  // green 9 with row `redWrestlerId` 9 and `greenWrestlerId` 5 keep 9 in the red corner.
  const bool corners_swapped = !is_null_or_empty_text(red.id) && !is_null_or_empty_text(green.id) &&
                               red_id != green_id &&
                               json_value_text(json_member(next, "redWrestlerId")) == green_id &&
                               json_value_text(json_member(next, "greenWrestlerId")) == red_id;
  if (corners_swapped) std::swap(red, green);
  write_corner(next, "red", red);
  write_corner(next, "green", green);
  // Storing the finished bout last puts it into the key position held by the null written earlier.
  next["match"] = std::move(bout);
  return next;
}

std::string kvt_mat_state_revision(const Json& state) {
  // The canonical text of the state is that of its clone: no copy needed.
  static const Json empty_state = Json::object();
  return sha256_hex(canonical_json_text(state.is_object() ? state : empty_state));
}

const Json* kvt_find_saved_match(const Json& document, const Json& match_id) {
  const std::string wanted = kvt_text_form(match_id);
  if (wanted.empty() || !document.is_object()) return nullptr;
  const Json& brackets = json_member(document, "brackets");
  if (!brackets.is_object()) return nullptr;
  // Bracket keys are not read; brackets without a `matches` array and bouts that are not objects
  // are skipped, and the first hit in document order is returned.
  for (const Json& bracket : brackets) {
    const Json& matches = json_member(bracket, "matches");
    if (!matches.is_array()) continue;
    for (const Json& bout : matches) {
      if (!bout.is_object()) continue;
      if (first_non_empty_text({&json_member(bout, "id"), &json_member(bout, "matchId")}) == wanted) return &bout;
    }
  }
  return nullptr;
}

bool kvt_saved_mat_accepts_match(const Json& document, const Json& mat, const Json& match_id,
                                 std::string_view runtime_status) {
  const std::string wanted = kvt_text_form(match_id);
  if (wanted.empty() || !document.is_object()) return false;
  // An unreadable `mat` counts as 0.
  const long long mat_number = json_read_integer(mat).value_or(0);
  const Json& mats = json_member(document, "mats");
  if (!mats.is_array()) return false;
  const Json* row = nullptr;
  for (const Json& candidate : mats) {
    if (!candidate.is_object()) continue;
    // The first object row whose `id` reads as the same integer is taken; later rows with that id
    // are never looked at.
    if (json_read_integer(json_member(candidate, "id")).value_or(0) == mat_number) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return false;

  const std::string active_id = kvt_text_form(json_member(*row, "activeId"));
  const Json& queue = json_member(*row, "queueIds");
  // Only the first queue entry counts for the reserving statuses.
  const std::string queue_head = queue.is_array() && !queue.empty() ? kvt_text_form(queue.front()) : "";
  const std::string status = normalized_status(runtime_status);
  // These statuses hold a bout on the mat now, so a bout further back in the queue is refused.
  if (status == "live" || status == "assigned" || status == "result_pending") {
    return wanted == active_id || wanted == queue_head;
  }
  const std::unordered_set<std::string> done = id_set(json_member(*row, "doneIds"));
  // A bout being completed must already be listed in `doneIds`; being active or queued is not
  // enough.
  if (status == "complete") return done.count(wanted) > 0;
  // Any other status accepts the active bout, any non-empty queue entry or any finished bout.
  return wanted == active_id || id_set(queue).count(wanted) > 0 || done.count(wanted) > 0;
}

Json kvt_freeze_recovered_mat_state(const Json& state) {
  Json frozen = state.is_object() ? kvt_json_clone(state) : Json::object();
  frozen["running"] = false;
  const auto timers = frozen.find("stopTimers");
  // A missing or non-object `stopTimers` is left as it is.
  if (timers != frozen.end() && timers->is_object()) {
    for (Json& timer : *timers) {
      // Entries that are not objects stay unchanged.
      if (!timer.is_object()) continue;
      timer["running"] = false;
      timer.erase("int");
    }
  }
  return frozen;
}

std::string kvt_result_payload_hash(std::string_view event_id, long long mat, const Json& result) {
  Json payload_result = result.is_object() ? kvt_json_clone(result) : Json::object();
  // Removing these ids makes a retried submission that carries a fresh `resultId` or
  // `submissionId` hash the same.
  payload_result.erase("resultId");
  payload_result.erase("submissionId");
  Json payload = Json::object();
  // The event id is trimmed, so " e1 " and "e1" give the same hash.
  payload["eventId"] = trim(event_id);
  payload["mat"] = mat;
  payload["result"] = std::move(payload_result);
  return sha256_hex(canonical_json_text(payload));
}

std::string kvt_stable_legacy_result_id(std::string_view event_id, long long mat, const Json& result) {
  std::string material(event_id);
  material += '|';
  material += std::to_string(mat);
  material += '|';
  material += kvt_text_form(json_member(result, "matchId"));
  material += '|';
  // The payload hash covers the whole result, so two results for the same bout with different
  // scores still get different ids.
  material += kvt_result_payload_hash(event_id, mat, result);
  // 24 hex characters keep 96 bits of the digest.
  return "legacy-" + sha256_hex(material).substr(0, 24);
}

}  // namespace kvt
