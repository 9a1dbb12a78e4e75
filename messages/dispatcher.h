// `on_message`: the dispatcher of every WebSocket message, called on the
// connection's own read-loop thread, so one connection's messages are handled in
// order and different connections' concurrently (the Registry's lock keeps them
// consistent). A failure throws: the read loop turns it into one "msg error"
// console line and the connection stays open.
#pragma once

#include <string>

#include "registry/registry.h"
#include "util/json.h"

namespace kvt {

void on_message(Registry& registry, long long cid, const std::string& role, long long mat, const Json& message);

}  // namespace kvt
