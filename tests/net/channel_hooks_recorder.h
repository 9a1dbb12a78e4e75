// Channel hooks that record what the read loop hands over, for channel tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "net/ws_channel.h"
#include "util/local_time.h"

namespace kvt::testing {

// Records each hook call's arguments in public vectors under one mutex. on_message and remove also
// signal changed_, so the test thread can wait for message or removal counts.
class RecordingHooks final : public WsChannelHooks {
 public:
  long long add(const std::shared_ptr<WsConnection>& connection, const WsUpgradeValues& values) override {
    std::lock_guard<std::mutex> hold(mutex_);
    added.push_back(values);
    connections.push_back(connection);
    // Returns the 1-based position as the connection id, so the first connection is id 1, matching
    // the id=1 in channel console lines.
    return static_cast<long long>(added.size());
  }
  void welcome(long long cid) override {
    std::lock_guard<std::mutex> hold(mutex_);
    welcomed.push_back(cid);
  }
  void on_message(long long, const std::string&, long long, const Json& message) override {
    // An "explode" message throws before anything is recorded, letting tests check that a failing
    // handler leaves the read loop running.
    if (message.value("type", "") == "explode") throw std::runtime_error("handler failed");
    std::lock_guard<std::mutex> hold(mutex_);
    messages.push_back(message);
    changed_.notify_all();
  }
  void remove(long long cid) override {
    std::lock_guard<std::mutex> hold(mutex_);
    removed.push_back(cid);
    changed_.notify_all();
  }
  void push_connections() override {}

  // Waits until `count` messages have arrived.
  bool wait_for_messages(std::size_t count, double timeout = 3.0) {
    // The predicate is checked under the lock before waiting, so a notify that came earlier is not
    // missed; returns false on time-out.
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::duration<double>(timeout), [&] { return messages.size() >= count; });
  }
  bool wait_for_removal(std::size_t count, double timeout = 3.0) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::duration<double>(timeout), [&] { return removed.size() >= count; });
  }
  std::vector<Json> messages_copy() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages;
  }
  std::vector<WsUpgradeValues> added_copy() {
    std::lock_guard<std::mutex> hold(mutex_);
    return added;
  }

  // Reading these directly skips the mutex; the _copy methods take it.
  std::vector<WsUpgradeValues> added;
  std::vector<std::shared_ptr<WsConnection>> connections;
  std::vector<long long> welcomed;
  std::vector<Json> messages;
  std::vector<long long> removed;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace kvt::testing
