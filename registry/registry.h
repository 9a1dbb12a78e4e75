// The Registry: the server's live hub, one per process.
//
// It knows every open WebSocket connection, who holds control of the event and
// of each mat (leases), the live state of every mat, the result pipeline, the
// delay requests and the canonical tournament. Every outgoing WebSocket message
// goes through `send`. Its fields are declared here once, grouped by the concern
// that owns them; each concern is implemented in its own registry_*.cpp file.
//
// Locks, taken in this order when several are held: the save turn,
// `_canonical_state_lock`, `_result_write_lock`, `_runtime_write_lock`, `_lock`.
// `_lock` is re-entrant and guards every map and value below unless noted. No
// file I/O happens under `_lock`. Sends normally happen after `_lock` is
// released; the few that must not be separated from a state change (takeover,
// grants, relayed scorer signals, delay deliveries, sync offers of a save) send
// while holding it, each bounded by WEBSOCKET_SEND_TIMEOUT_SEC.
//
// Refusals are answered as result objects with fixed reason words; no operation
// throws across the Registry except for a `mat` argument that is not an
// integer, which fails the message that asked for it.
//
// Stored mat rows and documents are immutable once stored (shared_ptr<const
// Json>): snapshots hand out the same objects without copying, and every change
// stores a new object.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ws_connection.h"
#include "util/json.h"

namespace kvt {

using MatRow = std::shared_ptr<const Json>;

// One open WebSocket connection.
struct ClientRecord {
  std::shared_ptr<WsConnection> sock;  // shared with the connection's read loop; holds the send lock
  std::string role;                    // "director", "scorer" or "viewer"
  long long mat = 0;                   // mat number from the upgrade (0 when none was given)
  std::string device;
  std::string instance;
  std::string claimed_session;
  bool client_is_local = false;
};

// Who controls the event.
struct DirectorLease {
  long long cid = 0;
  std::string device;
  std::string instance;
  double acquired = 0;
  double last_seen = 0;
  std::string session;       // travels in director_auth and every director message
  std::string http_session;  // authorises the director's HTTP calls
  std::optional<double> disconnect_since;
};

// Who scores one mat, with the fields of the scorer's state synchronisation.
struct ScorerLease {
  long long cid = 0;
  std::string device;
  double acquired = 0;
  double last_seen = 0;
  std::string session;
  std::optional<double> disconnect_since;
  bool sync_required = false;
  std::string sync_token;
  long long sync_sequence = 0;
  std::string sync_reason;
  std::string last_sync_token;
  long long last_sync_sequence = 0;
  bool sync_boundary_pending = false;
};

// The public tournament and mat rows a page is greeted with.
struct LiveSnapshot {
  std::shared_ptr<const Json> public_tournament;
  std::vector<std::pair<long long, MatRow>> mats;  // in the store's order
};

// What a guarded mat update was built on and what it must still find under the
// lock (`try_set_mat_state_exclusive`). A null Json value is an absent
// expectation, which differs from one given as empty text; text values are
// compared in text form (statuses lower-cased).
struct MatStateExpectations {
  Json expected_revision{};  // kvt_mat_state_revision of the snapshot the proposal was built on
  Json expected_match_id{};
  Json expected_status{};
  Json expected_event_id{};
  bool require_event_identity = false;
  bool require_match_identity = false;
  bool require_status_identity = false;
  std::optional<std::vector<std::string>> allowed_current_statuses{};
  bool protect_live_match = true;
  Json replace_assigned_match_id{};  // the assigned bout an assignment may replace
  bool require_canonical_recovery = false;
  std::optional<long long> expected_scorer_cid{};
  Json expected_scorer_session{};
  bool require_scorer_lease = false;
  Json expected_build_generation{};
  Json expected_match_instance_id{};
  bool require_transport_identity = false;
};

// Hands the public rows of the event's mats (mat number to public MatState) to
// the cloud publisher, which only queues them and never waits for the network.
// Its answer (queued or not) is not used; a throw is caught and ignored.
using LiveMatsPublisher = std::function<bool(const std::map<long long, Json>& public_mat_states,
                                             const std::string& event_id)>;

struct RegistryOptions {
  // Journal persistence of live mats (the process's Registry switches it on).
  bool persist_runtime = false;
  // Journal files; empty paths take the process-wide names in the data folder.
  std::filesystem::path runtime_file, runtime_previous_file;
  std::filesystem::path result_file, result_previous_file;
  // Takeover PINs of the settings; no value takes the process-wide settings.
  std::optional<std::string> director_takeover_pin, scorer_takeover_pin;
  // Wall clock in seconds since the epoch (tests move it instead of sleeping).
  std::function<double()> clock;
  // The cloud publisher's live-mat queue; empty while no cloud publisher exists.
  LiveMatsPublisher publish_live_mats;
};

class Registry final {
 public:
  explicit Registry(RegistryOptions options = {});
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // ---- Clients and fan-out (registry_clients.cpp) ----
  long long add(std::shared_ptr<WsConnection> sock, const std::string& role, long long mat, const std::string& device,
                const std::string& claimed_session, bool client_is_local, const std::string& instance);
  void remove(long long cid);
  // True when the whole frame was written within the send time-out; a client
  // that fails or is too slow is dropped. Never throws.
  bool send(long long cid, const Json& msg);
  void broadcast(const Json& msg, std::optional<long long> exclude = std::nullopt);
  void to_directors(const Json& msg, std::optional<long long> exclude = std::nullopt);
  void to_viewers(const Json& msg, std::optional<long long> exclude = std::nullopt);
  void to_directors_only(const Json& msg, std::optional<long long> exclude = std::nullopt);
  bool to_authorized_director(const Json& msg);
  void to_mat_scorer(long long mat, const Json& msg, std::optional<long long> exclude = std::nullopt);
  void welcome(long long cid);
  Json _build_connections_payload_locked();
  void _push_connections();
  void _push_connections_throttled(double min_interval = 2.0);
  // A copy of a client's record, when it is still registered.
  std::optional<ClientRecord> client_record(long long cid);

