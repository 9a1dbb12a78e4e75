// A Registry with a hand-moved clock, and pages connected to it over real
// socket pairs: what the registry sends to a page can be read back as JSON.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/runtime_settings.h"
#include "net/ws_codec.h"
#include "registry/registry.h"
#include "tests/support/temp_dir.h"

namespace kvt::testing {

class FakePage final {
 public:
  FakePage() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    connection = std::make_shared<WsConnection>(std::make_shared<Socket>(fds[0]));
    peer_fd_ = fds[1];
  }
  ~FakePage() { ::close(peer_fd_); }
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  // Every message sent to the page so far.
  std::vector<Json> received() {
    char chunk[65536];
    while (true) {
      ssize_t n = ::recv(peer_fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<Json> messages;
    while (true) {
      auto decoded = ws_decode_frame(buffer_);
      if (!decoded.frame) break;
      buffer_.erase(0, decoded.consumed);
      messages.push_back(Json::parse(decoded.frame->payload));
    }
    return messages;
  }
  // Messages of one type among those received so far.
  std::vector<Json> received_of_type(const std::string& type) {
    std::vector<Json> matching;
    for (auto& message : received()) {
      if (message.value("type", "") == type) matching.push_back(message);
    }
    return matching;
  }

  std::shared_ptr<WsConnection> connection;

 private:
  int peer_fd_ = -1;
  std::string buffer_;
};

struct RegistryFixture {
  // `persist_runtime` switches the live mat journal on (files in `dir`);
  // `publish_live_mats` stands in for the cloud publisher.
  explicit RegistryFixture(bool persist_runtime = false, LiveMatsPublisher publish_live_mats = {}) {
    RegistryOptions options;
    options.persist_runtime = persist_runtime;
    options.publish_live_mats = std::move(publish_live_mats);
    options.clock = [this] { return clock; };
    options.director_takeover_pin = "1111";
    options.scorer_takeover_pin = "2222";
    options.runtime_file = dir / "live.json";
    options.runtime_previous_file = dir / "live_previous.json";
    options.result_file = dir / "results.json";
    options.result_previous_file = dir / "results_previous.json";
    registry = std::make_unique<Registry>(options);
  }

  struct Connected {
    long long cid;
    std::unique_ptr<FakePage> page;
  };
  Connected connect(const std::string& role, long long mat = 0, const std::string& device = "",
                    const std::string& session = "", bool local = true, const std::string& instance = "") {
    auto page = std::make_unique<FakePage>();
    const long long cid = registry->add(page->connection, role, mat, device, session, local, instance);
    return {cid, std::move(page)};
  }

  // Makes `document` the canonical saved tournament, as a save would.
  void load_document(const Json& document) { registry->_tournament = std::make_shared<const Json>(document); }
  // Puts a row into the store as it stands, without stamping or journalling.
  void put_row(long long mat, const Json& row) { registry->_mat[mat] = std::make_shared<const Json>(row); }
  // A scorer connection whose lease on `mat` is granted.
  Connected granted_scorer(long long mat, const std::string& device = "tablet") {
    Connected scorer = connect("scorer", mat, device);
    std::lock_guard<std::recursive_mutex> hold(registry->_lock);
    registry->_scorers[mat].sync_required = false;
    return scorer;
  }
  std::string scorer_session(long long mat) {
    std::lock_guard<std::recursive_mutex> hold(registry->_lock);
    return registry->_scorers.at(mat).session;
  }

  TempDir dir;
  double clock = 1000.0;
  std::unique_ptr<Registry> registry;
};

}  // namespace kvt::testing
