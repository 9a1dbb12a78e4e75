// Query parsing shared by the WebSocket upgrade and the HTTP endpoints.
//
// The query is the text after the first "?" of a request target, up to a second
// "?" if any; it is split at "&"; each piece with "=" is split at its first "="
// into name and value; a later piece of the same name replaces an earlier one;
// pieces without "=" are ignored. Names and values stay exactly as sent (no
// percent-decoding, no trimming): pages repeat them byte for byte on reconnection.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kvt {

using QueryValues = std::map<std::string, std::string>;

QueryValues parse_query(std::string_view target);

}  // namespace kvt
