/*
 * Finds the hand-off folder shared with the weigh-in app, reads the pending manifest and the
 * transfer file it names, and writes receipts back. The folder comes from the environment or the
 * home folder and is created and canonicalised on every call; loading and writing each take that
 * root, with overloads that resolve it first. Loading goes manifest, then a containment-checked
 * transfer path, then a size-limited read handed to parse_import_file. Writing validates the
 * request, builds the receipt, writes it under a sanitised event folder and file name, and only
 * then removes the manifest when its transferId matches.
 */
#include "roster_import/transfer_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "core/constants.h"
#include "roster_import/limits.h"
#include "roster_import/roster_file.h"
#include "roster_import/transfer_import.h"
#include "roster_import/value_text.h"
#include "util/safe_write.h"
#include "util/text.h"

namespace kvt {

namespace fs = std::filesystem;

namespace {

// Keys of the receipt's counts object, in the order they are read and written; each is read with a
// default of 0.
constexpr const char* RECEIPT_COUNT_NAMES[] = {"new", "updated", "withdrawn", "unchanged", "conflicts", "skipped"};

fs::path home_folder() {
  // A non-empty HOME comes first; then the password database entry for the real user id; last the
  // current working folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  // If the entry's strings need more than these 4096 bytes, getpwuid_r returns an error and the
  // current folder is used.
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return fs::current_path();
}

// "~" and "~/..." name the user's home folder.
fs::path expand_home(std::string_view text) {
  // Only a bare "~" or a "~/" prefix is expanded; "~user" stays a relative name and is later made
  // absolute against the current folder.
  if (text == "~") return home_folder();
  if (text.starts_with("~/")) return home_folder() / fs::path(std::string(text.substr(2)));
  return fs::path(std::string(text));
}

// Whether `path` is `folder` or lies inside it (both canonical), compared by components
// so that a sibling such as "Transfers2" never counts as inside "Transfers".
bool is_within(const fs::path& path, const fs::path& folder) {
  // Walks both paths component by component; e.g. "/a/Transfers/x.json" against "/a/Transfers"
  // matches both folder components and returns true, while "/a/Transfers2" differs at the last
  // one.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // trailing separator
    // Running out of path components first means the path is a parent of the folder, which is not
    // inside it.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// At most `limit` bytes of a file; more is reported as too large.
bool read_file_limited(const fs::path& path, std::size_t limit, std::string& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Could not read " + path.string() + ".";
    return false;
  }
  out.clear();
  char buffer[64 * 1024];
  // The last read fails on a partial block but gcount still holds its bytes, so the tail is
  // appended before the loop ends; reading stops at most one block past the limit.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > limit) {
      error = "The file " + path.filename().string() + " is too large to read.";
      return false;
    }
  }
  // bad() separates a real read error from the end-of-file that normally ends the loop.
  if (in.bad()) {
    error = "Could not read " + path.string() + ".";
    return false;
  }
  return true;
}

// Every run of characters other than ASCII letters, digits, ".", "_" and "-" becomes one "_".
std::string sanitised_name(std::string_view text) {
  // E.g. "a b/c" gives "a_b_c" and "x  y" gives "x_y"; each byte of a multi-byte UTF-8 character
  // is outside the allowed set, so such characters also collapse into one "_".
  std::string out;
  bool in_run = false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (allowed) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

}  // namespace

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // gmtime_r writes into the local parts, not a shared static; the 20-character result fits the
  // 32-byte buffer.
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// Any failure in making the path absolute, creating it or canonicalising it returns ok false; the
// message shows the path as far as it was built.
TransferRoot korvane_transfer_root() {
  TransferRoot root;
  std::error_code error;
  fs::path folder;
  if (const char* configured = std::getenv("KORVANE_TRANSFER_DIR"); configured != nullptr && *configured != '\0') {
    // A configured relative path is made absolute against the current working folder.
    folder = fs::absolute(expand_home(configured), error);
  } else {
    folder = home_folder() / ".local" / "share" / "Korvane" / "Transfers";
  }
  // create_directories also succeeds when the folder already exists, so running this on every call
  // is fine.
  if (!error) fs::create_directories(folder, error);
  // The canonical form resolves links, so later containment tests compare two canonical paths.
  if (!error) folder = fs::canonical(folder, error);
  if (error) {
    root.error = "Could not create the Korvane Transfers folder " + folder.string() + " (" + error.message() + ").";
    return root;
  }
  root.ok = true;
  root.path = folder;
  return root;
}

