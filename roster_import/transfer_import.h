// Reading a tournament transfer written by the weigh-in and registration app.
//
// A transfer is a UTF-8 JSON object with an envelope (app, event, transfer id,
// revision, rules) and a `wrestlers` array of entries with their weigh-in status.
// Eligible entries become wrestler records, withdrawn entries are reported apart,
// and every other entry is listed with the reasons it was skipped, so the director
// sees exactly what was left out. A transfer is strict when it names itself a
// tournament transfer, comes from the weigh-in app, or carries an event or transfer
// id: then every entry needs a stable entry id. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "roster_import/import_outcome.h"
#include "roster_import/wrestler_normalization.h"
#include "util/json.h"

namespace kvt {

// Parses UTF-8 JSON text strictly: no leading byte-order mark, nesting at most
// MAX_TRANSFER_JSON_DEPTH. On failure `error` holds the parser's message.
struct ParsedJson {
  bool ok = false;
  Json value;
  std::string error;
};
ParsedJson parse_json_text(std::string_view text);

// The nine transferMeta values of a transfer object; fails on an unreadable
// event revision.
struct EnvelopeOutcome {
  TransferEnvelope envelope;
  std::string error;  // empty on success
};
EnvelopeOutcome read_transfer_envelope(const Json& transfer);

// The transferMeta object of the reply.
Json transfer_meta_json(const TransferEnvelope& envelope);

// Whether entries need a stable entry id.
bool is_strict_transfer(const Json& transfer, const TransferEnvelope& envelope);

// Whether an entry is withdrawn (withdrawn or bowedOut true, or a withdrawn status).
bool is_withdrawn_entry(const Json& entry);

// The reasons an entry is not eligible, joined by ", "; "" when it is eligible.
std::string ineligibility_reasons(const Json& entry);

// Reads a transfer file into the transfer reply (wrestlers, withdrawals,
// invalidRows, skippedRows, headerSkipped, jsonImport, event, transferMeta).
ImportOutcome read_tournament_transfer(std::string_view bytes);

}  // namespace kvt
