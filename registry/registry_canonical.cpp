// The canonical tournament and its public projection, as live pages see them.
#include "projection/public_projection.h"
#include "registry/registry.h"
#include "storage/tournament_document.h"

namespace kvt {

std::string Registry::_runtime_event_id_locked() { return kvt_tournament_id(*_tournament); }

std::shared_ptr<const Json> Registry::_public_tournament_for_snapshot_locked() {
  if (!_public_tournament->empty()) return _public_tournament;
  // Before the first save there is no stored public state: pages still get one.
  return std::make_shared<const Json>(project_public_tournament_state(*_tournament));
}

LiveSnapshot Registry::live_snapshot() {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  LiveSnapshot snapshot;
  snapshot.public_tournament = _public_tournament_for_snapshot_locked();
  for (const auto& [mat, row] : _mat) {
    if (row) snapshot.mats.emplace_back(mat, row);
  }
  return snapshot;
}

LiveSnapshot Registry::public_live_snapshot() {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  LiveSnapshot snapshot;
  snapshot.public_tournament = _public_tournament_for_snapshot_locked();
  for (auto& [mat, row] : _current_event_public_mat_states_locked()) {
    snapshot.mats.emplace_back(mat, std::make_shared<const Json>(std::move(row)));
  }
  return snapshot;
}

}  // namespace kvt
