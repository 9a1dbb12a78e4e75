// The WebSocket channel's view of the live server: registration, welcome and
// removal go to the Registry, messages to the dispatcher. The Registry must
// outlive every connection.
#pragma once

#include "messages/dispatcher.h"
#include "net/ws_channel.h"
#include "registry/registry.h"

namespace kvt {

class LiveChannel final : public WsChannelHooks {
 public:
  explicit LiveChannel(Registry& registry) : registry_(registry) {}

  long long add(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values) override {
    return registry_.add(connection, values.role, values.mat, values.device, values.claimed_session,
                         values.client_is_local, values.instance);
  }
  void welcome(long long cid) override { registry_.welcome(cid); }
  void on_message(long long cid, const std::string& role, long long mat, const Json& message) override {
    kvt::on_message(registry_, cid, role, mat, message);
  }
  void remove(long long cid) override { registry_.remove(cid); }
  void push_connections() override { registry_._push_connections(); }

 private:
  Registry& registry_;
};

}  // namespace kvt