  // ---- Leases, sessions and PINs (registry_leases.cpp) ----
  void _cleanup_director_locked(std::optional<double> now = std::nullopt);
  void _cleanup_scorer_locked(std::optional<long long> mat = std::nullopt, std::optional<double> now = std::nullopt);
  Json scorer_status(long long mat, std::optional<long long> cid, const Json& session);
  bool touch_scorer(long long mat, long long cid, const Json& session);
  bool scorer_authorized(long long mat, long long cid, const Json& session);
  std::optional<std::string> _scorer_lease_rejection_locked(long long mat, long long cid, const Json& session);
  Json scorer_takeover(long long mat, long long cid, const Json& device, const Json& pin);
  Json set_scorer_pin(long long cid, const Json& pin);
  Json reset_scorer_pin(long long cid);
  Json clear_scorer_lock(long long mat, long long cid);
  Json director_status(std::optional<long long> cid, const Json& session);
  bool touch_director(long long cid, const Json& session);
  bool director_authorized(long long cid, const Json& session);
  bool director_session_authorized(const std::string& token);
  Json director_takeover(long long cid, const Json& device, const Json& pin);
  Json set_director_pin(long long cid, const Json& pin);
  Json reset_director_pin(long long cid);
  Json network_snapshot();
  // The client id of the director-lease holder when it is connected.
  std::optional<long long> _connected_director_cid_locked();

  // ---- Scorer state synchronisation (registry_scorer_sync.cpp) ----
  long long _mat_server_sequence_locked(long long mat);
  Json _scorer_sync_state_locked(long long mat);
  Json _begin_scorer_sync_locked(long long mat, ScorerLease& lease, const std::string& reason);
  Json prepare_scorer_sync(long long mat, long long cid, const Json& session,
                           const std::string& reason = "scorer_reconnect");
  Json current_scorer_sync_offer(long long mat, long long cid, const Json& session);
  // The tablet's confirmation that it applied an offer. With `emit_grant` the
  // grant is sent while `_lock` is held; a grant that cannot be delivered turns
  // into a fresh offer, so the lease is never granted to a tablet that did not hear it.
  Json acknowledge_scorer_state_applied(long long mat, long long cid, const Json& session, const Json& sync_token,
                                        const Json& server_sequence, bool emit_grant = false);
  // Whether a passing scorer signal (period_end, call_wrestler) concerns the
  // server's current event and bout on that mat; the first failure wins.
  Json _scorer_notification_scope_locked(long long mat, long long cid, const Json& session, const Json& message);
  // Tests the scope and relays `payload` (restamped with the server's event and
  // bout) to the director, and with `include_viewers` to every viewer, all
  // under `_lock`; never to the sender. A refused signal is sent to nobody.
  Json dispatch_scoped_scorer_notification(long long mat, long long cid, const Json& session, const Json& message,
                                           const Json& payload, bool include_viewers = false);

