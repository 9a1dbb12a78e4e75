// The journal pair: a latest and a previous JSON file, written with rotation.
// The live mat journal and the result delivery journal both keep their state
// this way; nothing here knows what the object holds.
//
// Writing copies the current latest file to the previous one (only when it
// parses as a JSON object, so a damaged latest file never replaces a good
// previous one), then replaces the latest file. Each file is replaced whole
// through `safe_write_bytes`, so a crash or power loss at any moment leaves each
// file with its old or its new complete content, and reading back finds the new
// object, or else the old one.
//
// Encoding: JSON with two-space indentation, keys sorted, non-ASCII characters
// written as themselves, UTF-8 (docs/live-mat-journal.md).
//
// Free functions over paths; they keep no state. Callers serialise the writers
// of one pair (the Registry's journal write locks); a reader may run at any time.
#pragma once

#include <filesystem>
#include <string>

#include "util/json.h"

namespace kvt {

// The encoded bytes of a journal object.
std::string json_journal_text(const Json& object);

// `json_journal_text` of a value that stands `depth` levels deep inside a
// journal object (each line after the first indented by 2 x depth more blanks),
// so that writers can keep the text of unchanged parts and join them.
std::string json_journal_text_at_depth(const Json& value, int depth);

// The first of `latest`, `previous` whose UTF-8 text parses as a JSON object;
// null when neither does. A missing, unreadable or damaged file, or one that
// holds something other than an object, moves on to the next. Never throws.
Json _read_json_journal(const std::filesystem::path& latest, const std::filesystem::path& previous);

// Rotates the latest file into the previous one (failures ignored) and writes
// `object` as the new latest file. Throws std::system_error when the latest file
// cannot be written; the files then hold what they held before.
//
// `last_written`, when given, holds the bytes this writer last put into
// `latest` ("" when unknown) and receives the new bytes on success: a latest
// file that still holds exactly those bytes is known to be a whole object and is
// rotated without parsing it again. Anything else is parsed first, as without it.
void _rotate_and_write_json(const std::filesystem::path& latest, const std::filesystem::path& previous,
                            const Json& object, std::string* last_written = nullptr);

// The same with the object already encoded by the rules above.
void _rotate_and_write_text(const std::filesystem::path& latest, const std::filesystem::path& previous,
                            std::string encoded, std::string* last_written = nullptr);

}  // namespace kvt
