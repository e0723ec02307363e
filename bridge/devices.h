// The devices: each one's queue of events and the step that serves them.
//
// One event's way: input -> engine step (handle) -> the next state kept in
// memory, the timers armed or cancelled -> the state, the timer changes
// (and the delivery, for a broker message) handed to the group commit ->
// once committed, the step's messages published and the event finished.
// So nothing a step publishes is seen before its state is stored.
//
// The events of one device are served strictly one at a time, in the order
// they came; different devices are served in parallel by the workers. A
// failed step keeps the state it was given, publishes the error on
// <base>/<id>/error and logs it; the device goes on with its next event.
//
// A device is made (its driver created, then described, so that its
// descriptor is published at once) when it is added, and made again with
// its counters carried over (carry) when the rule packs change, when its
// configured description or options change, or when its stored state was
// made with other packs. Its settings block (from "settings_changed") goes
// into the options it is made with, as its own override block.
//
// With hub discovery on, each device keeps what the hub sees of it (a
// HubView, discovery.h): a step's outputs also become the hub's configs,
// states and events, and a hub's command (hub_commands.h) becomes the
// driver's command inputs, stepped in turn as one event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "discovery.h"
#include "json/value.h"
#include "publish.h"
#include "store.h"

namespace kovi::bridge {

// Where an event came from: a broker message (its ticket, packet id,
// digest and delivery number), or nothing (ticket 0: a timer, the
// configuration).
struct Origin {
  std::uint64_t ticket = 0;
  int mid = 0;
  std::uint64_t digest = 0;
  std::int64_t seq = 0;
};

struct DeviceSetup {
  std::string id;
  json::Value description;  // object
  json::Value options;      // object: the device's own, over the default ones
};

class Devices {
 public:
  struct Wiring {
    const Publisher* publisher = nullptr;
    const Discovery* discovery = nullptr;  // null: no discovery
    Clock* clock = nullptr;
    GroupCommit* commit = nullptr;
    std::int64_t run = 0;     // the store's run (deliveries are stored with it)
    bool persistence = true;  // deliveries are stored
    unsigned workers = 1;
    json::Value default_options = json::Value::object();
    // Publishes messages (on the committer's thread, after the commit);
    // `delivered` runs once the broker has them.
    std::function<void(std::vector<Outgoing>, std::function<void()> delivered)> send;
    // An event is finished (its step stored, its messages on the broker).
    std::function<void(const Origin&)> done;
  };

  explicit Devices(Wiring wiring);
  ~Devices();
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // The rule packs new drivers are made with: the engine's id for them and
  // their digest.
  void set_pack(const std::string& rules_id, const std::string& digest);
  void start();

  // At startup: the stored devices (made again when their state was made
  // with other packs), then the configured ones (added when new, made
  // again when their description or options changed).
  void restore(std::vector<DeviceRow> rows, std::vector<DeviceSetup> configured);

  bool has(const std::string& id) const;
  // An input (JSON text) for the device; false when there is no such
  // device (the caller answers).
  bool input(const std::string& id, std::string input, const Origin& origin);
  // A hub's command on the hub topic of `key`, its payload as it came;
  // false when there is no such device.
  bool hub_command(const std::string& id, const std::string& key, std::string payload, const Origin& origin);
  void timer(const std::string& id, const std::string& name);
  // Requests, answered on <base>/bridge/response with `correlation`.
  void add(DeviceSetup setup, const json::Value& correlation, const Origin& origin);
  void remove(const std::string& id, const json::Value& correlation, const Origin& origin);
  // Every device's retained topics published again (after a connection,
  // or a hub's birth message): a device waiting to do so already is not
  // asked twice.
  void republish_all();
  // Every device made again with the packs now set; `done` runs once all
  // are, with the engine ids of the packs still in use.
  void remake_all(std::function<void(std::size_t failed, std::vector<std::string> packs_in_use)> done);

  // Returns once every queue is empty and no step runs.
  void drain();
  void stop();

  struct Figures {
    std::size_t devices = 0;
    std::uint64_t steps = 0;
    std::uint64_t errors = 0;
    std::size_t queued = 0;
  };
  Figures figures() const;

 private:
  struct Task;
  struct Device;
  using DevicePtr = std::shared_ptr<Device>;

  DevicePtr find(const std::string& id) const;
  bool enqueue(const DevicePtr& d, Task task);
  void work();
  void serve(Device& d, Task& task);
  void step(Device& d, Task& task);
  void make(Device& d, Task& task);
  void drop(Device& d, Task& task);
  void republish(Device& d, Task& task);
  // The device's hub view, read from its driver state the first time.
  void load_hub(Device& d) const;
  // The options a driver is made with: the defaults, the device's own,
  // its settings block as its own override block.
  // A step of a broker message is stored with the message's delivery and
  // what the step published (deliveries.h): a message delivered again
  // after a restart is then not stepped again.
  void note_delivery(const Origin& origin, const std::vector<Outgoing>& messages, std::vector<Op>& ops) const;
  json::Value options_for(const std::string& description, const std::string& own, const std::string& settings) const;
  // Finishes a task after everything committed before it: runs `then`,
  // publishes its messages and, once the broker has them, finishes its
  // origin.
  void finish(std::vector<Op> ops, std::vector<Outgoing> messages, const Origin& origin,
              std::function<void()> then = {});

  Wiring w_;
  mutable std::shared_mutex map_mutex_;
  std::unordered_map<std::string, DevicePtr> devices_;
  mutable std::mutex pack_mutex_;
  std::string pack_id_;
  std::string pack_digest_;

  mutable std::mutex ready_mutex_;
  std::condition_variable ready_cv_;
  std::condition_variable idle_cv_;
  std::deque<DevicePtr> ready_;
  std::size_t queued_ = 0;  // tasks waiting or running, under ready_mutex_
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  std::atomic<std::uint64_t> steps_{0};
  std::atomic<std::uint64_t> errors_{0};
  // Every device's retained topics were published in this run (set by the
  // first republish_all, once the bridge hears its topics): until then, a
  // driver made at start publishes no retained message, since that
  // republication carries them from the state anyway.
  std::atomic<bool> announced_{false};
};

}  // namespace kovi::bridge
