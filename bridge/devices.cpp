/*
 * Keeps a map of device records, each with its own task queue, and a pool of worker threads that
 * serve the devices in turn. The public calls find or create a Device and queue a Task on it.
 * enqueue puts the device on the shared ready list only when it is not already scheduled, so at
 * most one worker serves a given device at a time. A worker takes up to 16 tasks per turn and
 * dispatches each through serve to step, make, drop or republish, which run the engine, publisher
 * and discovery. Each of those hands its ops and messages to finish. queued_ counts tasks from
 * enqueue until they are served, and drain waits on that count.
 */
#include "devices.h"

#include <algorithm>
#include <set>

#include "engine_client.h"
#include "hub_commands.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log.h"

namespace kovi::bridge {

// One unit of work for a device; which fields matter depends on kind, as the field comments say.
struct Devices::Task {
  enum class Kind { Input, HubCommand, Timer, Make, Remove, Republish };
  Kind kind = Kind::Input;
  std::string text;  // Input: the input's JSON text; HubCommand: the payload; Timer: the timer's name
  std::string key;   // HubCommand: the hub entity's key
  // Handed to finish, so w_.done sees the origin of every task, even one that is dropped; tasks
  // made by timer, restore, republish_all and remake_all leave it default.
  Origin origin;
  bool answer = false;  // Make (an add) and Remove answer with `correlation`
  json::Value correlation;
  std::string options;  // Make for an add: the options (`text` holds the description)
  bool reload = false;  // Make for new packs: a device the new packs cannot make keeps its driver
  // Called with the outcome from the commit callback that make gives finish; remake_all counts
  // these calls.
  std::function<void(bool made)> made;
};

// Fields above the mutex are touched only by the worker serving the device, which scheduled keeps
// to one at a time, so they need no lock.
struct Devices::Device {
  std::string id;
  std::string description;  // JSON object text
  std::string options;      // JSON object text: the device's own options
  std::string settings;     // JSON object text or empty
  // Empty also marks a device that an add just created, which a failed add then erases.
  std::string state;        // the driver state; empty: none
  // restore compares this with the current pack digest to choose between reuse and a new Make.
  std::string pack;         // digest of the packs the state was made with
  std::string problem;      // why the device cannot step, when it cannot
  bool active = false;
  HubView hub;

