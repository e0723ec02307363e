/*
 * Routes each broker message by its parsed topic to a device input, a command, a hub command, or
 * an add or remove request, after dropping retained, unknown, badly named, other-shard and
 * oversized messages. Repeated deliveries are recognised through Deliveries under mutex_: a repeat
 * in this run is finished or left waiting, and a repeat stored by an earlier run has its stored
 * messages published again after a commit. Each path ends in transport->finished for the message's
 * ticket, either directly or through done once a refusal is published or the devices finish the
 * step. Connection, acknowledgement and housekeeping calls feed Deliveries the steady clock and
 * commit what it retires.
 */
#include "router.h"

#include <chrono>

#include "json/reader.h"
#include "json/writer.h"
#include "log.h"

namespace kovi::bridge {

namespace {

double steady_now() {
  using namespace std::chrono;
  // Seconds on the monotonic clock as a double, so wall-clock changes do not move delivery
  // timings.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Whether the payload is UTF-8 text: written as a JSON string (quotes,
// backslashes and control characters escaped), it reads back only then.
bool valid_text(std::string_view payload) {
  std::string quoted;
  json::write_string(payload, quoted);
  return json::read(quoted).ok();
}

}  // namespace

Router::Router(Wiring wiring, std::vector<Deliveries::Earlier> earlier) : w_(wiring) {
  // Deliveries stored by the previous run are handed over only when there are some.
  if (!earlier.empty()) deliveries_.restore(std::move(earlier));
}

void Router::done(const Origin& origin) {
  // An origin with ticket 0 has nothing to finish.
  if (origin.ticket == 0) return;
  std::vector<std::uint64_t> waiting;
  {
    std::lock_guard lock(mutex_);
    // finished returns the tickets of repeats that waited on this delivery. They are taken under
    // the lock, but the transport is called after it is released, so mutex_ is never held across
    // transport calls.
    waiting = deliveries_.finished(origin.mid, origin.seq);
  }
  w_.transport->finished(origin.ticket);
  // This message's ticket first, then each repeat that waited for it.
  for (std::uint64_t t : waiting) w_.transport->finished(t);
}

void Router::refuse(const Origin& origin, Outgoing answer, const std::string& why) {
  log_message_problem(Level::Warn, why);
  refused_.fetch_add(1, std::memory_order_relaxed);
  // The origin is finished only after the answer is published, so the acknowledgement never goes
  // out ahead of the answer.
  w_.transport->publish({std::move(answer)}, [this, origin] { done(origin); });
}

void Router::message(Incoming&& in) {
  // A retained message is old news (a command someone left on the broker),
  // not an event.
  if (in.retained) {
    log_debug("ignored a retained message on " + shown(in.topic));
    return w_.transport->finished(in.ticket);
  }
  const InboundTopic t = w_.topics->parse(in.topic);
  // Not one of the bridge's topics: acknowledged with no answer and not counted as refused.
  if (t.kind == Inbound::Unknown) return w_.transport->finished(in.ticket);
  if (t.kind == Inbound::HubStatus) {
    hub_status(in);
    return w_.transport->finished(in.ticket);
  }
  // A problem in the topic itself is counted and logged but gets no answer message.
  if (!t.problem.empty()) {
    log_message_problem(Level::Warn, "refused a message on " + shown(in.topic) + ": " + t.problem);
    refused_.fetch_add(1, std::memory_order_relaxed);
    return w_.transport->finished(in.ticket);
  }
  // Only device-bound kinds are filtered here; add and remove check the shard against the id
  // inside their payload.
  const bool for_device = t.kind == Inbound::DeviceInput || t.kind == Inbound::Command || t.kind == Inbound::HubCommand;
  // Another shard's device: finished silently, because the bridge that serves it handles it.
  if (for_device && !w_.shard.serves(t.device)) return w_.transport->finished(in.ticket);
  // Oversized payloads are refused before Deliveries sees them, so they are never recorded. The
  // answer goes to the device's error topic, or to the bridge response with a null correlation.
  if (in.payload.size() > w_.max_payload) {
    const std::string why = "payload of " + std::to_string(in.payload.size()) + " bytes is over max_payload (" +
                            std::to_string(w_.max_payload) + ")";
    log_message_problem(Level::Warn, "refused a message on " + shown(in.topic) + ": " + why);
    refused_.fetch_add(1, std::memory_order_relaxed);
    return w_.transport->publish({for_device ? w_.publisher->error(t.device, json::Value(), why)
                                             : w_.publisher->response(json::Value(), false, why)},
                                 [this, ticket = in.ticket] { w_.transport->finished(ticket); });
  }
  Deliveries::Verdict v;
  {
    std::lock_guard lock(mutex_);
    // The digest of topic and payload is stored with the message id, so arrive can tell a true
    // repeat of mid.
    v = deliveries_.arrive(in.mid, Deliveries::digest(in.topic, in.payload), in.connection, in.ticket);
  }
  if (v.kind == Deliveries::Kind::Again) {
    log_debug("a message on " + shown(in.topic) + " came again; its step is stored");
    // With v.wait the first copy is still stepping; this ticket is finished later through done's
    // waiting list, not here.
    if (!v.wait) w_.transport->finished(in.ticket);
    return;
  }
  if (v.kind == Deliveries::Kind::AgainFromEarlierRun) {
    // Stored by the run before: what its step published goes out again
    // (that run may have stopped before it did).
    log_info("a message on " + shown(in.topic) + " came again after the restart; its step is stored, publishing its messages again");
    // Once committed, this run no longer holds the earlier run's entry for mid; without
    // persistence ops stays empty, but the republish still goes through the commit queue.
    op::RetireDeliveries retire;
    retire.run = w_.run;
    retire.earlier.push_back(in.mid);
    std::vector<Op> ops;
    if (w_.persistence) ops.push_back(std::move(retire));
    // The stored text is parsed when the callback is built; the ticket is finished only after
    // those messages are published.
    w_.commit->submit(std::move(ops), [this, messages = Publisher::from_text(v.messages), ticket = in.ticket] {
      w_.transport->publish(messages, [this, ticket] { w_.transport->finished(ticket); });
    });
    return;
  }
  // The origin carries ticket, mid, digest and seq so that done and the devices can finish exactly
  // this delivery.
  const Origin origin{in.ticket, in.mid, Deliveries::digest(in.topic, in.payload), v.seq};
  switch (t.kind) {
    case Inbound::DeviceInput: return device_input(t, in, origin);
    case Inbound::Command: return command(t, in, origin);
    case Inbound::HubCommand: return hub_command(t, in, origin);
    case Inbound::HubStatus: break;
    case Inbound::AddDevice: return add(in, origin);
    case Inbound::RemoveDevice: return remove(in, origin);
    case Inbound::Unknown: break;
  }
  // Kinds with no handler are finished at once.
  done(origin);
}

void Router::device_input(const InboundTopic& t, const Incoming& in, const Origin& origin) {
  json::ReadResult r = json::read(in.payload);
  if (!r.ok() || !r.value.is_object() || !r.value.get("type").is_string()) {
    // The second message states the rule an input must meet, not what was found.
    const std::string why = !r.ok() ? "the input is not JSON: " + r.error : "an input is an object with a \"type\"";
    return refuse(origin, w_.publisher->error(t.device, r.ok() ? r.value : json::Value(), why),
                  "device " + t.device + ": input refused: " + why);
  }
  // Timers are the bridge's own: an input cannot fire one.
  if (r.value.get("type").as_string() == "timer")
    return refuse(origin, w_.publisher->error(t.device, r.value, "timer inputs come from the bridge's clock"),
                  "device " + t.device + ": refused a timer input from the broker");
  // False means no such device. On success the origin belongs to the devices, which finish it
  // through done.
  if (!w_.devices->input(t.device, json::to_json(r.value), origin))
    return refuse(origin, w_.publisher->error(t.device, r.value, "no device " + t.device),
                  "input for an unknown device " + t.device);
}

void Router::command(const InboundTopic& t, const Incoming& in, const Origin& origin) {
  json::ReadResult r = json::read(in.payload);
  json::Value value;
  // A payload that reads as JSON keeps its type: "21" becomes the number 21, while on, which is
  // not JSON, becomes the string "on".
  if (r.ok()) {
    value = std::move(r.value);
  } else if (valid_text(in.payload)) {
    value = json::Value(in.payload);  // not JSON: taken as a string
  } else {
    return refuse(origin, w_.publisher->error(t.device, json::Value(), "the command's payload is not UTF-8 text"),
                  "device " + t.device + ": refused a command for " + t.property + " that is not UTF-8 text");
  }
  // Built as {"type":"command","prop":<property>,"value":<value>}, the same shape as a device
  // input.
  json::Value input = json::Value::object();
  input.append("type", json::Value("command"));
  input.append("prop", json::Value(t.property));
  input.append("value", std::move(value));
  if (!w_.devices->input(t.device, json::to_json(input), origin))
    return refuse(origin, w_.publisher->error(t.device, input, "no device " + t.device),
                  "command for an unknown device " + t.device);
}

void Router::hub_command(const InboundTopic& t, const Incoming& in, const Origin& origin) {
  // A hub command's raw payload text goes to the device; it is checked only for being UTF-8, not
  // for being JSON.
  if (!valid_text(in.payload))
    return refuse(origin, w_.publisher->error(t.device, json::Value(), "the hub's command is not UTF-8 text"),
                  "device " + t.device + ": refused a hub command on " + shown(t.property) + " that is not UTF-8 text");
  if (!w_.devices->hub_command(t.device, t.property, in.payload, origin))
    return refuse(origin, w_.publisher->error(t.device, json::Value(in.payload), "no device " + t.device),
                  "hub command for an unknown device " + t.device);
}

void Router::hub_status(const Incoming& in) {
  // The hub (re)started: it has forgotten what it was told. Its will
  // (offline) asks for nothing.
  if (in.payload != "online") return;
  log_info("the hub is online: publishing every config and state again");
  announce();
}

void Router::announce() {
  // Bridge state first, then the discovery config, then every device's retained topics.
  w_.transport->publish(w_.publisher->bridge_state(true));
  if (w_.discovery != nullptr && w_.discovery->enabled()) w_.transport->publish(w_.discovery->bridge_config());
  w_.devices->republish_all();
}

void Router::add(const Incoming& in, const Origin& origin) {
  json::ReadResult r = json::read(in.payload);
  // The correlation is read before any check, so refusals after a successful read still echo it.
  const json::Value correlation = r.value.get("correlation");
  auto no = [&](const std::string& why) {
    refuse(origin, w_.publisher->response(correlation, false, why), "device add refused: " + why);
  };
  if (!r.ok()) return no("the request is not JSON: " + r.error);
  if (!r.value.is_object()) return no("the request is a JSON object");
  const json::Value& id = r.value.get("id");
  if (!id.is_string()) return no("id: expected the device's id");
  if (std::string problem = id_problem(id.as_string()); !problem.empty()) return no("id: " + problem);
  // The shard is checked only after the id is valid, so a malformed id is refused by every bridge.
  if (!w_.shard.serves(id.as_string())) {
    // Another bridge's device: that bridge answers.
    log_debug("device add for " + std::string(id.as_string()) + " left to its shard");
    return done(origin);
  }
  const json::Value& description = r.value.get("description");
  if (!description.is_object()) return no("description: expected the device description (an object)");
  const json::Value& options = r.value.get("options");
  // options may be missing or null, which becomes an empty object; any other non-object is
  // refused.
  if (!options.is_null() && !options.is_object()) return no("options: expected an object");
  DeviceSetup setup{std::string(id.as_string()), description, options.is_object() ? options : json::Value::object()};
  w_.devices->add(std::move(setup), correlation, origin);
}

void Router::remove(const Incoming& in, const Origin& origin) {
  json::ReadResult r = json::read(in.payload);
  const json::Value correlation = r.value.get("correlation");
  auto no = [&](const std::string& why) {
    refuse(origin, w_.publisher->response(correlation, false, why), "device remove refused: " + why);
  };
  if (!r.ok()) return no("the request is not JSON: " + r.error);
  const json::Value& id = r.value.get("id");
  if (!id.is_string()) return no("id: expected the device's id");
  if (std::string problem = id_problem(id.as_string()); !problem.empty()) return no("id: " + problem);
  // A device of another shard is finished with no answer, the same as in add.
  if (!w_.shard.serves(id.as_string())) return done(origin);
  w_.devices->remove(std::string(id.as_string()), correlation, origin);
}

void Router::connected(std::uint64_t connection) {
  {
    std::lock_guard lock(mutex_);
    // Connection start times feed Deliveries' acknowledgement timing.
    deliveries_.connected(connection, steady_now());
  }
}

void Router::subscribed(std::uint64_t) {
  // Online once the bridge hears its topics; then every device's retained
  // topics again (a broker restarted without its retained messages).
  announce();
}

void Router::acknowledged(std::uint64_t connection, std::uint64_t first, std::uint64_t through) {
  std::lock_guard lock(mutex_);
  // Marks messages first through through on that connection as acknowledged, timed on the steady
  // clock.
  deliveries_.acknowledged(connection, first, through, steady_now());
}

void Router::housekeeping() {
  op::RetireDeliveries retire;
  {
    std::lock_guard lock(mutex_);
    // forget returns this run's deliveries to retire and sets earlier_runs when earlier runs' rows
    // can go.
    retire.current = deliveries_.forget(steady_now(), retire.earlier_runs);
  }
  // Nothing is committed without persistence or when nothing is retired; no callback waits on this
  // commit.
  if (!w_.persistence || (retire.current.empty() && !retire.earlier_runs)) return;
  retire.run = w_.run;
  std::vector<Op> ops;
  ops.push_back(std::move(retire));
  w_.commit->submit(std::move(ops), nullptr);
}

}  // namespace kovi::bridge
