/*
 * Builds the public view of the tournament document. A new object is assembled from allow-listed
 * scalar fields only, with texts cut to a bounded number of code points and arrays read up to
 * fixed counts. The roster is projected first and its ids collected, because match sides use that
 * set to decide whether a name, team and seed must travel with the bout. Feeds and route labels
 * are compacted to signed bout numbers or a few fixed labels. Mat state and match results are
 * copied with private keys erased.
 */
#include "projection/public_projection.h"

#include <charconv>
#include <cstdint>
#include <ctime>

#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

namespace {

// Event fields copied to the top level; they pass through _copy_public_scalars with its default
// options.
constexpr const char* EVENT_KEYS[] = {
    "tourneyMode",      "matCount",          "periodSecs",       "tournamentName",
    "tournamentDate",   "tournamentLocation", "tournamentId",     "buildGenerationId",
    "tournamentStatus", "completedAt",       "tournamentStarted", "tournamentPaused"};

constexpr const char* WRESTLER_KEYS[] = {"id",       "name",     "team",   "weight", "wc",
                                         "weightClassLabel", "division", "record", "seed"};

constexpr const char* BRACKET_KEYS[] = {"mode",          "format",        "bracketType",      "wc",
                                        "weightClass",   "weightClassLabel", "weightClassId", "division",
                                        "divisionConfigId", "periodSecs", "overtimeSecs",     "wrestlingStyle",
                                        "status"};

constexpr const char* DOUBLE_ELIM_META_KEYS[] = {"championId", "runnerUpId", "thirdPlaceId", "completedAt",
                                                 "resetRequired"};

constexpr const char* MATCH_KEYS[] = {
    "id",          "boutNumber",  "round",       "slot",          "mat",          "bracket",
    "bracketSide", "bracketType", "matchType",   "notes",         "type",         "gateRound",
    "sourceMatchId", "wc",        "weightClass", "weightClassLabel", "weightClassId", "division",
    "divisionConfigId", "periodSecs", "overtimeSecs", "wrestlingStyle", "buildGenerationId", "matchInstanceId"};

constexpr const char* MATCH_RESULT_KEYS[] = {"winner", "loser", "winType", "fallTime", "fallElapsedSeconds"};
constexpr const char* MATCH_SCORE_KEYS[] = {"redScore", "greenScore"};
constexpr const char* MATCH_PAPER_KEYS[] = {"paperResult", "scoresRecorded"};
constexpr const char* MATCH_FLAG_KEYS[] = {"consolation",          "isBye",      "completed",    "conditionalFinal",
                                           "conditionalActivated", "redResolved", "greenResolved"};

// Keys erased from mat state and from results before they leave the server; erasing an absent key
// does nothing.
constexpr const char* MAT_STATE_PRIVATE_KEYS[] = {"actionLog", "matchAuditLog", "matchAuditSeq",
                                                  "periodLog", "pendingResultId", "resultId"};
constexpr const char* RESULT_PRIVATE_KEYS[] = {"actionLog", "auditLog",  "auditVersion", "scorerDevice",
                                               "periodLog", "resultId", "submissionId", "eventId"};

// OMIT_EMPTY_FALSE is used for match flags and double-elimination meta, and OMIT_EMPTY_ZERO for
// scores.
constexpr PublicCopyOptions OMIT_EMPTY{true, false, false};
constexpr PublicCopyOptions OMIT_EMPTY_FALSE{true, true, false};
constexpr PublicCopyOptions OMIT_EMPTY_ZERO{true, false, true};

// Byte length of the first `limit` code points of UTF-8 text.
size_t utf8_prefix_length(std::string_view text, size_t limit) {
  // For "héllo" with limit 2, the start of the third code point, byte 3, is returned, keeping
  // "hé"; text with at most `limit` code points comes back whole.
  size_t code_points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts_code_point = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_code_point && code_points++ == limit) return i;
  }
  return text.size();
}

std::string cut_text(std::string_view text, size_t limit = MAX_PUBLIC_TEXT) {
  return std::string(text.substr(0, utf8_prefix_length(text, limit)));
}

