// The result of reading one roster or transfer file: the reply object, or the
// message of the failure that ended the import. A failure carries no partial result.
#pragma once

#include <string>

#include "util/json.h"

namespace kvt {

struct ImportOutcome {
  bool ok = false;
  Json reply = Json::object();  // the import reply when ok
  std::string error;            // the message for the user when not ok

  static ImportOutcome success(Json reply) {
    ImportOutcome outcome;
    outcome.ok = true;
    outcome.reply = std::move(reply);
    return outcome;
  }
  static ImportOutcome failure(std::string message) {
    ImportOutcome outcome;
    outcome.error = std::move(message);
    return outcome;
  }
};

}  // namespace kvt
