// The router: a message from the broker becomes a device's input, a
// request, or nothing, by its topic; what is refused is answered and
// logged. Every message is finished, whatever becomes of it, so that its
// acknowledgement can go out (transport.h). A message the broker delivers
// again after its step was stored is not stepped twice (deliveries.h).
// With discovery on, a hub's command is its device's event like any
// command, and the hub's birth message (online on <prefix>/status) has
// every config and state published again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "deliveries.h"
#include "devices.h"
#include "discovery.h"
#include "publish.h"
#include "shard.h"
#include "store.h"
#include "topics.h"
#include "transport.h"

namespace kovi::bridge {

class Router {
 public:
  struct Wiring {
    const Topics* topics = nullptr;
    const Publisher* publisher = nullptr;
    const Discovery* discovery = nullptr;  // null: no discovery
    Devices* devices = nullptr;
    GroupCommit* commit = nullptr;
    Transport* transport = nullptr;
    Shard shard;
    std::size_t max_payload = 262144;
    std::int64_t run = 0;
    bool persistence = true;
  };
  Router(Wiring wiring, std::vector<Deliveries::Earlier> earlier);

  // Transport handlers.
  void message(Incoming&& in);
  void connected(std::uint64_t connection);
  void subscribed(std::uint64_t connection);
  void acknowledged(std::uint64_t connection, std::uint64_t first, std::uint64_t through);
  // Devices handler: an event is finished.
  void done(const Origin& origin);
  // Every second: deliveries no longer needed are forgotten.
  void housekeeping();
  // Messages refused so far (not JSON, a bad name, too large, ...).
  std::uint64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

 private:
  void refuse(const Origin& origin, Outgoing answer, const std::string& why);
  void device_input(const InboundTopic& t, const Incoming& in, const Origin& origin);
  void command(const InboundTopic& t, const Incoming& in, const Origin& origin);
  void hub_command(const InboundTopic& t, const Incoming& in, const Origin& origin);
  void hub_status(const Incoming& in);
  // Online on the broker: the bridge's state and, with discovery, its own
  // hub entity; then every device's retained topics.
  void announce();
  void add(const Incoming& in, const Origin& origin);
  void remove(const Incoming& in, const Origin& origin);

  Wiring w_;
  std::atomic<std::uint64_t> refused_{0};
  std::mutex mutex_;  // guards deliveries_
  Deliveries deliveries_;
};

}  // namespace kovi::bridge
