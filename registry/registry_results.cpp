// Result delivery to the director. Results reach the registry once result
// intake is part of the server; until then nothing is pending.
#include "registry/registry.h"

namespace kvt {

void Registry::replay_pending_match_results(long long) {}

}  // namespace kvt