  std::mutex mutex;  // guards what follows; the rest belongs to the worker serving the device
  // Guarded because remake_all's in_use reads it from other threads.
  std::string rules_id;
  std::deque<Task> queue;
  // True while the device sits in ready_ or a worker is serving it; only the enqueue that flips it
  // to true pushes the device onto ready_.
  bool scheduled = false;
  // Set by drop and by a failed add; once set, enqueue refuses every new task.
  bool removed = false;
  // Lets repeated republish_all calls share one pending Republish task.
  bool republishing = false;  // a Republish task waits
};

namespace {

// Text that fails to parse, including an empty string, gives a null Value, so callers treat a
// missing state or block as null.
json::Value read_or_null(std::string_view text) {
  json::ReadResult r = json::read(text);
  return r.ok() ? std::move(r.value) : json::Value();
}

// Writes s as a JSON string literal; step uses it to put a timer name into input text.
std::string quoted(std::string_view s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

}  // namespace

// A zero worker count becomes one, so start always spawns at least one thread.
Devices::Devices(Wiring wiring) : w_(std::move(wiring)) {
  if (w_.workers == 0) w_.workers = 1;
}

Devices::~Devices() { stop(); }

void Devices::set_pack(const std::string& rules_id, const std::string& digest) {
  std::lock_guard lock(pack_mutex_);
  pack_id_ = rules_id;
  pack_digest_ = digest;
}

// A second start while workers exist does nothing.
void Devices::start() {
  std::lock_guard lock(ready_mutex_);
  if (!workers_.empty()) return;
  for (unsigned i = 0; i < w_.workers; ++i) workers_.emplace_back([this] { work(); });
}

// Workers exit only once ready_ is empty, so devices already on the ready list are still served
// before join returns.
void Devices::stop() {
  {
    std::lock_guard lock(ready_mutex_);
    stopping_ = true;
  }
  ready_cv_.notify_all();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

// Returns at once when there are no workers, since nothing would ever lower queued_.
void Devices::drain() {
  std::unique_lock lock(ready_mutex_);
  idle_cv_.wait(lock, [&] { return queued_ == 0 || workers_.empty(); });
}

Devices::DevicePtr Devices::find(const std::string& id) const {
  std::shared_lock lock(map_mutex_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

bool Devices::has(const std::string& id) const { return find(id) != nullptr; }

// Returns false, counting nothing, when the device is removed. The task is pushed under d->mutex
// before ready_mutex_ is taken, the same lock order that work uses.
bool Devices::enqueue(const DevicePtr& d, Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(d->mutex);
    if (d->removed) return false;
    d->queue.push_back(std::move(task));
    if (!d->scheduled) d->scheduled = schedule = true;
  }
  // Each accepted task is counted once here and once in queued_; both are undone after serving, or
  // in drop for tasks it discards.
  w_.commit->coming(1);
  std::lock_guard lock(ready_mutex_);
  ++queued_;
  if (schedule) {
    ready_.push_back(d);
    ready_cv_.notify_one();
  }
  return true;
}

void Devices::work() {
  for (;;) {
    DevicePtr d;
    {
      std::unique_lock lock(ready_mutex_);
      ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      if (ready_.empty()) return;
      d = std::move(ready_.front());
      ready_.pop_front();
    }
    // A few of the device's events per turn, then the next device.
    for (int served = 0;; ++served) {
      Task task;
      {
        std::lock_guard lock(d->mutex);
        // scheduled is cleared only when the queue is found empty under d->mutex, so an enqueue
        // racing with this either sees true and its task gets served, or sees false and schedules
        // the device itself.
        if (d->queue.empty() || served == 16) {
          const bool more = !d->queue.empty();
          d->scheduled = more;
          if (!more) break;
          std::lock_guard ready(ready_mutex_);
          ready_.push_back(d);
          ready_cv_.notify_one();
          break;
        }
        task = std::move(d->queue.front());
        d->queue.pop_front();
      }
      // Runs outside d->mutex so producers can keep queueing while the task is served.
      serve(*d, task);
      w_.commit->coming(-1);
      std::lock_guard lock(ready_mutex_);
      // idle_cv_ wakes drain once the last queued task is done.
      if (--queued_ == 0) idle_cv_.notify_all();
    }
  }
}

// Every task ends in a finish call, also when serving throws, so its origin is always reported
// done.
void Devices::serve(Device& d, Task& task) {
  try {
    switch (task.kind) {
      case Task::Kind::Input:
      case Task::Kind::HubCommand:
      case Task::Kind::Timer: step(d, task); break;
      case Task::Kind::Make: make(d, task); break;
      case Task::Kind::Remove: drop(d, task); break;
      case Task::Kind::Republish: republish(d, task); break;
    }
  } catch (const std::exception& e) {
    // Nothing from outside may end the bridge: the event is dropped, the
    // device keeps the state it had.
    log_error("device " + d.id + ": " + e.what());
    // No ops and no messages: nothing is stored or sent, but the origin is still reported.
    finish({}, {}, task.origin);
  }
}

// Submits ops to the commit with a callback that first runs then, then sends the messages, and
// reports the origin done once the send completes.
void Devices::finish(std::vector<Op> ops, std::vector<Outgoing> messages, const Origin& origin,
                     std::function<void()> then) {
  w_.commit->submit(std::move(ops), [this, messages = std::move(messages), origin, then = std::move(then)]() mutable {
    if (then) then();
    w_.send(std::move(messages), [this, origin] { w_.done(origin); });
  });
}

// Only for origins with a nonzero ticket when persistence is on. It adds an op storing the text of
// the messages with the origin's mid, digest and seq and w_.run, committed together with the
// event's other ops.
void Devices::note_delivery(const Origin& origin, const std::vector<Outgoing>& messages, std::vector<Op>& ops) const {
  if (origin.ticket == 0 || !w_.persistence) return;
  ops.push_back(op::NoteDelivery{{origin.mid, origin.digest, w_.run, origin.seq, Publisher::to_text(messages)}});
}

// Starts from the default options (or an empty object) and deep-merges the device's own options. A
// non-empty settings object then goes under overrides.<id>, where id comes from the description:
// own {"b":2}, settings {"x":1} and id "t" add {"b":2,"overrides":{"t":{"x":1}}} to the defaults.
json::Value Devices::options_for(const std::string& description, const std::string& own,
                                 const std::string& settings) const {
  json::Value options = w_.default_options.is_object() ? w_.default_options : json::Value::object();
  json::deep_merge(options, read_or_null(own));
  if (!settings.empty()) {
    // The settings block is the device's own override block.
    json::Value block = read_or_null(settings);
    if (block.is_object() && !block.empty()) {
      const json::Value parsed = read_or_null(description);
      const std::string_view id = parsed.get("id").as_string();
      if (!id.empty()) json::deep_merge(options.slot("overrides").slot(id), block);
    }
  }
  return options;
}

// Loads the hub view at most once per device, from the state current at that moment, so callers
// run it before the state changes.
void Devices::load_hub(Device& d) const {
  if (d.hub.loaded || w_.discovery == nullptr) return;
  std::vector<std::string> notes;
  w_.discovery->load(d.id, d.hub, read_or_null(d.state), notes);
  for (const std::string& note : notes) log_warn(note);
}

// Handles an input, hub command or timer: turns it into engine inputs, steps the state through
// each, then turns the outputs into timer changes, ops and messages.
void Devices::step(Device& d, Task& task) {
  const bool timer = task.kind == Task::Kind::Timer;
  const bool hub = task.kind == Task::Kind::HubCommand;
  // A timer named poll becomes the input {"type":"timer","name":"poll"}.
  std::string input = timer ? "{\"type\":\"timer\",\"name\":" + quoted(task.text) + "}" : std::move(task.text);
  // Without a driver, a timer is dropped quietly, while inputs and hub commands are answered with
  // an error. A hub payload goes in as a JSON string because it need not be JSON.
  if (!d.active) {
    if (timer) return finish({}, {}, task.origin);
    errors_.fetch_add(1, std::memory_order_relaxed);
    log_message_problem(Level::Warn, "device " + d.id + ": input refused, the device has no driver (" + d.problem + ")");
    return finish({}, {w_.publisher->error(d.id, hub ? json::Value(input) : read_or_null(input),
                                           "the device has no driver: " + d.problem)},
                  task.origin);
  }
  load_hub(d);  // before the state moves on
  // The inputs of the event: one, or the commands a hub's payload means.
  std::vector<std::string> inputs;
  if (hub) {
    // A payload can mean zero or more inputs; with zero, nothing steps and the event ends with no
    // messages.
    HubCommand c = kovi::bridge::hub_command(d.hub, task.key, input);
    if (!c.error.empty()) {
      errors_.fetch_add(1, std::memory_order_relaxed);
      const std::string why = "hub command on " + task.key + " refused: " + c.error;
      log_message_problem(Level::Warn, "device " + d.id + ": " + why + "; payload " + shown(input));
      return finish({}, {w_.publisher->error(d.id, json::Value(input), why)}, task.origin);
    }
    for (const json::Value& i : c.inputs) inputs.push_back(json::to_json(i));
  } else {
    inputs.push_back(std::move(input));
  }
  // Copied under the lock because remake_all reads rules_id from other threads.
  std::string rules_id;
  {
    std::lock_guard lock(d.mutex);
    rules_id = d.rules_id;
  }
  // Each input steps the state the one before left; a failed step ends the
  // event with what was stepped before it.
  json::Value outputs = json::Value::array();
  std::vector<Outgoing> failures;
  bool stepped = false;
  // With three inputs where the second fails, the first one's state and outputs are kept and
  // published, the error message is added, and the third never runs.
  for (const std::string& in : inputs) {
    engine::Step r = engine::handle(rules_id, d.state, w_.clock->engine_now(), in);
    if (!r.ok) {
      errors_.fetch_add(1, std::memory_order_relaxed);
      log_message_problem(Level::Error, "device " + d.id + ": step failed: " + r.error + "; input " + shown(in));
      failures.push_back(w_.publisher->error(d.id, read_or_null(in), r.error));
      break;
    }
    steps_.fetch_add(1, std::memory_order_relaxed);
    stepped = true;
    d.state = std::move(r.state);
    for (json::Value& o : r.outputs.items()) outputs.push_back(std::move(o));
  }
  // Nothing stepped: no state is stored and only the errors are sent.
  if (!stepped) return finish({}, std::move(failures), task.origin);
  std::vector<Op> ops;
  // settings is filled in only when an output reports settings_changed.
  op::SaveState save{d.id, d.state, std::nullopt, std::nullopt};
  std::vector<Op> timers;
  // The timer that fired is gone from the driver (set again below if the
  // step sets it again).
  if (timer) timers.push_back(op::CancelTimer{d.id, task.text});
  for (const json::Value& o : outputs.items()) {
    const std::string_view type = o.get("type").as_string();
    // The clock is armed at once; the ArmTimer op stores the same deadline.
    if (type == "set_timer") {
      const std::string name(o.get("name").as_string());
      const double deadline = w_.clock->deadline_after(o.get("after").as_double());
      w_.clock->arm(d.id, name, deadline);
      timers.push_back(op::ArmTimer{d.id, name, deadline});
    } else if (type == "cancel_timer") {
      const std::string name(o.get("name").as_string());
      w_.clock->cancel(d.id, name);
      timers.push_back(op::CancelTimer{d.id, name});
    } else if (type == "settings_changed") {
      d.settings = json::to_json(o.get("block"));
      save.settings = d.settings;
    } else if (type == "reject") {
      log_message_problem(Level::Warn, "device " + d.id + ": command for " + std::string(o.get("prop").as_string()) +
                                           " refused (" + std::string(o.get("code").as_string()) +
                                           "): " + shown(o.get("reason").as_string()));
    }
  }
  // Op order: the saved state first, then the timer ops in the order the outputs gave them.
  ops.push_back(std::move(save));
  for (Op& t : timers) ops.push_back(std::move(t));
  std::vector<std::string> warnings;
  // Message order: publisher messages, then hub messages, then the failure from a step that broke
  // off.
  std::vector<Outgoing> messages = w_.publisher->step(d.id, outputs, warnings);
  if (w_.discovery != nullptr)
    for (Outgoing& m : w_.discovery->step(d.id, d.hub, outputs, warnings)) messages.push_back(std::move(m));
  for (const std::string& warning : warnings) log_message_problem(Level::Warn, warning);
  for (Outgoing& f : failures) messages.push_back(std::move(f));
  // Recorded after all messages are gathered, so the stored text matches what is sent.
  note_delivery(task.origin, messages, ops);
  finish(std::move(ops), std::move(messages), task.origin);
}

// Makes or remakes the driver: answers an add for a served device, otherwise creates a fresh state
// from the current pack, carries the old one over, describes it and stores the device.
void Devices::make(Device& d, Task& task) {
  // Description and options are compared as stored JSON text.
  if (task.answer && d.active) {
    // Adding what is served as asked changes nothing and answers ok (a
    // client that sends its request again when the answer was lost);
    // anything else is refused.
    if (d.description == task.text && d.options == task.options)
      return finish({}, {w_.publisher->response(task.correlation, true, {})}, task.origin);
    errors_.fetch_add(1, std::memory_order_relaxed);
    log_message_problem(Level::Warn, "device add refused: device " + d.id +
                                         " is served with another description or options");
    return finish({},
                  {w_.publisher->response(task.correlation, false,
                                          "device " + d.id +
                                              " is served with another description or options; remove it first")},
                  task.origin);
  }
  // An add brings its own description and options; restore and remake_all use the stored ones.
  const std::string description = task.answer ? task.text : d.description;
  const std::string options = task.answer ? task.options : d.options;
  // Read once under pack_mutex_ so a concurrent set_pack cannot pair one pack's id with another's
  // digest.
  std::string rules_id, digest;
  {
    std::lock_guard lock(pack_mutex_);
    rules_id = pack_id_;
    digest = pack_digest_;
  }
  load_hub(d);  // what the hub was told of the old driver
  // Kept to carry counters and seed the new driver.
  const std::string old = d.state;
  std::string fresh, error;
  if (!engine::create(rules_id, description, json::to_json(options_for(description, options, d.settings)), fresh,
                      error)) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    std::vector<Outgoing> messages;
    if (task.answer) {
      // An add that fails leaves nothing behind (a stored device stays as
      // it was).
      log_message_problem(Level::Warn, "device " + d.id + ": not added: " + error);
      // Only a device with no state (one this add created) is forgotten. It is erased only if the
      // map still holds this object, and marked removed so later enqueues refuse it.
      if (d.state.empty()) {
        {
          std::unique_lock lock(map_mutex_);
          auto it = devices_.find(d.id);
          if (it != devices_.end() && it->second.get() == &d) devices_.erase(it);
        }
        std::lock_guard lock(d.mutex);
        d.removed = true;
      }
      messages.push_back(w_.publisher->response(task.correlation, false, "device " + d.id + ": " + error));
    } else if (task.reload && d.active) {
      log_error("device " + d.id + ": the new rule packs cannot make its driver, it keeps the one it has: " + error);
      messages.push_back(w_.publisher->error(d.id, json::Value(), "the new rule packs cannot make the driver: " + error));
    } else {
      log_error("device " + d.id + " has no driver: " + error);
      d.active = false;
      d.problem = error;
      messages.push_back(w_.publisher->error(d.id, json::Value(), "cannot make the driver: " + error));
    }
    // made is moved into the commit callback, so it runs once with false after the messages are
    // committed.
    auto made = std::move(task.made);
    return finish({}, std::move(messages), task.origin, [made] {
      if (made) made(false);
    });
  }
  // Begins as the fresh state; a successful carry replaces it with the carried one.
  std::string state = fresh;
  json::Value seed = json::Value::array();
  if (!old.empty()) {
    std::string carried;
    if (engine::carry(fresh, old, carried, error))
      state = std::move(carried);
    else
      log_warn("device " + d.id + ": its counters could not be carried over: " + error);
    // What the old driver knew of the device comes back: the link, and its
    // last report of every DP, read through the new packs.
    const json::Value before = read_or_null(old);
    if (before.get("linked").is_bool() && before.get("linked").as_bool()) {
      json::Value connected = json::Value::object();
      connected.append("type", json::Value("connected"));
      seed.push_back(std::move(connected));
      const json::Value& dps = before.get("dps");
      if (before.get("synced").is_bool() && before.get("synced").as_bool() && dps.is_object() && !dps.empty()) {
        json::Value report = json::Value::object();
        report.append("type", json::Value("message"));
        report.append("channel", json::Value("state"));
        report.append("json", dps);
        seed.push_back(std::move(report));
      }
    }
  }
  // The input is {"type":"describe","seed":[...]}, with seed left out when empty.
  json::Value describe = json::Value::object();
  describe.append("type", json::Value("describe"));
  if (!seed.empty()) describe.append("seed", std::move(seed));
  engine::Step r = engine::handle(rules_id, state, w_.clock->engine_now(), json::to_json(describe));
  json::Value outputs = json::Value::array();
  // A failed describe keeps the carried or fresh state with no outputs; the device is still made.
  if (r.ok) {
    state = std::move(r.state);
    outputs = std::move(r.outputs);
  } else {
    log_warn("device " + d.id + ": describing the new driver failed: " + r.error);
  }
  // The row and the device get the same description, options, settings and state.
  DeviceRow row;
  row.id = d.id;
  row.description = d.description = description;
  row.options = d.options = options;
  row.settings = d.settings;
  row.state = state;
  row.pack = digest;
  // Old timers are dropped and only the set_timer outputs of describe arm new ones; other timer
  // outputs are ignored here.
  w_.clock->cancel_all(d.id);
  for (const json::Value& o : outputs.items()) {
    if (o.get("type").as_string() == "set_timer") {
      TimerRow t{std::string(o.get("name").as_string()), w_.clock->deadline_after(o.get("after").as_double())};
      w_.clock->arm(d.id, t.name, t.deadline);
      row.timers.push_back(std::move(t));
    } else if (o.get("type").as_string() == "settings_changed") {
      row.settings = d.settings = json::to_json(o.get("block"));
    }
  }
  d.state = std::move(state);
  d.pack = digest;
  d.active = true;
  d.problem.clear();
  {
    std::lock_guard lock(d.mutex);
    d.rules_id = rules_id;
  }
  steps_.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::string> warnings;
  std::vector<Outgoing> messages = w_.publisher->step(d.id, outputs, warnings);
  for (const std::string& warning : warnings) log_message_problem(Level::Warn, warning);
  if (w_.discovery != nullptr) {
    std::vector<std::string> notes;
    for (Outgoing& m : w_.discovery->step(d.id, d.hub, outputs, notes)) messages.push_back(std::move(m));
    for (const std::string& note : notes) log_warn(note);
  }
  // Before republish_all has run, retained messages are held back; republish_all later sends the
  // retained set for every device.
  if (!announced_.load())
    std::erase_if(messages, [](const Outgoing& m) { return m.retain; });
  if (task.answer) {
    log_info("device " + d.id + " added");
    messages.push_back(w_.publisher->response(task.correlation, true, {}));
  }
  auto made = std::move(task.made);
  std::vector<Op> ops;
  // The whole device row is stored in one op, so description, options, settings, state, pack and
  // timers land together.
  ops.push_back(op::PutDevice{std::move(row)});
  note_delivery(task.origin, messages, ops);
  finish(std::move(ops), std::move(messages), task.origin, [made] {
    if (made) made(true);
  });
}

// Removes the device, publishes what clears it, answers when asked, and discards the tasks still
// queued behind it.
void Devices::drop(Device& d, Task& task) {
  std::deque<Task> left;
  {
    std::lock_guard lock(d.mutex);
    // Setting removed and taking the queue under one lock means a racing enqueue either lands in
    // left or gets false.
    d.removed = true;
    left.swap(d.queue);
  }
  {
    std::unique_lock lock(map_mutex_);
    auto it = devices_.find(d.id);
    // Erased only if the map still holds this object, so a newer Device under the same id is never
    // erased.
    if (it != devices_.end() && it->second.get() == &d) devices_.erase(it);
  }
  w_.clock->cancel_all(d.id);
  // The clearing messages are built from the last state the device had.
  std::vector<Outgoing> messages = w_.publisher->cleared(d.id, read_or_null(d.state));
  if (w_.discovery != nullptr) {
    load_hub(d);
    for (Outgoing& m : w_.discovery->cleared(d.id, d.hub)) messages.push_back(std::move(m));
  }
  if (task.answer) messages.push_back(w_.publisher->response(task.correlation, true, {}));
  log_info("device " + d.id + " removed");
  std::vector<Op> ops;
  ops.push_back(op::RemoveDevice{d.id});
  note_delivery(task.origin, messages, ops);
  finish(std::move(ops), std::move(messages), task.origin);
  // What came for the device after its removal is dropped (finished).
  for (Task& t : left) {
    finish({}, {}, t.origin);
    w_.commit->coming(-1);
    std::lock_guard lock(ready_mutex_);
    --queued_;
  }
}

// Resends the device's retained messages and its hub configs.
void Devices::republish(Device& d, Task& task) {
  {
    std::lock_guard lock(d.mutex);
    // Cleared first, so a republish_all arriving while this runs queues another Republish.
    d.republishing = false;
  }
  std::vector<Outgoing> messages;
  // An inactive device sends nothing, but the task still ends through finish.
  if (d.active) {
    messages = w_.publisher->retained(d.id, read_or_null(d.state));
    if (w_.discovery != nullptr) {
      load_hub(d);
      // The configs first, then the states: a hub makes the entity before
      // it reads its state.
      std::vector<Outgoing> hub = w_.discovery->retained(d.id, d.hub);
      messages.insert(messages.begin(), std::make_move_iterator(hub.begin()), std::make_move_iterator(hub.end()));
    }
  }
  finish({}, std::move(messages), task.origin);
}

// Rebuilds the map from stored rows, adds or updates configured devices, then queues a Make for
// each device that needs one.
void Devices::restore(std::vector<DeviceRow> rows, std::vector<DeviceSetup> configured) {
  std::string digest;
  {
    std::lock_guard lock(pack_mutex_);
    digest = pack_digest_;
  }
  std::vector<DevicePtr> remake;
  for (DeviceRow& row : rows) {
    auto d = std::make_shared<Device>();
    d->id = row.id;
    d->description = std::move(row.description);
    d->options = std::move(row.options);
    d->settings = std::move(row.settings);
    d->state = std::move(row.state);
    d->pack = std::move(row.pack);
    // A row whose state was made with the current pack digest is used as it is, with its timers
    // armed again; an empty state or another digest is queued for a Make.
    if (!d->state.empty() && d->pack == digest) {
      d->active = true;
      std::lock_guard lock(pack_mutex_);
      d->rules_id = pack_id_;
      for (const TimerRow& t : row.timers) w_.clock->arm(d->id, t.name, t.deadline);
    } else {
      remake.push_back(d);
    }
    std::unique_lock lock(map_mutex_);
    devices_[d->id] = d;
  }
  // New ids get a new device, unchanged description and options are skipped, and changed ones are
  // overwritten and made again; a description without a string id gets the setup's id.
  for (DeviceSetup& setup : configured) {
    if (!setup.description.get("id").is_string()) setup.description.set("id", json::Value(setup.id));
    const std::string description = json::to_json(setup.description);
    const std::string options = json::to_json(setup.options);
    DevicePtr d = find(setup.id);
    if (d == nullptr) {
      d = std::make_shared<Device>();
      d->id = setup.id;
      {
        std::unique_lock lock(map_mutex_);
        devices_[d->id] = d;
      }
    } else if (d->description == description && d->options == options) {
      continue;
    } else {
      log_info("device " + setup.id + ": its configured description or options changed, making it again");
    }
    d->description = description;
    d->options = options;
    // A device both stale and reconfigured gets only one Make.
    if (std::find(remake.begin(), remake.end(), d) == remake.end()) remake.push_back(d);
  }
  // These Make tasks carry no answer and no reload, so a failed create leaves the device inactive
  // with its problem.
  for (const DevicePtr& d : remake) {
    Task task;
    task.kind = Task::Kind::Make;
    enqueue(d, std::move(task));
  }
}

// False when the id is unknown or the device is being removed.
bool Devices::input(const std::string& id, std::string input, const Origin& origin) {
  DevicePtr d = find(id);
  if (d == nullptr) return false;
  Task task;
  task.kind = Task::Kind::Input;
  task.text = std::move(input);
  task.origin = origin;
  return enqueue(d, std::move(task));
}

bool Devices::hub_command(const std::string& id, const std::string& key, std::string payload, const Origin& origin) {
  DevicePtr d = find(id);
  if (d == nullptr) return false;
  Task task;
  task.kind = Task::Kind::HubCommand;
  task.text = std::move(payload);
  task.key = key;
  task.origin = origin;
  return enqueue(d, std::move(task));
}

// A timer for an unknown or removed device is dropped quietly.
void Devices::timer(const std::string& id, const std::string& name) {
  DevicePtr d = find(id);
  if (d == nullptr) return;
  Task task;
  task.kind = Task::Kind::Timer;
  task.text = name;
  enqueue(d, std::move(task));
}

// The map slot is filled at once, so concurrent adds for one id share a Device and queue; the
// later one finds it active and compares.
void Devices::add(DeviceSetup setup, const json::Value& correlation, const Origin& origin) {
  if (!setup.description.get("id").is_string()) setup.description.set("id", json::Value(setup.id));
  DevicePtr d;
  {
    std::unique_lock lock(map_mutex_);
    DevicePtr& slot = devices_[setup.id];
    if (slot == nullptr) {
      slot = std::make_shared<Device>();
      slot->id = setup.id;
    }
    d = slot;
  }
  // Decided in the device's turn: a device that is there already is not
  // made again.
  Task task;
  task.kind = Task::Kind::Make;
  task.origin = origin;
  task.answer = true;
  task.correlation = correlation;
  task.text = json::to_json(setup.description);
  task.options = json::to_json(setup.options);
  // enqueue fails only for a device already marked removed.
  if (!enqueue(d, std::move(task)))
    finish({}, {w_.publisher->response(correlation, false, "device " + setup.id + " is being removed")}, origin);
}

// Refused, and counted as an error, when the id is unknown or the device is already being removed.
void Devices::remove(const std::string& id, const json::Value& correlation, const Origin& origin) {
  DevicePtr d = find(id);
  Task task;
  task.kind = Task::Kind::Remove;
  task.origin = origin;
  task.answer = true;
  task.correlation = correlation;
  if (d == nullptr || !enqueue(d, std::move(task))) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    log_message_problem(Level::Warn, "device remove refused: no device " + id);
    finish({}, {w_.publisher->response(correlation, false, "no device " + id)}, origin);
  }
}

// Sets announced_ first, so makes from now on keep their retained messages.
void Devices::republish_all() {
  announced_.store(true);
  std::vector<DevicePtr> all;
  {
    std::shared_lock lock(map_mutex_);
    for (const auto& [id, d] : devices_) all.push_back(d);
  }
  for (const DevicePtr& d : all) {
    {
      std::lock_guard lock(d->mutex);
      // A device with a Republish still pending is skipped.
      if (d->republishing) continue;
      d->republishing = true;
    }
    Task task;
    task.kind = Task::Kind::Republish;
    // A removed device refuses the task, so the flag is reset.
    if (!enqueue(d, std::move(task))) {
      std::lock_guard lock(d->mutex);
      d->republishing = false;
    }
  }
}

// Queues a reload Make for every device and calls done once, with the failure count and the rules
// ids in use, after the last device reports.
void Devices::remake_all(std::function<void(std::size_t, std::vector<std::string>)> done) {
  std::vector<DevicePtr> all;
  {
    std::shared_lock lock(map_mutex_);
    for (const auto& [id, d] : devices_) all.push_back(d);
  }
  // Shared by every callback; left starts at the device count.
  struct Count {
    std::mutex mutex;
    std::size_t left;
    std::size_t failed = 0;
  };
  auto count = std::make_shared<Count>();
  count->left = all.size();
  // Collects the distinct, sorted rules ids held by devices at the moment done is called.
  auto in_use = [this] {
    std::set<std::string> used;
    std::shared_lock lock(map_mutex_);
    for (const auto& [id, d] : devices_) {
      std::lock_guard device(d->mutex);
      if (!d->rules_id.empty()) used.insert(d->rules_id);
    }
    return std::vector<std::string>(used.begin(), used.end());
  };
  // With no devices, done runs at once with zero failures.
  if (all.empty()) return done(0, in_use());
  // Each call lowers left; the call that brings it to zero reads the failure count and calls done
  // outside the lock.
  auto finished = [count, done, in_use](bool made) {
    std::size_t failed;
    {
      std::lock_guard lock(count->mutex);
      if (!made) ++count->failed;
      if (--count->left != 0) return;
      failed = count->failed;
    }
    done(failed, in_use());
  };
  for (const DevicePtr& d : all) {
    Task task;
    task.kind = Task::Kind::Make;
    task.reload = true;
    task.made = finished;
    // A removed device counts as made, so left can still reach zero.
    if (!enqueue(d, std::move(task))) finished(true);
  }
}

// Each figure is read under its own lock or atomic, so the fields are not one consistent snapshot.
Devices::Figures Devices::figures() const {
  Figures f;
  {
    std::shared_lock lock(map_mutex_);
    f.devices = devices_.size();
  }
  f.steps = steps_.load(std::memory_order_relaxed);
  f.errors = errors_.load(std::memory_order_relaxed);
  std::lock_guard lock(ready_mutex_);
  f.queued = queued_;
  return f;
}

}  // namespace kovi::bridge
