// Roster import and weigh-in hand-off endpoints: the HTTP side of roster_import/.
//
//   POST /api/import-roster   (director; body read whole)      plain JSON reply
//   GET  /api/ostrel/pending  (director)                       _send_json
//   POST /api/ostrel/ack      (director; body up to 64 KiB)    _send_json
//   POST /api/ostrel/dismiss  (director; body up to 64 KiB)    _send_json
#pragma once

#include "api/request_handler.h"

namespace kvt {

// An uploaded roster travels base64-encoded inside JSON; the import refuses files
// over 64 MiB, so a body beyond this can never succeed and is not read.
inline constexpr std::size_t IMPORT_ROSTER_BODY_LIMIT = 96u * 1024u * 1024u;

void post_import_roster(H& handler, HttpExchange& exchange);
void get_ostrel_pending(H& handler, HttpExchange& exchange);
void post_ostrel_ack(H& handler, HttpExchange& exchange);
void post_ostrel_dismiss(H& handler, HttpExchange& exchange);

}  // namespace kvt
