// The weigh-in hand-off folder: the pending transfer the weigh-in app offers and the
// receipts the server writes back.
//
// The transfers folder is KORVANE_TRANSFER_DIR when set (a leading "~" expanded, made
// absolute and canonical), else ~/.local/share/Korvane/Transfers; it is created with
// its parents whenever it is asked for. The weigh-in app writes
// "PendingTournamentImport.json" (a manifest naming the transfer file, which must lie
// inside the folder) and reads receipts from "<event folder>/<transfer id>_receipt.json".
// Folder and file names are sanitised so that no receipt can leave the folder, and a
// manifest path is canonicalised (links and ".." resolved) before the containment
// test. A receipt is written with the crash-safe write, so the weigh-in app never
// reads half a receipt; the manifest is deleted only by a receipt for its own
// transfer id.
//
// No lock: the manifest and transfer file belong to the weigh-in app and are read
// afresh on every call. Safe from any thread. Failures are results with the message
// for the user; nothing throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kvt {

inline constexpr const char* PENDING_MANIFEST_NAME = "PendingTournamentImport.json";
inline constexpr std::size_t RECEIPT_NOTES_MAX_CHARACTERS = 1000;
inline constexpr std::size_t RECEIPT_NAME_MAX_CHARACTERS = 160;

struct TransferRoot {
  bool ok = false;
  std::filesystem::path path;
  std::string error;
};

// The transfers folder, created if missing.
TransferRoot korvane_transfer_root();

struct SafeTransferPath {
  bool ok = false;
  bool not_found = false;  // inside the folder but not an existing regular file
  std::filesystem::path path;
  std::string error;
};

// The canonical path of an existing file inside `root` named by the manifest's path
// value (its text; absent counts as empty), or the failure.
SafeTransferPath _safe_transfer_path(const std::filesystem::path& root, const Json& path_value);

struct PendingTransfer {
  enum class Status { nothing_pending, pending, not_found, failed };
  Status status = Status::nothing_pending;
  std::filesystem::path manifest_path;
  Json manifest;                // the manifest object, unchanged
  Json reply = Json::object();  // the import reply of the transfer file
  std::string error;
};

// Reads the pending manifest and its transfer file; changes nothing on disk.
PendingTransfer load_pending_ostrel_transfer(const std::filesystem::path& root);
PendingTransfer load_pending_ostrel_transfer();

struct ReceiptOutcome {
  bool ok = false;
  Json receipt;  // the receipt written, with `receiptPath` added
  std::string error;
};

// Writes the receipt for a receipt request (transferId, eventId, status, counts,
// notes) and removes the pending manifest when it names the same transfer.
ReceiptOutcome write_ostrel_receipt(const std::filesystem::path& root, const Json& request);
ReceiptOutcome write_ostrel_receipt(const Json& request);

// Receipt location parts: the event folder ("unassigned" for an empty or dots-only
// name) and the receipt file name ("<transfer id, at most 160 characters>_receipt.json").
std::string receipt_event_folder_name(std::string_view event_id);
std::string receipt_file_name(std::string_view transfer_id);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp();

}  // namespace kvt
