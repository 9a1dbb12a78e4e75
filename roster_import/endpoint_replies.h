// Replies of the roster import and weigh-in hand-off endpoints, as plain functions
// of the already-read request, for the HTTP request frame to send.
//
// Each function serves one endpoint (named in its comment), takes the inputs the frame
// has read (the parsed JSON body, or the raw body text where the frame hands that over
// unparsed), and returns the status and body with exactly the endpoint's keys; the
// frame adds the headers (`_send_json` or a plain JSON reply, as noted). Failures are
// replies, never exceptions. Safe from any request thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/json.h"

namespace kvt {

struct EndpointReply {
  int status = 200;
  Json body = Json::object();
};

// Largest body of POST "/api/ostrel/ack" and "/api/ostrel/dismiss".
inline constexpr std::size_t OSTREL_RECEIPT_BODY_LIMIT = 65536;

// POST "/api/import-roster" (director; body read whole, no upper limit). `body` is the
// parsed request object with `filename` and `content` (base64). 200 with `ok` true and
// every field of the import result, or 400 with `ok` false and `error`; no `revision`.
// Sent as a plain JSON reply (Content-Type only).
EndpointReply import_roster_reply(const Json& body);

// The same from the raw body text: a body that is not JSON is a 400 failure.
EndpointReply import_roster_reply_from_text(std::string_view body_text);

// GET "/api/ostrel/pending" (director), through `_send_json`: 200 `ok` true,
// `pending` false, `revision` when nothing is pending; 200 `ok`, `pending` true,
// `manifest`, `manifestPath`, every field of the transfer reply, `revision`; 404
// `ok` false, `pending` false, `error`, `revision` when the transfer file is missing;
// 400 `ok` false, `pending` true, `error`, `revision` for any other failure.
EndpointReply ostrel_pending_reply(const std::filesystem::path& transfer_root);
EndpointReply ostrel_pending_reply();  // the configured transfers folder

// POST "/api/ostrel/ack" (`dismiss` false) and POST "/api/ostrel/dismiss" (`dismiss`
// true, which sets the request's `status` to "dismissed"), through `_send_json`.
// `body` is the parsed request (read with a limit of OSTREL_RECEIPT_BODY_LIMIT): 200
// `ok` true, `receipt`, `revision`, or 400 `ok` false, `error`, `revision`.
EndpointReply ostrel_receipt_reply(const std::filesystem::path& transfer_root, const Json& body, bool dismiss);
EndpointReply ostrel_receipt_reply(const Json& body, bool dismiss);  // the configured folder

// The same from the raw body text: over OSTREL_RECEIPT_BODY_LIMIT bytes or empty gives
// 413 `ok` false, `error` "Receipt request is too large.", `revision`; text that is
// not JSON gives 400.
EndpointReply ostrel_receipt_reply_from_text(const std::filesystem::path& transfer_root, std::string_view body_text,
                                             bool dismiss);
EndpointReply ostrel_receipt_reply_from_text(std::string_view body_text, bool dismiss);

// Base64 (standard alphabet) to bytes; characters outside the alphabet are skipped,
// and a length that does not fit the padding fails.
struct DecodedBase64 {
  bool ok = false;
  std::string bytes;
  std::string error;
};
DecodedBase64 decode_base64(std::string_view text);

}  // namespace kvt
