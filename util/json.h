// The one JSON value type of the server.
//
// Documents travel through the server value for value with their keys in the
// order they arrived, so every JSON object is an insertion-ordered map.
// Serialisation lives in util/json_text.h; never use the library's own dump()
// for anything that is hashed, stored or sent.
#pragma once

#include <nlohmann/json.hpp>

namespace kvt {

using Json = nlohmann::ordered_json;

}  // namespace kvt
