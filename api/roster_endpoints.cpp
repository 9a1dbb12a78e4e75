/*
 * Serves the roster import and the weigh-in hand-off routes: each endpoint reads its request body,
 * passes it to the roster_import reply builders, and writes the status and JSON body they return.
 */
#include "api/roster_endpoints.h"

#include "core/constants.h"
#include "roster_import/endpoint_replies.h"
#include "util/json_text.h"

namespace kvt {

namespace {

void send_plain_json(HttpExchange& exchange, int status, const Json& body) {
  exchange.send_head(status, {{"Content-Type", "application/json"}});
  exchange.write(json_plain(body));
}

// Shared by ack and dismiss, which differ only in the flag passed to the reply builder; a refused
// body gets 413 with a fixed message when too large, and 400 with the reader's own message
// otherwise.
void post_receipt(HttpExchange& exchange, bool dismiss) {
  JsonBody body = H::_read_json_limited(exchange, OSTREL_RECEIPT_BODY_LIMIT);
  if (!body.ok()) {
    Json reply = Json::object();
    reply["ok"] = false;
    const bool too_large = body.failure == JsonBodyFailure::size;
    reply["error"] = too_large ? std::string("Receipt request is too large.") : body.error;
    reply["revision"] = REVISION;
    H::_send_json(exchange, too_large ? 413 : 400, reply);
    return;
  }
  const EndpointReply reply = ostrel_receipt_reply(body.value, dismiss);
  H::_send_json(exchange, reply.status, reply.body);
}

}  // namespace

void post_import_roster(H&, HttpExchange& exchange) {
  const auto declared = exchange.header("Content-Length");
  const auto length = declared ? parse_content_length(*declared) : std::optional<long long>(0);
  if (!length) return;  // not a whole number: the request ends without a reply
  // Unlike the bounded JSON reader, a missing or zero length is accepted and an empty text goes to
  // the import; only a negative or oversized length is refused before reading.
  if (*length < 0 || static_cast<unsigned long long>(*length) > IMPORT_ROSTER_BODY_LIMIT) {
    Json refused = Json::object();
    refused["ok"] = false;
    refused["error"] = "The roster file is too large to import.";
    send_plain_json(exchange, 413, refused);
    return;
  }
  const auto text = exchange.read_body(static_cast<std::size_t>(*length));
  if (!text) return;  // the peer went away mid-upload
  const EndpointReply reply = import_roster_reply_from_text(*text);
  send_plain_json(exchange, reply.status, reply.body);
}

void get_ostrel_pending(H&, HttpExchange& exchange) {
  const EndpointReply reply = ostrel_pending_reply();
  H::_send_json(exchange, reply.status, reply.body);
}

void post_ostrel_ack(H&, HttpExchange& exchange) { post_receipt(exchange, false); }

void post_ostrel_dismiss(H&, HttpExchange& exchange) { post_receipt(exchange, true); }

}  // namespace kvt
