// The live mat journal: every change of the mat store is written to a small
// journal pair in the data folder, so that a restart in the middle of an event
// does not lose which bout is on which mat, how far its clock ran and which
// result waits for commitment. At start-up the rows that the saved document
// still supports come back with their clocks stopped. docs/live-mat-journal.md
// describes the file.
//
// Lock order: `_runtime_write_lock`, then `_lock`. The journal object is taken
// under both; the file is written with only `_runtime_write_lock` held, which
// keeps writers in revision order (a later revision is never overwritten by an
// earlier one) while no Registry user waits for the disk. `_runtime_journal_mutex`
// guards the group-commit state only and is never held while another lock is taken.
#include <map>

#include "core/console.h"
#include "registry/json_journal.h"
#include "registry/mat_identity.h"
#include "registry/mat_row_rules.h"
#include "registry/registry.h"
#include "storage/tournament_document.h"
#include "util/json_text.h"
#include "util/local_time.h"
#include "util/text.h"

namespace kvt {

namespace {

inline constexpr long long LIVE_MAT_JOURNAL_SCHEMA_VERSION = 1;

// The journal file, laid out exactly as json_journal_text lays out the object
// {mats, revision, schemaVersion, tournamentId, updatedAt}; `mats` maps the mat
// number as text, in sorted order, to the row's text at depth 2.
std::string live_mat_journal_text(const std::map<std::string, const std::string*>& mats, long long revision,
                                  const std::string& event, const std::string& updated_at) {
  std::size_t size = 256;
  for (const auto& [key, text] : mats) size += key.size() + text->size() + 12;
  std::string out;
  out.reserve(size);
  out += "{\n  \"mats\": ";
  if (mats.empty()) {
    out += "{}";
  } else {
    out += "{";
    const char* separator = "\n    ";
    for (const auto& [key, text] : mats) {
      out += separator;
      out += '"';
      out += key;
      out += "\": ";
      out += *text;
      separator = ",\n    ";
    }
    out += "\n  }";
  }
  out += ",\n  \"revision\": ";
  out += std::to_string(revision);
  out += ",\n  \"schemaVersion\": ";
  out += std::to_string(LIVE_MAT_JOURNAL_SCHEMA_VERSION);
  out += ",\n  \"tournamentId\": ";
  out += json_journal_text(Json(event));
  out += ",\n  \"updatedAt\": ";
  out += json_journal_text(Json(updated_at));
  out += "\n}";
  return out;
}

}  // namespace

bool Registry::_persist_live_mat_journal() { return _write_live_mat_journal(std::nullopt); }

bool Registry::_write_live_mat_journal(std::optional<long long> store) {
  if (!_persist_runtime) return false;
  // Group commit. While a write is on its way to the disk, a store made after
  // it took its rows waits here, off every lock, until a later write lands
  // (which takes the rows of every waiting store at once) or until no write is
  // running. A store is thus on disk before its caller answers, and a slow disk
  // serves all mats with a few rewrites instead of one rewrite per store.
  if (store) {
    std::unique_lock<std::mutex> wait(_runtime_journal_mutex);
    _runtime_journal_landed.wait(
        wait, [&] { return _runtime_written_store_count >= *store || !_runtime_journal_writing; });
    if (_runtime_written_store_count >= *store) return true;
  }
  std::lock_guard<std::recursive_mutex> write_turn(_runtime_write_lock);
  {
    std::lock_guard<std::mutex> state(_runtime_journal_mutex);
    if (store && _runtime_written_store_count >= *store) return true;
    _runtime_journal_writing = true;
  }
  long long covered = -1;  // the stores this write holds, once it has landed
  struct Landing {
    Registry& registry;
    const long long& covered;
    ~Landing() {
      {
        std::lock_guard<std::mutex> state(registry._runtime_journal_mutex);
        registry._runtime_journal_writing = false;
        registry._runtime_written_store_count = std::max(registry._runtime_written_store_count, covered);
      }
      registry._runtime_journal_landed.notify_all();
    }
  } landing{*this, covered};

  std::vector<std::pair<long long, MatRow>> rows;
  long long revision = 0;
  long long taken = 0;
  std::string event;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    event = _runtime_event_id_locked();
    // Rows stored while no document is loaded belong to no event and are never journalled.
    if (event.empty()) return false;
    revision = ++_runtime_revision;
    taken = _runtime_store_count;
    rows.assign(_mat.begin(), _mat.end());
  }
  // Stored rows are immutable, so each row's text is kept until the row is
  // replaced: a rewrite encodes only the rows that changed since the last one.
  std::map<std::string, const std::string*> mats;
  std::map<long long, std::pair<MatRow, std::string>> texts;
  for (const auto& [mat, row] : rows) {
    if (!row || !row->is_object()) continue;
    auto& entry = texts[mat];
    if (auto kept = _runtime_row_texts.find(mat); kept != _runtime_row_texts.end() && kept->second.first == row) {
      entry = std::move(kept->second);
    } else {
      entry = {row, json_journal_text_at_depth(*row, 2)};
    }
    mats[std::to_string(mat)] = &entry.second;
  }
  std::string encoded = live_mat_journal_text(mats, revision, event, local_timestamp());
  _runtime_row_texts = std::move(texts);
  try {
    _rotate_and_write_text(_runtime_file, _runtime_previous_file, std::move(encoded), &_runtime_journal_bytes);
  } catch (const std::exception& error) {
    // The rows in memory stay as they are; the next store tries again.
    _console_print(std::string("  [!] Live mat journal write failed: ") + error.what());
    return false;
  }
  covered = taken;
  return true;
}

