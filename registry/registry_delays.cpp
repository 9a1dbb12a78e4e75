// Delay requests between scorers and the director. Requests reach the registry
// once the delay messages are part of the server; until then nothing is pending.
#include "registry/registry.h"

namespace kvt {

void Registry::replay_pending_delay_requests(long long) {}

}  // namespace kvt