// The current UTC time, to the second, in ISO 8601 form with a trailing Z; used when the document
// has no usable generatedAt.
std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buf[32];
  const size_t length = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buf, length);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits, "_" and any non-ASCII byte (part of a letter in the labels we see).
bool is_word(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return is_digit(c) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || u >= 0x80;
}

// A tiny matcher over lower-cased ASCII text for the feed and route patterns.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  // word advances only on a match, so after a failure pos is unchanged and another alternative can
  // be tried from the same place.
  bool word(std::string_view literal) {
    if (text.substr(pos, literal.size()) != literal) return false;
    pos += literal.size();
    return true;
  }
  // Each reader returns what it consumed: blanks gives a count, digits a possibly empty run.
  size_t blanks() {
    const size_t start = pos;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    return pos - start;
  }
  std::string_view digits() {
    const size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }
};

// Decimal digits as a number; no value on overflow.
std::optional<long long> read_digits(std::string_view digits) {
  long long value = 0;
  // Empty text and values beyond long long both make from_chars fail, giving no value.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The first "bout <digits>" standing as whole words in lower-cased `label`:
// the number (0 when too large to read), or no value when there is none.
std::optional<long long> find_bout_number(std::string_view label) {
  // Every occurrence is tried: in "about 3, bout 7", the "bout" inside "about" is skipped and 7 is
  // found.
  for (size_t at = label.find("bout"); at != std::string_view::npos; at = label.find("bout", at + 1)) {
    if (at > 0 && is_word(label[at - 1])) continue;
    Scanner scan{label, at + 4};
    if (scan.blanks() == 0) continue;
    const std::string_view digits = scan.digits();
    if (digits.empty()) continue;
    // A digit run followed by a word character, as in "bout 12a", is not taken as a bout number.
    if (!scan.at_end() && is_word(label[scan.pos])) continue;
    // A run too large for long long reads as 0; _compact_public_route then writes neither a bout
    // nor a label.
    return read_digits(digits).value_or(0);
  }
  return std::nullopt;
}

// Whether lower-cased `text` holds `first`, then blanks (at least `min_blanks`),
// an optional hyphen with blanks around it when `hyphen` is allowed, then `second`.
bool contains_joined(std::string_view text, std::string_view first, std::string_view second, size_t min_blanks,
                     bool hyphen) {
  for (size_t at = text.find(first); at != std::string_view::npos; at = text.find(first, at + 1)) {
    Scanner scan{text, at + first.size()};
    size_t blank_count = scan.blanks();
    // With the hyphen allowed, "runner-up" and "runner - up" both match, and with min_blanks 0 so
    // does "runnerup".
    if (hyphen && scan.word("-")) blank_count += scan.blanks();
    if (blank_count >= min_blanks && scan.word(second)) return true;
  }
  return false;
}

// The label without a leading "<lead> advances to" or "<lead> goes to" and the
// blanks after it; compared in any letter case, the rest kept as written.
std::string strip_route_lead(const std::string& label, std::string_view lead) {
  const std::string lower = ascii_lower(label);
  Scanner scan{lower};
  // For example, with lead "winner", "Winner advances to Semifinal" gives "Semifinal", while
  // "Winner to Final" lacks the verb and comes back unchanged.
  if (!scan.word(lead) || scan.blanks() == 0) return label;
  if (!scan.word("advances") && !scan.word("goes")) return label;
  if (scan.blanks() == 0 || !scan.word("to")) return label;
  scan.blanks();
  return label.substr(scan.pos);
}

// A route field read as an integer: numbers truncated, integer text read, anything else 0.
long long route_bout_number(const Json& value) {
  if (value.is_number() || value.is_string()) return json_read_integer(value).value_or(0);
  return 0;
}

bool has_non_empty_id(const Json& object, const char* key) {
  const Json& value = json_member(object, key);
  // A null value and a value whose text form is empty both count as no id.
  return !value.is_null() && !kvt_text_form(value).empty();
}

// The mat row of `number`: the first object among the first 18 rows whose id reads as it.
const Json* find_public_mat_row(const Json& mats, int number) {
  if (!mats.is_array()) return nullptr;
  size_t seen = 0;
  for (const Json& row : mats) {
    // The cap counts rows read, including rows that are not objects.
    if (seen++ == static_cast<size_t>(MAX_PUBLIC_MATS)) break;
    if (row.is_object() && json_read_integer(json_member(row, "id")).value_or(0) == number) return &row;
  }
  return nullptr;
}

Json project_public_mat(int number, const Json* row) {
  Json out = Json::object();
  out["id"] = number;
  if (row == nullptr) {
    // A configured mat without a row still appears, with no active bout and empty lists.
    out["activeId"] = nullptr;
    for (const char* key : {"queueIds", "displayQueueIds", "projectedIds", "doneIds"}) out[key] = Json::array();
    return out;
  }
  const Json* active = &json_member(*row, "activeId");
  // The id inside an "active" object is used only when activeId itself is null.
  if (active->is_null() && json_member(*row, "active").is_object()) active = &json_member((*row)["active"], "id");
  out["activeId"] = _public_scalar(*active);

  const auto list_or = [&](const char* key, const char* fallback) -> const Json& {
    const Json& list = json_member(*row, key);
    // A non-array value falls back to the alternative key. With no fallback, the value passes on
    // as it is and projects to an empty list.
    return list.is_array() || fallback == nullptr ? list : json_member(*row, fallback);
  };
  const Json& queue = list_or("queueIds", "queue");
  out["queueIds"] = _public_match_ids(queue);
  const Json& display_queue = json_member(*row, "displayQueueIds");
  // The display queue falls back to the queue actually chosen above, including that queue's own
  // fallback.
  out["displayQueueIds"] = _public_match_ids(display_queue.is_array() ? display_queue : queue);
  out["projectedIds"] = _public_match_ids(list_or("projectedIds", nullptr));
  out["doneIds"] = _public_match_ids(list_or("doneIds", "done"));
  return out;
}

}  // namespace