SafeTransferPath _safe_transfer_path(const fs::path& root, const Json& path_value) {
  SafeTransferPath result;
  std::error_code error;
  // Canonicalising the root here too lets is_within compare canonical paths even when the caller's
  // root is not canonical.
  const fs::path folder = fs::canonical(root, error);
  if (error) {
    result.error = "Could not open the Korvane Transfers folder (" + error.message() + ").";
    return result;
  }
  // weakly_canonical resolves links and ".." in the existing part, so "../x" or a link leading out
  // lands outside the folder and fails; a relative name is taken against the current folder, not
  // the root.
  const fs::path candidate = fs::weakly_canonical(fs::absolute(expand_home(value_text(path_value)), error), error);
  if (error || !is_within(candidate, folder)) {
    result.error = "Pending transfer path is outside the Korvane Transfers folder.";
    return result;
  }
  // Existence is tested only after containment, so a path outside the folder is reported as
  // outside whether or not it exists.
  if (!fs::is_regular_file(candidate, error)) {
    result.not_found = true;
    result.error = "Pending KVOstrel transfer file was not found.";
    return result;
  }
  result.ok = true;
  result.path = candidate;
  return result;
}

PendingTransfer load_pending_ostrel_transfer(const fs::path& root) {
  PendingTransfer pending;
  // Each early exit records its status and message and returns a copy carrying the manifest path
  // and whatever was filled in so far.
  const auto fail = [&pending](PendingTransfer::Status status, std::string message) {
    pending.status = status;
    pending.error = std::move(message);
    return pending;
  };
  pending.manifest_path = root / PENDING_MANIFEST_NAME;
  std::error_code error;
  // No manifest, or an error checking for one, leaves status nothing_pending with no error.
  if (!fs::is_regular_file(pending.manifest_path, error)) return pending;  // nothing pending

  std::string text;
  std::string read_error;
  if (!read_file_limited(pending.manifest_path, MAX_MANIFEST_BYTES, text, read_error)) {
    return fail(PendingTransfer::Status::failed, read_error);
  }
  ParsedJson manifest = parse_json_text(text);
  if (!manifest.ok) return fail(PendingTransfer::Status::failed, manifest.error);
  if (!manifest.value.is_object()) {
    return fail(PendingTransfer::Status::failed, "Pending Tournament transfer manifest is invalid.");
  }
  pending.manifest = std::move(manifest.value);

  const Json* transfer_path = member(pending.manifest, "transferPath");
  // An absent transferPath is passed on as a default Json value, so the path check reports the
  // failure.
  const SafeTransferPath safe = _safe_transfer_path(root, transfer_path != nullptr ? *transfer_path : Json());
  if (!safe.ok) {
    return fail(safe.not_found ? PendingTransfer::Status::not_found : PendingTransfer::Status::failed, safe.error);
  }
  std::string bytes;
  if (!read_file_limited(safe.path, MAX_IMPORT_FILE_BYTES, bytes, read_error)) {
    // Gone between the check and the read: the weigh-in app rewrote or removed it.
    if (!fs::exists(safe.path, error)) {
      return fail(PendingTransfer::Status::not_found, "Pending KVOstrel transfer file was not found.");
    }
    return fail(PendingTransfer::Status::failed, read_error);
  }
  // Only the file name goes along with the bytes; a parse failure becomes a failed status with the
  // parser's message.
  ImportOutcome outcome = parse_import_file(safe.path.filename().string(), bytes);
  if (!outcome.ok) return fail(PendingTransfer::Status::failed, outcome.error);
  pending.reply = std::move(outcome.reply);
  pending.status = PendingTransfer::Status::pending;
  return pending;
}

PendingTransfer load_pending_ostrel_transfer() {
  // A folder that cannot be created becomes a failed status, not nothing_pending.
  const TransferRoot root = korvane_transfer_root();
  if (!root.ok) {
    PendingTransfer pending;
    pending.status = PendingTransfer::Status::failed;
    pending.error = root.error;
    return pending;
  }
  return load_pending_ostrel_transfer(root.path);
}

std::string receipt_event_folder_name(std::string_view event_id) {
  // E.g. "Spring Open/A" becomes "Spring_Open_A"; an empty id sanitises to "", which the dots-only
  // test below also sends to "unassigned".
  const std::string name = sanitised_name(event_id);
  // "." and ".." (any name of dots only) would not name a child folder.
  if (name.find_first_not_of('.') == std::string::npos) return "unassigned";
  return name;
}

std::string receipt_file_name(std::string_view transfer_id) {
  // Truncation comes after sanitising, so at most 160 allowed ASCII characters precede the suffix;
  // an id of only disallowed characters becomes "_", so "transfer" is used only for an empty id.
  std::string name = sanitised_name(transfer_id).substr(0, RECEIPT_NAME_MAX_CHARACTERS);
  if (name.empty()) name = "transfer";
  return name + "_receipt.json";
}