bool Registry::_restore_live_mat_journal_for_saved_state(const Json& saved) {
  if (!_persist_runtime) return false;
  const std::string event = kvt_tournament_id(saved);
  if (event.empty()) return false;
  const Json journal = _read_json_journal(_runtime_file, _runtime_previous_file);
  if (!journal.is_object()) return false;
  const Json& schema = json_member(journal, "schemaVersion");
  if (!schema.is_number() || schema != Json(LIVE_MAT_JOURNAL_SCHEMA_VERSION)) return false;
  if (!same_event_id(kvt_tournament_id(journal), event)) return false;
  const Json& mats = json_member(journal, "mats");
  if (!mats.is_object()) return false;

  std::vector<std::pair<long long, Json>> restored;
  for (const auto& [key, row] : mats.items()) {
    const std::optional<long long> mat = parse_decimal_integer(key);
    if (!mat || *mat < 1 || !row.is_object()) continue;
    const std::string match_id = kvt_match_id_from_mat_state(row);
    const std::string status = mat_row_status(row);
    if (status == "idle" && match_id.empty()) {
      restored.emplace_back(*mat, idle_mat_row(*mat));
      continue;
    }
    if (status != "assigned" && status != "live" && status != "result_pending" && status != "complete") continue;
    // The saved document must still place the bout on this mat under this status.
    if (!kvt_saved_mat_accepts_match(saved, Json(*mat), Json(match_id), status)) continue;
    if (status == "result_pending") {
      // A frozen row is only worth restoring together with the result it waits for.
      const std::string pending_id = kvt_text_form(json_member(row, "pendingResultId"));
      if (pending_id.empty()) continue;
      std::lock_guard<std::recursive_mutex> hold(_lock);
      auto entry = _pending_results.find(pending_id);
      if (entry == _pending_results.end() || !entry->is_object()) continue;
      if (kvt_text_form(json_member(*entry, "matchId")) != match_id) continue;
      if (json_read_integer(json_member(*entry, "mat")).value_or(0) != *mat) continue;
    }
    const Json* bout = kvt_find_saved_match(saved, Json(match_id));
    if ((status == "assigned" || status == "live") && bout != nullptr && saved_bout_finished(*bout)) continue;
    // A person restarts the clock on the scoring page; the server never does.
    Json frozen = kvt_freeze_recovered_mat_state(row);
    if (bout != nullptr) frozen = kvt_normalize_mat_state_identity(frozen, *bout);
    restored.emplace_back(*mat, std::move(frozen));
  }

  std::lock_guard<std::recursive_mutex> hold(_lock);
  const long long journal_revision = json_read_integer(json_member(journal, "revision")).value_or(0);
  _runtime_revision = std::max(_runtime_revision, journal_revision);
  _mat.clear();
  ++_runtime_store_count;
  for (auto& [mat, row] : restored) {
    row["tournamentId"] = event;
    _store_mat_row_locked(mat, std::move(row));
  }
  return !restored.empty();
}

}  // namespace kvt