Json _public_scalar(const Json& value, size_t text_limit) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value;
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      const size_t length = utf8_prefix_length(text, text_limit);
      // A string within the limit is returned as it is; a longer one is cut at the code-point
      // boundary computed above.
      return length == text.size() ? value : Json(text.substr(0, length));
    }
    // Arrays and objects become null, so no structure leaves through a scalar field.
    default: return nullptr;
  }
}

void _copy_public_scalars(Json& out, const Json& source, std::span<const char* const> keys,
                          PublicCopyOptions options) {
  if (!source.is_object()) return;
  for (const char* key : keys) {
    const auto it = source.find(key);
    if (it == source.end()) continue;
    Json scalar = _public_scalar(*it);
    if (options.omit_empty && (scalar.is_null() || (scalar.is_string() && scalar.get_ref<const std::string&>().empty()))) {
      continue;
    }
    if (options.omit_false && scalar.is_boolean() && !scalar.get<bool>()) continue;
    if (options.omit_zero && scalar.is_number() && scalar == 0) continue;
    // A structured value projects to null and is written only when the source itself was null. So,
    // without omit_empty, an explicit null survives while an array or object is dropped.
    if (!scalar.is_null() || it->is_null()) out[key] = std::move(scalar);
  }
}

Json _project_public_wrestler(const Json& wrestler) {
  Json out = Json::object();
  if (!wrestler.is_object()) return out;
  _copy_public_scalars(out, wrestler, WRESTLER_KEYS, OMIT_EMPTY);
  // id and name fall back to wrestlerId and displayName only when the first copy left them
  // empty-like.
  for (const auto& [key, fallback] : {std::pair{"id", "wrestlerId"}, std::pair{"name", "displayName"}}) {
    if (json_is_empty_like(json_member(out, key)) && !json_member(wrestler, fallback).is_null()) {
      out[key] = _public_scalar(wrestler[fallback]);
    }
  }
  return out;
}

