/*
 * Turns the bytes of a tournament transfer into the import reply. parse_json_text rejects a
 * byte-order mark and deep nesting, read_transfer_envelope gathers the envelope with fallbacks
 * into the nested event object, and read_tournament_transfer walks the wrestlers array. Each entry
 * object is mapped by mapped_wrestler first; the checks then run in a fixed order (missing id when
 * strict, withdrawal, eligibility, required fields), so each mapped entry lands in exactly one of
 * wrestlers, withdrawals or skipped rows, and the first failing check gives its reason.
 */
#include "roster_import/transfer_import.h"

#include <algorithm>

#include "roster_import/limits.h"
#include "roster_import/value_text.h"
#include "util/text.h"

namespace kvt {

namespace {

constexpr std::string_view MISSING_ENTRY_ID = "Missing stable entryId.";

// The first given value among (object, key) pairs, or nullptr.
const Json* first_given_of(std::initializer_list<std::pair<const Json*, std::string_view>> candidates) {
  for (const auto& [object, key] : candidates) {
    if (object == nullptr) continue;
    const Json* value = member(*object, key);
    if (is_given(value)) return value;
  }
  return nullptr;
}

std::string text_or_empty(const Json* value) { return value == nullptr ? std::string() : value_text(*value); }

// Only a JSON true counts; the string "true" or the number 1 does not.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// entryId and name are written only when given: a non-object row gets an empty entryId and no
// name, a strict row without an id gets a name but no entryId.
Json skipped_entry(std::size_t row, const std::string* entry_id, const std::string* name, std::string_view reason) {
  Json skipped = Json::object();
  skipped["row"] = row;
  if (entry_id != nullptr) skipped["entryId"] = *entry_id;
  if (name != nullptr) skipped["name"] = *name;
  skipped["reason"] = reason;
  return skipped;
}

}  // namespace

ParsedJson parse_json_text(std::string_view text) {
  ParsedJson parsed;
  // A byte-order mark is rejected with its own message rather than left to the parser.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    parsed.error = "The JSON text starts with a UTF-8 byte-order mark; save it as UTF-8 without one.";
    return parsed;
  }
  bool too_deep = false;
  // Once an object or array opens deeper than MAX_TRANSFER_JSON_DEPTH the flag stays set and every
  // later callback returns false, so the parser discards those values; the result is rejected
  // below.
  const Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if (depth > MAX_TRANSFER_JSON_DEPTH &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      too_deep = true;
    }
    return !too_deep;
  };
  try {
    parsed.value = Json::parse(text.begin(), text.end(), limit_depth);
  } catch (const Json::exception& error) {
    parsed.error = error.what();
    return parsed;
  }
  // Discarded values raise no error themselves, so the depth flag is checked after parsing.
  if (too_deep) {
    parsed.error = "The JSON text is nested more than " + std::to_string(MAX_TRANSFER_JSON_DEPTH) + " levels deep.";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

EnvelopeOutcome read_transfer_envelope(const Json& transfer) {
  EnvelopeOutcome outcome;
  TransferEnvelope& envelope = outcome.envelope;
  const Json* event = member(transfer, "event");
  // An event that is not an object is treated as absent, so no fallback reads from it.
  if (event != nullptr && !event->is_object()) event = nullptr;

  envelope.source_app = member_text(transfer, "sourceApp");
  // A missing or empty sourceApp takes a fixed app name that is_strict_transfer recognises, so
  // such a transfer is always strict.
  if (envelope.source_app.empty()) envelope.source_app = "KVOstrel";
  envelope.source_version = member_text(transfer, "sourceVersion");
  envelope.schema_version = member_text(transfer, "schemaVersion");
  envelope.event_id = std::string(
      trim_space(text_or_empty(first_given_of({{&transfer, "eventId"}, {event, "eventId"}, {event, "id"}}))));
  envelope.transfer_id = member_trimmed_text(transfer, "transferId");
  // Top-level eventRevision wins over event.revision, default 0; a non-whole value fails the
  // envelope, and negatives are clamped, e.g. -3 becomes 0.
  const WholeNumber revision = read_whole_number(first_given_of({{&transfer, "eventRevision"}, {event, "revision"}}), 0);
  if (!revision.error.empty()) {
    outcome.error = "Transfer eventRevision is not a whole number: " + revision.error;
    return outcome;
  }
  envelope.event_revision = std::max(0LL, revision.value);
  envelope.rules_version = text_or_empty(first_given_of({{&transfer, "rulesVersion"}, {event, "rulesVersion"}}));
  envelope.rules_hash = text_or_empty(first_given_of({{&transfer, "rulesHash"}, {event, "rulesHash"}}));
  envelope.exported_at = member_text(transfer, "exportedAt");
  return outcome;
}

Json transfer_meta_json(const TransferEnvelope& envelope) {
  Json meta = Json::object();
  meta["sourceApp"] = envelope.source_app;
  meta["sourceVersion"] = envelope.source_version;
  meta["schemaVersion"] = envelope.schema_version;
  meta["eventId"] = envelope.event_id;
  meta["transferId"] = envelope.transfer_id;
  meta["eventRevision"] = envelope.event_revision;
  meta["rulesVersion"] = envelope.rules_version;
  meta["rulesHash"] = envelope.rules_hash;
  meta["exportedAt"] = envelope.exported_at;
  return meta;
}

bool is_strict_transfer(const Json& transfer, const TransferEnvelope& envelope) {
  // Any one of four signs makes a transfer strict; exportType and sourceApp are compared ignoring
  // case and surrounding spaces.
  return ascii_lower(trim_space(member_text(transfer, "exportType"))) == "tournament_transfer" ||
         ascii_lower(trim_space(envelope.source_app)) == "kvostrel" || !envelope.event_id.empty() ||
         !envelope.transfer_id.empty();
}

bool is_withdrawn_entry(const Json& entry) {
  // Either boolean flag set to true, or one of three status words in any case, counts as
  // withdrawn.
  if (is_true(member(entry, "withdrawn")) || is_true(member(entry, "bowedOut"))) return true;
  const std::string status = ascii_lower(trim_space(member_text(entry, "status")));
  return status == "scratched" || status == "withdrawn" || status == "bowed-out";
}

// All four checks run and every failure is listed; e.g. an entry with only madeWeight true and
// weighInStatus "LOCKED" yields "not import eligible, not approved".
std::string ineligibility_reasons(const Json& entry) {
  std::string reasons;
  const auto add = [&reasons](std::string_view reason) {
    if (!reasons.empty()) reasons += ", ";
    reasons += reason;
  };
  if (!is_true(member(entry, "importEligible"))) add("not import eligible");
  if (!is_true(member(entry, "approvedForTournament"))) add("not approved");
  if (!is_true(member(entry, "madeWeight"))) add("did not make weight");
  // weighInStatus is lowercased but not trimmed, so " locked" counts as not locked.
  if (ascii_lower(member_text(entry, "weighInStatus")) != "locked") add("weigh-in not locked");
  return reasons;
}

ImportOutcome read_tournament_transfer(std::string_view bytes) {
  ParsedJson parsed = parse_json_text(bytes);
  if (!parsed.ok) return ImportOutcome::failure(parsed.error);
  const Json& transfer = parsed.value;
  if (!transfer.is_object()) return ImportOutcome::failure("Tournament transfer must be a JSON object.");

  EnvelopeOutcome envelope = read_transfer_envelope(transfer);
  if (!envelope.error.empty()) return ImportOutcome::failure(envelope.error);
  const bool strict = is_strict_transfer(transfer, envelope.envelope);

  Json wrestlers = Json::array();
  Json withdrawals = Json::array();
  Json skipped = Json::array();
  const Json* entries = member(transfer, "wrestlers");
  if (entries != nullptr && entries->is_array()) {
    std::size_t row = 0;
    for (const Json& entry : *entries) {
      // row counts from 1 and also counts non-object entries, so it matches the entry's position
      // in the array.
      ++row;
      if (!entry.is_object()) {
        const std::string no_id;
        skipped.push_back(skipped_entry(row, &no_id, nullptr, "Entry is not a JSON object."));
        continue;
      }
      const bool withdrawn = is_withdrawn_entry(entry);
      MappedEntry mapped = mapped_wrestler(entry, envelope.envelope);
      // A mapping error fails the whole transfer, not just this row.
      if (!mapped.error.empty()) return ImportOutcome::failure(mapped.error);
      Json& record = mapped.record;
      const std::string entry_id = record["sourceEntryId"].get<std::string>();
      const std::string name = record["name"].get<std::string>();
      if (strict && entry_id.empty()) {
        skipped.push_back(skipped_entry(row, nullptr, &name, MISSING_ENTRY_ID));
        continue;
      }
      // Withdrawal is decided before eligibility, so a withdrawn entry is reported even when
      // ineligible; only a strict id-less entry is skipped first.
      if (withdrawn) {
        record["sourceStatus"] = "withdrawn";
        withdrawals.push_back(std::move(record));
        continue;
      }
      if (std::string reasons = ineligibility_reasons(entry); !reasons.empty()) {
        skipped.push_back(skipped_entry(row, &entry_id, &name, reasons));
        continue;
      }
      // This runs after eligibility, so an ineligible entry reports only its eligibility reasons;
      // a weight of 0 or below counts as unusable.
      if (name.empty() || record["weight"].get<double>() <= 0 || record["division"].get<std::string>().empty()) {
        skipped.push_back(skipped_entry(row, &entry_id, &name, "Missing name, division, or usable weight."));
        continue;
      }
      wrestlers.push_back(std::move(record));
    }
  }

  const Json* event = member(transfer, "event");
  Json reply = Json::object();
  reply["wrestlers"] = std::move(wrestlers);
  reply["withdrawals"] = std::move(withdrawals);
  // invalidRows takes the count before skipped is moved into skippedRows.
  reply["invalidRows"] = skipped.size();
  reply["skippedRows"] = std::move(skipped);
  reply["headerSkipped"] = false;
  reply["jsonImport"] = true;
  // The event object is copied as given, or an empty object when it is absent or not an object.
  reply["event"] = event != nullptr && event->is_object() ? *event : Json::object();
  reply["transferMeta"] = transfer_meta_json(envelope.envelope);
  return ImportOutcome::success(std::move(reply));
}

}  // namespace kvt
