#include "messages/dispatcher.h"

namespace kvt {

// The session, scoring and mat-control messages are handled here as they are
// built; a message of a type this server does not know is ignored.
void on_message(Registry&, long long, const std::string&, long long, const Json&) {}

}  // namespace kvt