Json _public_wrestler_ids(const Json& bracket) {
  Json ids = Json::array();
  const Json* source = &json_member(bracket, "wrestlerIds");
  // Accepts a list of ids, or of wrestler objects read through id and then wrestlerId.
  if (!source->is_array()) source = &json_member(bracket, "wrestlers");
  if (!source->is_array()) return ids;
  std::unordered_set<std::string> seen;
  size_t read = 0;
  for (const Json& item : *source) {
    // The cap counts items read, skipped ones included.
    if (read++ == MAX_PUBLIC_ROSTER) break;
    const Json* raw = &item;
    if (item.is_object()) {
      raw = &json_member(item, "id");
      if (raw->is_null()) raw = &json_member(item, "wrestlerId");
    }
    Json scalar = _public_scalar(*raw);
    std::string text = kvt_text_form(scalar);
    // Items are compared by their text form; empty text is dropped, and of two items with the same
    // text only the first is kept.
    if (text.empty() || !seen.insert(std::move(text)).second) continue;
    ids.push_back(std::move(scalar));
  }
  return ids;
}

Json _public_match_ids(const Json& list) {
  Json ids = Json::array();
  if (!list.is_array()) return ids;
  size_t read = 0;
  for (const Json& item : list) {
    if (read++ == MAX_PUBLIC_MATCHES_PER_BRACKET) break;
    // Objects contribute their id; bare scalars are used as they are.
    Json scalar = _public_scalar(item.is_object() ? json_member(item, "id") : item);
    if (scalar.is_null() || kvt_text_form(scalar).empty()) continue;
    ids.push_back(std::move(scalar));
  }
  return ids;
}

std::optional<long long> _compact_public_feed(const Json& feed) {
  // Booleans are never feeds; a number is already a signed bout number, with 0 meaning none.
  if (feed.is_boolean()) return std::nullopt;
  if (feed.is_number()) {
    const std::optional<long long> number = json_read_integer(feed);
    if (!number || *number == 0) return std::nullopt;
    return number;
  }
  // For example, "Winner of Bout 7" gives 7 and "loser bout 3" gives -3. "winner of bout 7 red"
  // and "winner bout 0" give no value.
  const std::string text = ascii_lower(trim(json_value_text(feed)));
  if (text.empty()) return std::nullopt;
  Scanner scan{text};
  bool winner = true;
  if (scan.word("loser")) {
    winner = false;
  } else if (!scan.word("winner")) {
    return std::nullopt;
  }
  if (scan.blanks() == 0) return std::nullopt;
  const size_t before_of = scan.pos;
  // "of" is optional: when it is missing or not followed by blanks, the scan returns to read
  // "bout" from the same place.
  if (!(scan.word("of") && scan.blanks() > 0)) scan.pos = before_of;
  if (!scan.word("bout") || scan.blanks() == 0) return std::nullopt;
  const std::optional<long long> bout = read_digits(scan.digits());
  scan.blanks();
  if (!bout || *bout == 0 || !scan.at_end()) return std::nullopt;
  return winner ? *bout : -*bout;
}

void _compact_public_route(Json& out, const Json& match, std::string_view side) {
  const std::string bout_key = std::string(side) + "ToBout";
  const std::string label_key = std::string(side) + "ToLabel";
  const long long bout = route_bout_number(json_member(match, bout_key));
  // A positive bout field wins, and no label is read.
  if (bout > 0) {
    out[bout_key] = bout;
    return;
  }
  // Only a scalar label is read: the text of an array or object would carry private data out.
  const std::string label = trim(json_value_text(_public_scalar(json_member(match, label_key), SIZE_MAX)));
  if (label.empty()) return;
  const std::string lower = ascii_lower(label);
  std::string public_label;
  // A bout number inside a label replaces the label entirely; when it reads as 0, nothing at all
  // is written for this side.
  if (const std::optional<long long> number = find_bout_number(lower)) {
    if (*number > 0) out[bout_key] = *number;
    return;
  } else if (lower.find("champion") != std::string::npos) {
    public_label = "Champion";
  } else if (lower.find("2nd") != std::string::npos || contains_joined(lower, "runner", "up", 0, true)) {
    public_label = "2nd Place";
  } else if (lower.find("eliminated") != std::string::npos || contains_joined(lower, "second", "loss", 1, false) ||
             lower.find("out_after") != std::string::npos) {
    public_label = "Eliminated after second loss";
  } else if (contains_joined(lower, "not", "needed", 1, false)) {
    public_label = "Not needed";
  } else {
    // Other labels keep their wording, minus a leading "<side> advances to" or "<side> goes to",
    // cut to MAX_PUBLIC_TEXT code points.
    public_label = cut_text(strip_route_lead(label, side));
  }
  if (!public_label.empty()) out[label_key] = public_label;
}

