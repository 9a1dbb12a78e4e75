// The mat store: the stored row of every mat and its public form for the event.
#include "projection/public_projection.h"
#include "registry/registry.h"

namespace kvt {

MatRow Registry::get_mat_state(long long mat) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  auto found = _mat.find(mat);
  return found == _mat.end() ? nullptr : found->second;
}

std::map<long long, Json> Registry::_current_event_public_mat_states_locked() {
  // Rows of mats the event does not configure are never published, even while stored.
  const Json& scope = _public_tournament->empty() ? *_tournament : *_public_tournament;
  std::map<long long, Json> rows;
  for (int mat : kvt_configured_public_mat_ids(scope)) {
    if (auto found = _mat.find(mat); found != _mat.end() && found->second) {
      rows[mat] = kvt_public_mat_state(*found->second);
    }
  }
  return rows;
}

}  // namespace kvt