ReceiptOutcome write_ostrel_receipt(const fs::path& root, const Json& request) {
  ReceiptOutcome outcome;
  if (!request.is_object()) {
    outcome.error = "Receipt body must be an object.";
    return outcome;
  }
  // transferId is required; an empty eventId files the receipt under "unassigned".
  const std::string transfer_id = member_trimmed_text(request, "transferId");
  const std::string event_id = member_trimmed_text(request, "eventId");
  if (transfer_id.empty()) {
    outcome.error = "Receipt is missing transferId.";
    return outcome;
  }

  Json counts = Json::object();
  const Json* requested_counts = member(request, "counts");
  for (const char* name : RECEIPT_COUNT_NAMES) {
    const Json* value = requested_counts != nullptr ? member(*requested_counts, name) : nullptr;
    // A missing counts object or name takes the default 0; a value that is not a whole number
    // rejects the whole request, and negatives are clamped to 0.
    const WholeNumber count = read_whole_number(value, 0);
    if (!count.error.empty()) {
      outcome.error = std::string("Receipt count ") + name + " is not a whole number: " + count.error;
      return outcome;
    }
    counts[name] = std::max(0LL, count.value);
  }

  std::string status;
  // A given status is normalised and checked below; without one it follows the conflicts count,
  // e.g. 2 conflicts give "partial" and 0 give "imported".
  if (const Json* given = member(request, "status"); is_given(given)) {
    status = value_text(*given);
  } else {
    status = counts["conflicts"].get<long long>() == 0 ? "imported" : "partial";
  }
  status = ascii_lower(trim_space(status));
  // Any other status, such as "done", is recorded as "partial".
  if (status != "failed" && status != "partial" && status != "imported" && status != "dismissed") status = "partial";

  const fs::path folder = root / receipt_event_folder_name(event_id);
  const fs::path receipt_path = folder / receipt_file_name(transfer_id);
  const Json* notes = member(request, "notes");

  Json receipt = Json::object();
  receipt["schemaVersion"] = 1;
  receipt["sourceApp"] = "Korvane Tournament";
  receipt["tournamentRevision"] = REVISION;
  receipt["processedAt"] = utc_timestamp();
  receipt["status"] = status;
  receipt["eventId"] = event_id;
  receipt["transferId"] = transfer_id;
  receipt["counts"] = std::move(counts);
  // Absent notes become an empty string; given notes are cut by utf8_prefix to
  // RECEIPT_NOTES_MAX_CHARACTERS.
  receipt["notes"] = utf8_prefix(notes != nullptr ? value_text(*notes) : std::string(), RECEIPT_NOTES_MAX_CHARACTERS);

  // The filesystem calls here throw on failure; the catch turns that into the outcome's error.
  try {
    fs::create_directories(folder);
    // A link planted in place of the event folder must not carry the receipt elsewhere.
    if (!is_within(fs::canonical(folder), fs::canonical(root))) {
      outcome.error = "The receipt folder is outside the Korvane Transfers folder.";
      return outcome;
    }
    // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
    // throwing from dump.
    safe_write_bytes(receipt_path, receipt.dump(2, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& error) {
    outcome.error = std::string("Could not write the receipt: ") + error.what();
    return outcome;
  }

  // The manifest goes only with a receipt for its own transfer; failing to remove it
  // (unreadable, in use) leaves the receipt standing.
  try {
    // The manifest is read again here rather than taken from an earlier load.
    const fs::path manifest_path = root / PENDING_MANIFEST_NAME;
    std::error_code error;
    std::string text;
    std::string read_error;
    if (fs::is_regular_file(manifest_path, error) &&
        read_file_limited(manifest_path, MAX_MANIFEST_BYTES, text, read_error)) {
      const ParsedJson manifest = parse_json_text(text);
      // A manifest for another transfer, or one that cannot be read or parsed, stays in place.
      if (manifest.ok && manifest.value.is_object() && member_text(manifest.value, "transferId") == transfer_id) {
        fs::remove(manifest_path, error);
      }
    }
  } catch (const std::exception&) {
  }

  // receiptPath is added after writing, so it appears in the returned receipt but not in the file.
  receipt["receiptPath"] = receipt_path.string();
  outcome.ok = true;
  outcome.receipt = std::move(receipt);
  return outcome;
}

ReceiptOutcome write_ostrel_receipt(const Json& request) {
  // A folder failure becomes the receipt error.
  const TransferRoot root = korvane_transfer_root();
  if (!root.ok) {
    ReceiptOutcome outcome;
    outcome.error = root.error;
    return outcome;
  }
  return write_ostrel_receipt(root.path, request);
}

}  // namespace kvt