void _project_public_match_side(Json& out, const Json& match, std::string_view side,
                                const std::unordered_set<std::string>& known_ids) {
  const std::string s(side);
  const Json* side_object = &json_member(match, s);
  // Side data comes from the red or green object, else from wrestler1 or wrestler2. Without either
  // object, the flat fields such as redId or greenName are read.
  if (!side_object->is_object()) side_object = &json_member(match, side == "red" ? "wrestler1" : "wrestler2");
  if (!side_object->is_object()) side_object = nullptr;

  const auto from_side = [&](const char* key, const char* fallback) -> const Json& {
    static const Json null_value;
    if (side_object == nullptr) return null_value;
    const Json& value = json_member(*side_object, key);
    return value.is_null() && fallback != nullptr ? json_member(*side_object, fallback) : value;
  };
  const auto pick = [&](const Json& from_object, const char* flat_field) {
    // For side "red" and suffix "Name", the flat field is "redName"; it is consulted only when the
    // side object gave null.
    return _public_scalar(from_object.is_null() ? json_member(match, s + flat_field) : from_object);
  };
  const Json id = pick(from_side("id", "wrestlerId"), "Id");
  const Json name = pick(from_side("name", "displayName"), "Name");
  const Json team = pick(from_side("team", nullptr), "Team");
  const Json seed = pick(from_side("seed", nullptr), "Seed");

  const std::string id_text = kvt_text_form(id);
  if (!id.is_null() && !id_text.empty()) out[s + "Id"] = id;

  const bool id_empty = json_is_empty_like(id);
  // For example, a red side whose id "w9" is not in the roster carries redName, redTeam and
  // redSeed; a rostered id carries only redId.
  if (id_empty || known_ids.count(id_text) == 0) {
    // Not a rostered wrestler: the bout must carry what a display shows.
    const std::string name_text = kvt_text_form(name);
    const std::string lower_name = ascii_lower(name_text);
    // The placeholder names for an unfilled slot and a bye are not published.
    if (!name_text.empty() && lower_name != "waiting for prior bout" && lower_name != "bye") out[s + "Name"] = name;
    if (!kvt_text_form(team).empty()) out[s + "Team"] = team;
    if (!kvt_text_form(seed).empty()) out[s + "Seed"] = seed;
  }
  // Only a side without a wrestler describes its origin. The feed comes from the Feed field, else
  // is parsed from the Source text; only when neither parses is the Source scalar itself
  // published.
  if (id_empty) {
    const Json& resolved = json_member(match, s + "Resolved");
    if (resolved.is_boolean() && resolved.get<bool>()) out[s + "Resolved"] = true;
    const Json& source = json_member(match, s + "Source");
    std::optional<long long> feed = _compact_public_feed(json_member(match, s + "Feed"));
    if (!feed) feed = _compact_public_feed(source);
    if (feed) {
      out[s + "Feed"] = *feed;
    } else {
      Json source_scalar = _public_scalar(source);
      if (!kvt_text_form(source_scalar).empty()) out[s + "Source"] = std::move(source_scalar);
    }
  }
}

