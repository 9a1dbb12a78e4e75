/*
 * Builds the status and JSON body of each roster-import and weigh-in hand-off endpoint. An import
 * decodes the base64 content, passes it with the file name to parse_import_file and copies the
 * result's fields beside ok. The pending endpoint loads the transfer folder's pending transfer and
 * maps its status to 200, 404 or 400. Receipt endpoints check the raw body's size, parse it, set
 * status "dismissed" on a dismissal and hand it to write_ostrel_receipt. with_revision stamps
 * REVISION on every hand-off reply, while import replies go out without it.
 */
#include "roster_import/endpoint_replies.h"

#include <array>

#include "core/constants.h"
#include "roster_import/roster_file.h"
#include "roster_import/transfer_folder.h"
#include "roster_import/transfer_import.h"
#include "roster_import/value_text.h"

namespace kvt {

namespace {

Json failure_body(std::string_view message) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = message;
  return body;
}

EndpointReply with_revision(int status, Json body) {
  body["revision"] = REVISION;
  return EndpointReply{status, std::move(body)};
}

// Maps each byte to its 6-bit value 0–63 in the standard alphabet, and every other byte to -1.
constexpr std::array<signed char, 256> base64_table() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
  return table;
}

}  // namespace

DecodedBase64 decode_base64(std::string_view text) {
  static constexpr auto TABLE = base64_table();
  DecodedBase64 decoded;
  // Four characters give three bytes; the extra 3 leaves room for the bytes that a trailing group
  // of 2 or 3 characters yields.
  decoded.bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t buffer = 0;
  std::size_t held = 0;  // sextets in `buffer`
  for (char c : text) {
    // Everything after the first '=' is ignored, even more alphabet characters.
    if (c == '=') break;  // padding ends the data
    const signed char value = TABLE[static_cast<unsigned char>(c)];
    // Characters outside the alphabet, such as line breaks, are dropped without error.
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    if (++held == 4) {
      decoded.bytes += static_cast<char>((buffer >> 16) & 0xFF);
      decoded.bytes += static_cast<char>((buffer >> 8) & 0xFF);
      decoded.bytes += static_cast<char>(buffer & 0xFF);
      buffer = 0;
      held = 0;
    }
  }
  // A single leftover character holds only 6 bits, which is less than one byte.
  if (held == 1) {
    decoded.error = "The file content is not valid base64.";
    return decoded;
  }
  // Worked example: "TWE=" leaves held 3 with buffer 19<<12 | 22<<6 | 4 = 79236. Shifting right by
  // 10 gives 77, and shifting right by 2 then masking gives 97, so the output is "Ma". With held
  // 2, the 12 bits give one byte from their top 8.
  if (held == 2) decoded.bytes += static_cast<char>((buffer >> 4) & 0xFF);
  if (held == 3) {
    decoded.bytes += static_cast<char>((buffer >> 10) & 0xFF);
    decoded.bytes += static_cast<char>((buffer >> 2) & 0xFF);
  }
  decoded.ok = true;
  return decoded;
}

EndpointReply import_roster_reply(const Json& body) {
  if (!body.is_object()) return {400, failure_body("Import request must be a JSON object.")};
  const DecodedBase64 content = decode_base64(member_text(body, "content"));
  if (!content.ok) return {400, failure_body(content.error)};
  ImportOutcome outcome = parse_import_file(member_text(body, "filename"), content.bytes);
  if (!outcome.ok) return {400, failure_body(outcome.error)};
  Json reply = Json::object();
  reply["ok"] = true;
  // The result's fields go to the top level beside ok, not under a nested key.
  for (auto& [key, value] : outcome.reply.items()) reply[key] = std::move(value);
  return {200, std::move(reply)};
}

EndpointReply import_roster_reply_from_text(std::string_view body_text) {
  ParsedJson parsed = parse_json_text(body_text);
  if (!parsed.ok) return {400, failure_body(parsed.error)};
  return import_roster_reply(parsed.value);
}

