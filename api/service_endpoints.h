// Service endpoints open to every device.
#pragma once

#include "net/http_exchange.h"

namespace kvt {

// GET /api/version: identity of this server (a second start probes it to find a
// running copy). Plain serialisation, written until the connection closes.
void send_version(HttpExchange& exchange);

}  // namespace kvt