Json _project_public_match(const Json& match, const std::unordered_set<std::string>& known_ids) {
  Json out = Json::object();
  if (!match.is_object()) return out;
  _copy_public_scalars(out, match, MATCH_KEYS, OMIT_EMPTY);
  if (json_is_empty_like(json_member(out, "id")) && !json_member(match, "matchId").is_null()) {
    out["id"] = _public_scalar(match["matchId"]);
  }
  const Json status = _public_scalar(json_member(match, "status"));
  const std::string status_text = kvt_text_form(status);
  // A status reading "pending", in any letter case, is left out.
  if (!status.is_null() && !status_text.empty() && ascii_lower(status_text) != "pending") out["status"] = status;

  _copy_public_scalars(out, match, MATCH_RESULT_KEYS, OMIT_EMPTY);
  _compact_public_route(out, match, "winner");
  _compact_public_route(out, match, "loser");
  // Scores of 0 are dropped along with empty ones.
  _copy_public_scalars(out, match, MATCH_SCORE_KEYS, OMIT_EMPTY_ZERO);
  _copy_public_scalars(out, match, MATCH_PAPER_KEYS, OMIT_EMPTY);
  _copy_public_scalars(out, match, MATCH_FLAG_KEYS, OMIT_EMPTY_FALSE);
  _project_public_match_side(out, match, "red", known_ids);
  _project_public_match_side(out, match, "green", known_ids);
  // A side with a wrestler id needs no description of where its wrestler comes from.
  for (const std::string side : {"red", "green"}) {
    if (!has_non_empty_id(out, (side + "Id").c_str())) continue;
    out.erase(side + "Source");
    out.erase(side + "Feed");
    out.erase(side + "Resolved");
  }
  return out;
}

Json _project_public_bracket(const Json& bracket, const std::unordered_set<std::string>& known_ids) {
  Json out = Json::object();
  if (!bracket.is_object()) return out;
  _copy_public_scalars(out, bracket, BRACKET_KEYS, OMIT_EMPTY);
  Json wrestler_ids = _public_wrestler_ids(bracket);
  const long long id_count = static_cast<long long>(wrestler_ids.size());
  out["wrestlerIds"] = std::move(wrestler_ids);

  long long entrant_count = id_count;
  const Json& declared = json_member(bracket, "entrantCount");
  if (declared.is_null()) {
    const Json& wrestlers = json_member(bracket, "wrestlers");
    // For example, with no entrantCount and eight wrestler objects of which two share an id,
    // wrestlerIds holds 7 ids and entrantCount is 8.
    if (wrestlers.is_array() && !wrestlers.empty()) entrant_count = static_cast<long long>(wrestlers.size());
  } else {
    entrant_count = json_read_integer(declared).value_or(id_count);
  }
  // A negative declared count is left out.
  if (entrant_count >= 0) out["entrantCount"] = entrant_count;

  Json matches = Json::array();
  const Json& source_matches = json_member(bracket, "matches");
  if (source_matches.is_array()) {
    size_t read = 0;
    for (const Json& match : source_matches) {
      if (read++ == MAX_PUBLIC_MATCHES_PER_BRACKET) break;
      if (!match.is_object()) continue;
      Json projected = _project_public_match(match, known_ids);
      // Matches whose projection has no id are dropped; the cap still counts them as read.
      if (!has_non_empty_id(projected, "id")) continue;
      matches.push_back(std::move(projected));
    }
  }
  out["matches"] = std::move(matches);

  const Json& meta = json_member(bracket, "doubleElimMeta");
  if (meta.is_object()) {
    Json public_meta = Json::object();
    _copy_public_scalars(public_meta, meta, DOUBLE_ELIM_META_KEYS, OMIT_EMPTY_FALSE);
    // The meta object appears only when at least one of its keys survived.
    if (!public_meta.empty()) out["doubleElimMeta"] = std::move(public_meta);
  }
  return out;
}

std::vector<int> kvt_configured_public_mat_ids(const Json& document) {
  std::vector<int> ids;
  const long long count = json_read_integer(json_member(document, "matCount")).value_or(0);
  // A positive matCount wins: 4 gives [1, 2, 3, 4], and counts above MAX_SUPPORTED_MATS stop
  // there.
  if (count > 0) {
    const int last = count > MAX_SUPPORTED_MATS ? MAX_SUPPORTED_MATS : static_cast<int>(count);
    for (int mat = 1; mat <= last; ++mat) ids.push_back(mat);
    return ids;
  }
  const Json& mats = json_member(document, "mats");
  if (!mats.is_array()) return ids;
  bool taken[MAX_SUPPORTED_MATS + 1] = {};
  size_t read = 0;
  for (const Json& row : mats) {
    if (read++ == static_cast<size_t>(MAX_PUBLIC_MATS)) break;
    if (!row.is_object()) continue;
    const long long id = json_read_integer(json_member(row, "id")).value_or(0);
    // Otherwise the ids come from the first rows in row order, each once; ids outside 1 to
    // MAX_SUPPORTED_MATS are skipped.
    if (id < 1 || id > MAX_SUPPORTED_MATS || taken[id]) continue;
    taken[id] = true;
    ids.push_back(static_cast<int>(id));
  }
  return ids;
}