EndpointReply ostrel_pending_reply(const std::filesystem::path& transfer_root) {
  PendingTransfer pending = load_pending_ostrel_transfer(transfer_root);
  Json body = Json::object();
  switch (pending.status) {
    case PendingTransfer::Status::nothing_pending:
      body["ok"] = true;
      body["pending"] = false;
      return with_revision(200, std::move(body));
    case PendingTransfer::Status::pending:
      body["ok"] = true;
      body["pending"] = true;
      body["manifest"] = std::move(pending.manifest);
      body["manifestPath"] = pending.manifest_path.string();
      for (auto& [key, value] : pending.reply.items()) body[key] = std::move(value);
      return with_revision(200, std::move(body));
    case PendingTransfer::Status::not_found:
      body["ok"] = false;
      body["pending"] = false;
      body["error"] = pending.error;
      return with_revision(404, std::move(body));
    // A failed transfer breaks out to the shared 400 tail below, as does any status this switch
    // does not list.
    case PendingTransfer::Status::failed:
      break;
  }
  body["ok"] = false;
  body["pending"] = true;
  body["error"] = pending.error;
  return with_revision(400, std::move(body));
}

EndpointReply ostrel_pending_reply() {
  const TransferRoot root = korvane_transfer_root();
  // A transfers folder that cannot be found gets the same shape as a failed transfer: 400 with
  // pending true.
  if (!root.ok) {
    Json body = Json::object();
    body["ok"] = false;
    body["pending"] = true;
    body["error"] = root.error;
    return with_revision(400, std::move(body));
  }
  return ostrel_pending_reply(root.path);
}

namespace {

EndpointReply receipt_reply(const ReceiptOutcome& outcome) {
  if (!outcome.ok) return with_revision(400, failure_body(outcome.error));
  Json body = Json::object();
  body["ok"] = true;
  body["receipt"] = outcome.receipt;
  return with_revision(200, std::move(body));
}

Json dismissed(const Json& body) {
  // A body that is not an object passes through unchanged for write_ostrel_receipt to judge. An
  // object is copied, so the caller's body keeps its own status.
  if (!body.is_object()) return body;
  Json request = body;
  request["status"] = "dismissed";
  return request;
}

}  // namespace

EndpointReply ostrel_receipt_reply(const std::filesystem::path& transfer_root, const Json& body, bool dismiss) {
  return receipt_reply(write_ostrel_receipt(transfer_root, dismiss ? dismissed(body) : body));
}

EndpointReply ostrel_receipt_reply(const Json& body, bool dismiss) {
  return receipt_reply(write_ostrel_receipt(dismiss ? dismissed(body) : body));
}

namespace {

// The body checks both forms share; no value when the body may go on to the receipt.
std::optional<EndpointReply> receipt_body_refusal(std::string_view body_text, Json& parsed_body) {
  // An empty body is refused with the same 413 "too large" message as an oversized one.
  if (body_text.empty() || body_text.size() > OSTREL_RECEIPT_BODY_LIMIT) {
    return with_revision(413, failure_body("Receipt request is too large."));
  }
  ParsedJson parsed = parse_json_text(body_text);
  if (!parsed.ok) return with_revision(400, failure_body(parsed.error));
  parsed_body = std::move(parsed.value);
  return std::nullopt;
}

}  // namespace

EndpointReply ostrel_receipt_reply_from_text(const std::filesystem::path& transfer_root, std::string_view body_text,
                                             bool dismiss) {
  Json body;
  // body is filled only when no refusal is returned.
  if (auto refusal = receipt_body_refusal(body_text, body)) return *refusal;
  return ostrel_receipt_reply(transfer_root, body, dismiss);
}

EndpointReply ostrel_receipt_reply_from_text(std::string_view body_text, bool dismiss) {
  Json body;
  if (auto refusal = receipt_body_refusal(body_text, body)) return *refusal;
  return ostrel_receipt_reply(body, dismiss);
}

}  // namespace kvt
