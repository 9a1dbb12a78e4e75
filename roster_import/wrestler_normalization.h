// Conversion of one roster row or one weigh-in transfer entry into the wrestler
// record that the director console adds to its roster.
//
// Pure functions, thread-safe. The normalisers never fail: unreadable input gives
// the empty text, null, "0-0" or the fallback division. A spreadsheet row that cannot
// give a record gives none (the caller counts it). A transfer entry fails only when
// its `revision` is neither a number nor a text holding a whole number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "roster_import/header_recognition.h"
#include "roster_import/sheet_rows.h"
#include "util/json.h"

namespace kvt {

// Calendar date on the server's local clock (birth dates after it are refused).
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const CivilDate&) const = default;
};
CivilDate local_today();

// Table normalisers; each takes the value as text.
std::string _normalize_skill_level(std::string_view text);        // "Novice", ... or ""
std::string _fix_record(std::string_view text);                   // "W-L" or "0-0"
std::string _normalize_import_division(std::string_view text);    // "10U", "HS", ... or ""
std::string _guess_division_from_age(std::string_view text);      // "6U" .. "16U" or ""
std::string _guess_division(std::optional<double> weight_pounds); // "6U" .. "JR"; "8U" for none

// YYYY-MM-DD, or "" for anything but a real date from 1900 up to `today`.
std::string _normalize_birth_date(std::string_view text, const CivilDate& today);
std::string _normalize_birth_date(std::string_view text);

// "KVA-XXXX-XXXX-XXXX" upper-cased over the 31-character code alphabet, or "".
std::string _normalize_korvane_athlete_id(std::string_view text);

// Rating rounded to two places, or null.
Json _normalize_quillon_rating(std::string_view text);
Json _default_import_quillon_rating(std::string_view text);

// Positive weight class in pounds, "HWT", or null.
Json _normalize_assigned_weight_class(std::string_view text);

// Weight of a header file's weight column: units "lbs", "lb", "pounds" removed,
// then a finite decimal number; no value otherwise.
std::optional<double> read_header_weight(std::string_view text);

// A spreadsheet row (cleaned cells) as a wrestler record, with the header map when
// the file has a header row (nullptr: column order). No value for an invalid row.
std::optional<Json> _row_to_wrestler(const CellRow& row, const HeaderMap* header_map);

// Values of the transfer as a whole, copied into every mapped entry.
struct TransferEnvelope {
  std::string source_app = "KVOstrel";
  std::string source_version;
  std::string schema_version;
  std::string event_id;
  long long event_revision = 0;
  std::string transfer_id;
  std::string rules_version;
  std::string rules_hash;
  std::string exported_at;
};

// A whole number read from a JSON value: `fallback` when not given, a number
// truncated, a text holding a whole number; anything else fails with a message.
struct WholeNumber {
  long long value = 0;
  std::string error;  // empty on success
};
WholeNumber read_whole_number(const Json* value, long long fallback);

struct MappedEntry {
  Json record;
  std::string error;  // empty on success
};

// One transfer entry object as a transfer wrestler record.
MappedEntry mapped_wrestler(const Json& entry, const TransferEnvelope& envelope);

}  // namespace kvt