Json project_public_tournament_state(const Json& document_value) {
  static const Json empty_document = Json::object();
  // A document that is not an object projects as an empty one.
  const Json& document = document_value.is_object() ? document_value : empty_document;

  Json out = Json::object();
  out["publicStateVersion"] = PUBLIC_STATE_VERSION;
  out["appRevision"] = REVISION;
  out["productVersion"] = PRODUCT_VERSION;
  // A structured generatedAt counts as absent: its text would carry private data out.
  const Json generated_at = _public_scalar(json_member(document, "generatedAt"));
  // An empty-like or structured value falls back to the current UTC time; either text is then cut
  // to MAX_PUBLIC_TEXT code points.
  out["generatedAt"] = cut_text(json_is_empty_like(generated_at) ? utc_now_text() : json_value_text(generated_at));
  _copy_public_scalars(out, document, EVENT_KEYS);

  const std::vector<int> mat_ids = kvt_configured_public_mat_ids(document);
  // matCount counts the mats published, not the document's own matCount.
  out["matCount"] = mat_ids.size();

  Json roster = Json::array();
  // known_ids must be complete before the brackets are projected, since every match side consults
  // it.
  std::unordered_set<std::string> known_ids;
  const Json& source_roster = json_member(document, "roster");
  if (source_roster.is_array()) {
    size_t read = 0;
    for (const Json& item : source_roster) {
      if (read++ == MAX_PUBLIC_ROSTER) break;
      if (!item.is_object()) continue;
      Json wrestler = _project_public_wrestler(item);
      if (wrestler.empty()) continue;
      const Json& id = json_member(wrestler, "id");
      if (!id.is_null()) {
        std::string id_text = kvt_text_form(id);
        if (!id_text.empty()) known_ids.insert(std::move(id_text));
      }
      roster.push_back(std::move(wrestler));
    }
  }
  out["roster"] = std::move(roster);

  Json brackets = Json::object();
  const Json& source_brackets = json_member(document, "brackets");
  if (source_brackets.is_object()) {
    size_t read = 0;
    for (auto it = source_brackets.cbegin(); it != source_brackets.cend(); ++it) {
      if (read++ == MAX_PUBLIC_BRACKETS) break;
      if (!it.value().is_object()) continue;
      // Bracket keys are cut like other public text.
      brackets[cut_text(it.key())] = _project_public_bracket(it.value(), known_ids);
    }
  }
  out["brackets"] = std::move(brackets);

  Json mats = Json::array();
  const Json& source_mats = json_member(document, "mats");
  // One mat is published per configured id, each looked up by id among the document's rows.
  for (int mat : mat_ids) mats.push_back(project_public_mat(mat, find_public_mat_row(source_mats, mat)));
  out["mats"] = std::move(mats);
  return out;
}

Json kvt_public_mat_state(const Json& mat_state) {
  Json out = mat_state.is_object() ? mat_state : Json::object();
  const auto status = out.find("status");
  // "result_pending", in any letter case and with blanks around it, is published as live.
  if (status != out.end() && status->is_string() &&
      ascii_lower(trim_view(status->get_ref<const std::string&>())) == "result_pending") {
    *status = "live";
  }
  const auto result = out.find("result");
  // A nested result is scrubbed by the same rule as a standalone result.
  if (result != out.end() && result->is_object()) *result = kvt_public_match_result(*result);
  for (const char* key : MAT_STATE_PRIVATE_KEYS) out.erase(key);
  return out;
}

Json kvt_public_match_result(const Json& result) {
  // A value that is not an object yields an empty object.
  Json out = result.is_object() ? result : Json::object();
  for (const char* key : RESULT_PRIVATE_KEYS) out.erase(key);
  return out;
}

}  // namespace kvt