  // ---- Mat state (registry_mat_store.cpp) ----
  // Every store stamps the row (`_stamp_mat_state_locked`), then, with `_lock`
  // released, rewrites the live mat journal and hands the event's public rows to
  // the cloud publisher. Callers must not hold `_lock` unless they also hold
  // `_runtime_write_lock` (the journal write takes it, and it ranks above `_lock`).
  MatRow get_mat_state(long long mat);
  // Detached: `state` (clone, {} when none), `revision`, `eventId`, `serverSequence`, `tournamentSequence`.
  Json get_mat_state_snapshot(long long mat);
  // The one compare-and-set of a mat row: repeats every expectation under
  // `_lock` and stores only when all hold. Answers `ok` true with the stored
  // `state`, `revision` and `eventId`, or `ok` false with a fixed `reason`.
  Json try_set_mat_state_exclusive(long long mat, Json proposed, const MatStateExpectations& expect = {});
  // Unguarded store (no message path uses it); nullptr when the mat is below 1.
  MatRow set_mat_state(long long mat, const Json& state);
  // The first other mat whose "assigned", "live" or "result_pending" row reserves
  // the candidate's bout or one of its wrestlers; null when none.
  Json find_mat_reservation_conflict(long long mat, const Json& candidate);
  // Raises the mat's server sequence into `state` and stamps the event and build generation.
  Json& _stamp_mat_state_locked(long long mat, Json& state);
  std::map<long long, Json> _current_event_public_mat_states_locked();
  // Completes the "assigned"/"live" rows whose bout `saved` shows finished and no
  // longer active or queued on that mat; answers clones of the completed rows.
  std::map<long long, Json> _reconcile_completed_mat_reservations(const Json& saved);
  // Sorted records {mat, status, matchId} of "live" and "result_pending" mats and
  // pending results that a recovery of `incoming` must not erase.
  Json _guarded_recovery_busy_mats_locked(const Json& incoming);

  // ---- Live mat journal (registry_mat_journal.cpp) ----
  // Rewrites the journal from the stored rows, in revision order; false when
  // persistence is off, no event is loaded or the write failed (reported on the
  // console; memory stays as it is). Takes `_runtime_write_lock`, then `_lock`.
  bool _persist_live_mat_journal();
  // Replaces the mat store by the journal rows that `saved` still supports,
  // clocks stopped; true when at least one row was restored.
  bool _restore_live_mat_journal_for_saved_state(const Json& saved);

  // ---- Canonical and public tournament (registry_canonical.cpp) ----
  LiveSnapshot live_snapshot();
  LiveSnapshot public_live_snapshot();
  // The event id of the canonical document ("" while none is loaded).
  std::string _runtime_event_id_locked();

  // ---- Results and delays: replays for a director that (re)gains the lease ----
  void replay_pending_delay_requests(long long cid);
  void replay_pending_match_results(long long cid);

 private:
  double now() const { return _clock(); }
  // Drops a client's record when it still holds `sock`, and closes the socket.
  void _drop_client(long long cid, const std::shared_ptr<WsConnection>& sock);
  bool _send_frame(long long cid, const std::shared_ptr<const std::string>& frame);
  void _send_frame_to_all(const std::vector<long long>& targets, const Json& msg);
  void _lease_step_of_add_locked(long long cid, const ClientRecord& record);
  void _lease_step_of_remove_locked(long long cid, const std::optional<ClientRecord>& removed);
  Json _scorer_status_locked(long long mat, std::optional<long long> cid, const Json& session);
  Json _director_status_object_locked(bool granted);
  void _reclaim_director_locked(long long cid, const ClientRecord& record);
  bool _holds_director_lease_locked(long long cid);
  std::shared_ptr<const Json> _public_tournament_for_snapshot_locked();
  // Stamps `row` and stores it as the mat's row (counted in `_runtime_store_count`);
  // answers the stored object.
  MatRow _store_mat_row_locked(long long mat, Json row);
  // The journal write after a store counted `store`: skipped when a write that
  // took its rows after that store has already landed (stores waiting on a slow
  // disk share one rewrite). `std::nullopt` always writes.
  bool _write_live_mat_journal(std::optional<long long> store);
  // The public rows and cloud event id to hand over after a store, when a
  // cloud publisher is set (nothing is computed otherwise).
  std::optional<std::pair<std::map<long long, Json>, std::string>> _cloud_live_mats_locked();
  void _hand_live_mats_to_cloud(const std::optional<std::pair<std::map<long long, Json>, std::string>>& handoff);

  const std::function<double()> _clock;

 public:
  // Fields are public for the concern files and tests; every access outside the
  // constructor holds `_lock` unless the field's group says otherwise.

  // Lock and clients.
  std::recursive_mutex _lock;
  std::map<long long, ClientRecord> _clients;
  long long _nid = 1;
  double _connections_push_last = 0.0;

  // Mat state: mat number to its stored row, and the last server sequence issued per mat.
  std::map<long long, MatRow> _mat;
  std::map<long long, long long> _mat_sequence;
  // Constant after construction (not guarded): the cloud hand-off of live mats,
  // called with `_lock` released after every store, commitment and reconciliation.
  const LiveMatsPublisher _publish_live_mats;

  // Canonical and public tournament.
  std::shared_ptr<const Json> _tournament;         // the canonical TournamentDocument ({} when none)
  std::shared_ptr<const Json> _public_tournament;  // the PublicTournamentState ({} when none)
  long long _canonical_tournament_sequence = 0;
  std::recursive_mutex _canonical_state_lock;  // taken before `_lock`
  long long _public_tournament_sequence = 0;

  // Live mat journal.
  bool _persist_runtime = false;
  std::filesystem::path _runtime_file, _runtime_previous_file;
  std::recursive_mutex _runtime_write_lock;  // taken before `_lock`
  long long _runtime_revision = 0;
  std::string _runtime_reconciled_event;
  // Stores of mat rows so far (guarded by `_lock`); only ever grows, so a journal
  // write that read it at n holds every store numbered n or less.
  long long _runtime_store_count = 0;
  // Guarded by `_runtime_write_lock`: what the last landed write put in
  // `_runtime_file`, and the journal text of each stored row it wrote.
  std::string _runtime_journal_bytes;
  std::map<long long, std::pair<MatRow, std::string>> _runtime_row_texts;
  // Group commit of journal writes after stores (guarded by `_runtime_journal_mutex`,
  // a leaf lock: nothing else is taken while it is held).
  std::mutex _runtime_journal_mutex;
  std::condition_variable _runtime_journal_landed;  // a journal write finished
  bool _runtime_journal_writing = false;
  long long _runtime_written_store_count = 0;  // stores that landed writes hold

  // Result delivery.
  std::filesystem::path _result_file, _result_previous_file;
  std::recursive_mutex _result_write_lock;  // taken before `_lock`
  long long _result_revision = 0;
  Json _pending_results = Json::object();    // result id to ResultEntry, in arrival order
  Json _committed_results = Json::object();  // result id to ResultEntry, in commitment order
  std::map<std::string, std::set<long long>> _pending_result_delivered_to;

  // Director lease.
  std::optional<DirectorLease> _director;
  int _director_timeout = 45;  // reported to pages as timeoutSec; never expires a lease
  double _director_reconnect_grace = 10;
  std::string _director_pin;
  std::string _scorer_pin;
  std::string _director_pin_setting;  // what a reset restores
  std::string _scorer_pin_setting;

  // Scorer leases: mat number to lease.
  std::map<long long, ScorerLease> _scorers;
  int _scorer_timeout = 120;  // reported to pages as timeoutSec; never expires a lease
  double _scorer_reconnect_grace = 10;

  // Delay requests, keyed by request id.
  Json _pending_delay_requests = Json::object();
  Json _pending_delay_acks = Json::object();
  Json _completed_delay_ids = Json::object();
  double _delay_message_ttl = 21600;

  // Saved-state public notifications (dispatch thread in save order).
  std::condition_variable_any _saved_public_condition;
  std::deque<Json> _saved_public_queue;
  std::optional<Json> _saved_public_inflight;
  std::thread _saved_public_thread;
};

// Sends the mat's stored row (an idle row holding only `status` and `mat` when it
// has none) to one connection as `mat_state`, with `syncReason` when a reason is
// given; answers the row that was sent.
Json kvt_send_current_mat_state(Registry& registry, long long cid, long long mat,
                                const std::optional<std::string>& reason = std::nullopt);

}  // namespace kvt
