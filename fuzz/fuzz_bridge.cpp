// Fuzzes what kovi-bridge takes from outside: broker topics and payloads,
// its configuration file, the device rows it imports and what a hub sends.
// The first byte of the input picks the surface (the byte less '0', modulo
// 5: the seeds use the digits '0' to '4'), the rest is the text it is given:
//
//   0  topics: "BASE\nTOPIC" or "BASE\tPREFIX\nTOPIC" with the hub
//      discovery prefix PREFIX (without a line end, the base is "kovi",
//      discovery is off and the whole text is the topic; a prefix the
//      configuration would refuse turns discovery off). The checks on names
//      agree with what a name is (1 to 128 bytes of UTF-8 without control
//      characters, MQTT wildcards or /, the reserved ids and subtopics
//      aside), worked out here on their own. A topic that parses as a
//      message for the bridge is the one the topic builders make for the
//      names it carries, and comes without a problem exactly when those
//      names are acceptable. For the names in the topic's levels, the topics
//      built for them parse back to them, no topic the bridge publishes
//      parses as a message for it (it would take its own outputs as input),
//      and two different names never give the hub the same name.
//   1  the configuration file: any text. It gives a configuration or the
//      problems, each "FILE: ...", never a fault; a configuration that
//      passes holds only values the bridge can run with. The files it
//      names are looked up beside it, in a scratch folder holding a rule
//      pack, a device description, a password and TLS files (and a few
//      files that are not what a member wants); a text naming an absolute
//      path or one with .. is skipped, so nothing outside that folder is read.
//   2  an imported device row: any JSON. import_row takes it or says why;
//      a row it takes is exported as `kovi-bridge export` prints it, and
//      that text imports as the same row and exports as the same text.
//   3  the router: a first line "i/N MAX" (the shard, --shard's syntax, and
//      max_payload in bytes; 0/1 and 262144 when it does not read), then
//      one broker message a line, "TOPIC\tPAYLOAD" (at most kMaxMessages),
//      on the base topic "kovi" with hub discovery under "hubs". The router
//      runs as the bridge wires it, with an unopened transport (what it
//      publishes waits there) and devices whose workers never start (what
//      reaches a device waits in its queue). Each message has the fate its
//      topic and payload call for, and no other: refused; queued for its
//      device (an input, a command, a hub's command, an add, a remove);
//      answered at once (the remove of a device that is not there); left
//      alone (not the bridge's, another shard's); or, for the hub's birth
//      message, every device not waiting to publish again asked to.
//   4  a device as the hub sees it: a first line, a step's outputs (a JSON
//      array; a "descriptor" output makes the hub entities, "value" outputs
//      their states), then a hub's command a line, "KEY\tPAYLOAD", read as
//      the device reads a command from <base>/<id>/hub/<KEY>/set (UTF-8
//      text only: the router refuses any other payload). No two
//      entities share a config topic, and no message for the hub parses as
//      a message for the bridge. A command gives driver inputs or the reason
//      it is refused, never both: each input a "command" for a property of
//      the entity commanded, its value written as it reads back (no number
//      the JSON text cannot hold).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "devices.h"
#include "discovery.h"
#include "hub_commands.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/utf8.h"
#include "publish.h"
#include "router.h"
#include "shard.h"
#include "store.h"
#include "topics.h"
#include "transport.h"

namespace {

namespace kb = kovi::bridge;
namespace json = kovi::json;
using json::Value;

constexpr std::size_t kMaxMessages = 32;

[[noreturn]] void fail(std::string_view why, std::string_view detail) {
  std::fprintf(stderr, "kovi_fuzz_bridge: %.*s\n  %.*s\n", static_cast<int>(why.size()), why.data(),
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

// ---- topics ------------------------------------------------------------------

// What a name in a topic level is, worked out apart from the bridge's
// checks: 1 to 128 bytes of well-formed UTF-8 without C0 or C1 control
// characters (C1 ones are the only sequences C2 80 to C2 9F), DEL, the MQTT
// wildcards or /.
bool name_ok(std::string_view s) {
  if (s.empty() || s.size() > kb::kMaxNameBytes || !kovi::valid_utf8(s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || c == '+' || c == '#' || c == '/') return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

bool id_ok(std::string_view s) { return name_ok(s) && s != "bridge" && s != "device"; }

bool property_ok(std::string_view s) {
  return name_ok(s) && s != "event" && s != "reject" && s != "descriptor" && s != "availability" && s != "error" &&
         s != "hub";
}

bool base_ok(std::string_view s) {
  if (s.empty() || s.front() == '$') return false;
  std::size_t count = 0;
  for (;;) {
    const std::size_t slash = s.find('/');
    if (++count > 32 || !name_ok(s.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    s.remove_prefix(slash + 1);
  }
}

std::string shown(const kb::InboundTopic& t) {
  return "kind " + std::to_string(static_cast<int>(t.kind)) + " device \"" + t.device + "\" property \"" +
         t.property + "\" problem \"" + t.problem + "\"";
}

void expect_parse(const kb::Topics& topics, const std::string& topic, kb::Inbound kind, std::string_view device,
                  std::string_view property) {
  const kb::InboundTopic t = topics.parse(topic);
  if (t.kind != kind || t.device != device || t.property != property || !t.problem.empty())
    fail("a built topic does not parse back to its names", topic + " -> " + shown(t));
}

// A topic the bridge publishes is never a message for it.
void not_inbound(const kb::Topics& topics, const std::string& topic) {
  const kb::InboundTopic t = topics.parse(topic);
  if (t.kind != kb::Inbound::Unknown && t.problem.empty())
    fail("a topic the bridge publishes parses as a message for it", topic + " -> " + shown(t));
}

void names(const kb::Topics& topics, std::string_view id, std::string_view property) {
  if (!id_ok(id)) return;
  const kb::Discovery discovery(topics);
  expect_parse(topics, topics.device_input(id), kb::Inbound::DeviceInput, id, "");
  if (property_ok(property)) {
    expect_parse(topics, topics.command(id, property), kb::Inbound::Command, id, property);
    not_inbound(topics, topics.value(id, property));
    not_inbound(topics, topics.event(id, property));
    if (discovery.enabled()) {
      expect_parse(topics, topics.hub_command(id, property), kb::Inbound::HubCommand, id, property);
      not_inbound(topics, topics.hub_state(id, property));
      not_inbound(topics, discovery.config_topic("switch", id, kb::hub_name(property)));
    }
  }
  for (const std::string& t : {topics.device_send(id), topics.reject(id), topics.descriptor(id),
                               topics.availability(id), topics.error(id)})
    not_inbound(topics, t);
}

// Names the hub sees (node and object ids) are made of the bridge's names:
// two different names never give the same one.
void hub_names(std::string_view a, std::string_view b) {
  if (a != b && kb::hub_name(a) == kb::hub_name(b))
    fail("two names give the hub the same name", std::string(a) + "\n" + std::string(b) + "\n" + kb::hub_name(a));
}

// Whether a discovery prefix and a base topic share topics: the same, or
// one under the other. A configuration refuses such a pair.
bool overlapping(std::string_view prefix, std::string_view base) {
  auto under = [](std::string_view inner, std::string_view outer) {
    return inner.size() > outer.size() && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/';
  };
  return prefix == base || under(prefix, base) || under(base, prefix);
}

void topic_case(std::string_view text) {
  std::string_view base = "kovi", prefix;
  if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos) {
    base = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (const std::size_t tab = base.find('\t'); tab != std::string_view::npos) {
      prefix = base.substr(tab + 1);
      base = base.substr(0, tab);
    }
  }
  if (kb::base_problem(base).empty() != base_ok(base)) fail("base_problem is wrong", base);
  if (kb::base_problem(prefix).empty() != base_ok(prefix)) fail("base_problem is wrong", prefix);
  // The prefixes a configuration takes.
  if (!base_ok(prefix) || overlapping(prefix, base)) prefix = {};
  const kb::Topics topics{std::string(base), std::string(prefix)};
  const std::string topic(text);

  const kb::InboundTopic t = topics.parse(topic);
  const bool id_fine = kb::id_problem(t.device).empty();
  const bool property_fine = kb::property_problem(t.property).empty();
  switch (t.kind) {
    case kb::Inbound::Unknown:
      if (!t.device.empty() || !t.property.empty() || !t.problem.empty()) fail("an unknown topic with names", shown(t));
      break;
    case kb::Inbound::DeviceInput:
      if (topic != topics.device_input(t.device) || !t.property.empty()) fail("not a device input's topic", shown(t));
      if (t.problem.empty() != id_fine) fail("a device input's problem does not match its id", shown(t));
      break;
    case kb::Inbound::Command:
      if (topic != topics.command(t.device, t.property)) fail("not a command's topic", shown(t));
      if (t.problem.empty() != (id_fine && property_fine)) fail("a command's problem does not match its names", shown(t));
      break;
    case kb::Inbound::HubCommand:
      if (prefix.empty() || topic != topics.hub_command(t.device, t.property)) fail("not a hub command's topic", shown(t));
      if (t.problem.empty() != (id_fine && name_ok(t.property)))
        fail("a hub command's problem does not match its names", shown(t));
      break;
    case kb::Inbound::HubStatus:
      if (prefix.empty() || topic != topics.hub_status() || !t.device.empty() || !t.property.empty() ||
          !t.problem.empty())
        fail("not the hub's status topic", shown(t));
      break;
    case kb::Inbound::AddDevice:
    case kb::Inbound::RemoveDevice: {
      const std::string expected = t.kind == kb::Inbound::AddDevice ? topics.bridge_add() : topics.bridge_remove();
      if (topic != expected || !t.device.empty() || !t.property.empty() || !t.problem.empty())
        fail("not the bridge's request topic", shown(t));
      break;
    }
  }
  for (const std::string& own : {topics.bridge_state(), topics.bridge_response(), topics.bridge_stats(),
                                 kb::Discovery(topics).bridge_config().topic})
    not_inbound(topics, own);

  // The topic's levels as names: each level as an id, and the next one as
  // its property.
  std::vector<std::string_view> levels;
  for (std::string_view rest = text; levels.size() < 8;) {
    const std::size_t slash = rest.find('/');
    levels.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string_view level = levels[i];
    if (kb::id_problem(level).empty() != id_ok(level)) fail("id_problem is wrong", level);
    if (kb::property_problem(level).empty() != property_ok(level)) fail("property_problem is wrong", level);
    names(topics, level, i + 1 < levels.size() ? levels[i + 1] : level);
    if (i > 0) hub_names(levels[i - 1], level);
  }
}

// ---- configuration -----------------------------------------------------------

// The scratch folder the configuration's files are looked up in.
std::string& folder() {
  static std::string path;
  return path;
}

void write_file(const std::string& name, std::string_view text) {
  std::ofstream out(folder() + "/" + name, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write a scratch file", name);
}

void make_folder() {
  char path[] = "/tmp/kovi_fuzz_bridge.XXXXXX";
  if (::mkdtemp(path) == nullptr) fail("cannot make the scratch folder", path);
  folder() = path;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
  });
  write_file("pack.json", "{}");
  write_file("lamp.json", R"({"id":"lamp1","name":"Desk lamp"})");
  write_file("list.json", "[]");
  write_file("broken.json", R"({"id":)");
  write_file("password", "secret\nnot the password\n");
  write_file("ca.pem", "");
  write_file("cert.pem", "");
  write_file("key.pem", "");
}

// Whether a string of the configuration could name a file outside the
// scratch folder.
bool leaves_folder(const Value& v) {
  if (v.is_string()) return v.as_string().starts_with('/') || v.as_string().find("..") != std::string_view::npos;
  for (const Value& item : v.items())
    if (leaves_folder(item)) return true;
  for (const json::Member& m : v.members())
    if (leaves_folder(m.value)) return true;
  return false;
}

void config_case(std::string_view text) {
  if (const json::ReadResult r = json::read(text); r.ok() && leaves_folder(r.value)) return;
  const std::string file = folder() + "/bridge.json";
  const kb::ConfigLoad load = kb::parse_config(file, text);
  for (const std::string& e : load.errors)
    if (!e.starts_with(file + ": ")) fail("a configuration problem without its file", e);
  if (!load.ok()) return;

  const kb::Config& c = load.config;
  auto wrong = [&](std::string_view what) { fail(what, text); };
  if (c.file != file || c.folder != folder()) wrong("the configuration's file or folder");
  const kb::BrokerConfig& b = c.broker;
  if (b.host.empty() || b.port < 1 || b.port > 65535 || b.client_id.empty() || b.client_id.size() > 200 ||
      b.keepalive < 5 || b.keepalive > 65535)
    wrong("a broker setting out of range passed");
  if (b.password && !b.user) wrong("a password without a user passed");
  if (b.password && (b.password->find('\n') != std::string::npos || b.password->find('\r') != std::string::npos))
    wrong("the password holds a line end");
  if (!b.tls.cert.empty() != !b.tls.key.empty() || (!b.tls.cert.empty() && b.tls.ca.empty()))
    wrong("a TLS client certificate without its key or CA passed");
  if (!kb::base_problem(c.base_topic).empty()) wrong("a bad base topic passed");
  if (c.discovery.enabled &&
      (!kb::base_problem(c.discovery.prefix).empty() || overlapping(c.discovery.prefix, c.base_topic)))
    wrong("a bad discovery prefix passed");
  if (c.packs.empty() || c.database.empty()) wrong("no rule packs or no database passed");
  if (!c.options.is_object()) wrong("options that are not an object passed");
  for (std::size_t i = 0; i < c.devices.size(); ++i) {
    const kb::DeviceConfig& d = c.devices[i];
    if (!kb::id_problem(d.id).empty()) wrong("a bad device id passed");
    for (std::size_t j = 0; j < i; ++j)
      if (c.devices[j].id == d.id) wrong("two devices of one id passed");
    if (!d.description.is_object() || !d.options.is_object()) wrong("a device's description or options passed");
  }
  if (c.workers > 1024 || c.commit_interval_ms > 10000 || c.max_payload < 64 ||
      c.max_payload > (std::size_t{64} << 20))
    wrong("a count out of range passed");
  if (!(c.stats_interval_s >= 0 && c.stats_interval_s <= 86400) || !(c.time_scale > 0 && c.time_scale <= 1e6))
    wrong("a time setting out of range passed");
}

// ---- device rows -------------------------------------------------------------

bool same_row(const kb::DeviceRow& a, const kb::DeviceRow& b) {
  if (a.id != b.id || a.description != b.description || a.options != b.options || a.state != b.state ||
      a.settings != b.settings || a.pack != b.pack || a.timers.size() != b.timers.size())
    return false;
  for (std::size_t i = 0; i < a.timers.size(); ++i)
    if (a.timers[i].name != b.timers[i].name || a.timers[i].deadline != b.timers[i].deadline) return false;
  return true;
}

// JSON object text, as the row holds it (empty when optional).
bool object_text(std::string_view text, bool optional) {
  if (text.empty()) return optional;
  const json::ReadResult r = json::read(text);
  return r.ok() && r.value.is_object();
}

void row_case(std::string_view text) {
  if (!kovi::valid_utf8(text)) return;
  const json::ReadResult doc = json::read(text);
  if (!doc.ok()) return;
  kb::DeviceRow row;
  std::string error;
  if (!kb::import_row(doc.value, row, error)) {
    if (error.empty()) fail("a row refused without a reason", text);
    return;
  }
  if (row.id.empty() || !object_text(row.description, false) || !object_text(row.options, false) ||
      !object_text(row.state, true) || !object_text(row.settings, true))
    fail("an imported row holds what is not a JSON object", text);
  for (const kb::TimerRow& t : row.timers)
    if (t.name.empty() || !std::isfinite(t.deadline)) fail("an imported timer without a name or deadline", text);

  // As `kovi-bridge export` prints it and `kovi-bridge import` reads it.
  const std::string exported = json::to_json(kb::export_row(row));
  const json::ReadResult back = json::read(exported);
  if (!back.ok()) fail("an exported row does not read", exported);
  kb::DeviceRow again;
  if (!kb::import_row(back.value, again, error)) fail("an exported row does not import: " + error, exported);
  if (!same_row(row, again)) fail("an exported row imports as another row", exported);
  if (json::to_json(kb::export_row(again)) != exported) fail("a row exports as another text", exported);
}

// ---- router ------------------------------------------------------------------

kb::GroupCommit& commit() {
  // Without a store: nothing is written, each submission's `after` runs
  // on the committer's thread.
  static kb::GroupCommit group(nullptr, std::chrono::milliseconds(5));
  return group;
}

// The base topic "kovi", hub discovery under "hubs".
const kb::Topics& router_topics() {
  static const kb::Topics topics("kovi", "hubs");
  return topics;
}

// What becomes of one message: refused (the router's count), tasks queued
// for devices, answers the devices publish at once.
struct Fate {
  int refused = 0;
  int queued = 0;
  int answered = 0;
  bool operator==(const Fate&) const = default;
  std::string text() const {
    return "refused " + std::to_string(refused) + ", queued " + std::to_string(queued) + ", answered " +
           std::to_string(answered);
  }
};

// The devices of one run, as the messages so far made them: those added
// (a device stays until its removal is stepped, which never happens here),
// and those already waiting to publish their retained topics again.
struct Fleet {
  std::set<std::string, std::less<>> present;
  std::set<std::string, std::less<>> republishing;
};

// The fate the topic and payload call for, and what it does to the fleet.
Fate expected_fate(Fleet& fleet, const kb::Shard& shard, std::size_t max_payload, const std::string& topic,
                   const std::string& payload) {
  constexpr Fate kLeftAlone{}, kRefused{1, 0, 0}, kQueued{0, 1, 0}, kAnswered{0, 0, 1};
  const kb::InboundTopic t = router_topics().parse(topic);
  if (t.kind == kb::Inbound::Unknown) return kLeftAlone;
  if (t.kind == kb::Inbound::HubStatus) {
    // The hub's birth: every device not waiting already publishes again.
    if (payload != "online") return kLeftAlone;
    Fate f;
    for (const std::string& id : fleet.present) f.queued += fleet.republishing.insert(id).second;
    return f;
  }
  if (!t.problem.empty()) return kRefused;
  const bool for_device = t.kind == kb::Inbound::DeviceInput || t.kind == kb::Inbound::Command ||
                          t.kind == kb::Inbound::HubCommand;
  if (for_device && !shard.serves(t.device)) return kLeftAlone;
  if (payload.size() > max_payload) return kRefused;
  const bool there = fleet.present.contains(t.device);
  const json::ReadResult r = json::read(payload);
  const Value& request = r.value;
  switch (t.kind) {
    case kb::Inbound::DeviceInput: {
      const Value& type = request.get("type");
      const bool input = r.ok() && request.is_object() && type.is_string() && type.as_string() != "timer";
      return input && there ? kQueued : kRefused;
    }
    case kb::Inbound::Command:
      // A payload that is not JSON is the command's value as a string.
      return (r.ok() || kovi::valid_utf8(payload)) && there ? kQueued : kRefused;
    case kb::Inbound::HubCommand:
      // Read in the device's turn, by what its hub entity takes.
      return kovi::valid_utf8(payload) && there ? kQueued : kRefused;
    case kb::Inbound::AddDevice: {
      const Value& id = request.get("id");
      if (!r.ok() || !request.is_object() || !id.is_string() || !id_ok(id.as_string())) return kRefused;
      if (!shard.serves(id.as_string())) return kLeftAlone;
      const Value& options = request.get("options");
      if (!request.get("description").is_object() || !(options.is_null() || options.is_object())) return kRefused;
      fleet.present.emplace(id.as_string());
      return kQueued;
    }
    case kb::Inbound::RemoveDevice: {
      const Value& id = request.get("id");
      if (!r.ok() || !id.is_string() || !id_ok(id.as_string())) return kRefused;
      if (!shard.serves(id.as_string())) return kLeftAlone;
      return fleet.present.contains(id.as_string()) ? kQueued : kAnswered;
    }
    case kb::Inbound::HubStatus:
    case kb::Inbound::Unknown: break;
  }
  return kLeftAlone;
}

std::string_view next_line(std::string_view& text) {
  const std::size_t nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

void router_case(std::string_view text) {
  // "i/N MAX"
  const std::string_view settings = next_line(text);
  const std::size_t space = settings.find(' ');
  std::string error;
  const std::optional<kb::Shard> parsed = kb::parse_shard(settings.substr(0, space), error);
  if (parsed && (parsed->count < 1 || parsed->count > 4096 || parsed->index >= parsed->count))
    fail("parse_shard took a shard out of range", settings);
  const kb::Shard shard = parsed.value_or(kb::Shard{});
  std::size_t max_payload = 262144;
  if (space != std::string_view::npos) {
    const std::size_t n = std::strtoul(std::string(settings.substr(space + 1)).c_str(), nullptr, 10);
    if (n >= 64 && n <= (std::size_t{64} << 20)) max_payload = n;
  }

  static const kb::Publisher publisher(router_topics());
  static const kb::Discovery discovery(router_topics());
  std::mutex sent_mutex;
  std::vector<kb::Outgoing> sent;  // what the devices publish at once
  kb::Devices::Wiring dw;
  dw.publisher = &publisher;
  dw.discovery = &discovery;
  dw.commit = &commit();
  dw.run = 1;
  dw.send = [&](std::vector<kb::Outgoing> messages, std::function<void()>) {
    std::lock_guard lock(sent_mutex);
    for (kb::Outgoing& m : messages) sent.push_back(std::move(m));
  };
  dw.done = [](const kb::Origin&) {};
  kb::Devices devices(std::move(dw));
  kb::Transport transport(kb::TransportOptions{}, kb::Transport::Handlers{});
  kb::Router::Wiring rw;
  rw.topics = &router_topics();
  rw.publisher = &publisher;
  rw.discovery = &discovery;
  rw.devices = &devices;
  rw.commit = &commit();
  rw.transport = &transport;
  rw.shard = shard;
  rw.max_payload = max_payload;
  rw.run = 1;
  kb::Router router(rw, {});
  router.connected(1);

  Fleet fleet;
  for (std::size_t n = 1; n <= kMaxMessages && !text.empty(); ++n) {
    const std::string_view line = next_line(text);
    const std::size_t tab = line.find('\t');
    kb::Incoming in;
    in.topic = std::string(line.substr(0, tab));
    in.payload = tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1));
    in.mid = static_cast<int>(n);
    in.connection = 1;
    in.ticket = n;
    const std::string topic = in.topic, payload = in.payload;

    const Fate expected = expected_fate(fleet, shard, max_payload, topic, payload);
    const std::uint64_t refused = router.refused();
    const std::size_t queued = devices.figures().queued, answers = sent.size();
    router.message(std::move(in));
    commit().flush();  // the answers made at once are out
    const Fate seen{static_cast<int>(router.refused() - refused), static_cast<int>(devices.figures().queued - queued),
                    static_cast<int>(sent.size() - answers)};
    if (seen != expected) fail("a message's fate: " + seen.text() + ", not " + expected.text(), topic + "\t" + payload);
    if (expected.answered != 0) {
      // {"correlation": the request's, "ok": false, "error": ...}
      const json::ReadResult answer = json::read(sent.back().payload);
      const Value correlation = json::read(payload).value.get("correlation");
      if (sent.back().topic != router_topics().bridge_response() || !answer.ok() ||
          answer.value.get("ok").as_bool() || !answer.value.get("error").is_string() ||
          json::to_json(answer.value.get("correlation")) != json::to_json(correlation))
        fail("a wrong answer to a remove", sent.back().payload);
    }
  }
  commit().flush();  // nothing the devices submitted outlives them
}

// ---- the hub's view -----------------------------------------------------------

void hub_case(std::string_view text) {
  const kb::Discovery discovery(router_topics());
  const json::ReadResult outputs = json::read(next_line(text));
  if (!outputs.ok()) return;
  kb::HubView view;
  std::vector<std::string> notes;
  const std::vector<kb::Outgoing> messages = discovery.step("plug1", view, outputs.value, notes);
  for (const kb::Outgoing& m : messages) not_inbound(router_topics(), m.topic);
  std::set<std::string, std::less<>> configs;
  for (const kb::HubEntity& e : view.entities)
    if (!configs.insert(discovery.config_topic(e.component, "plug1", e.object)).second)
      fail("two hub entities of a device share a config topic", e.component + " " + e.key + " -> " + e.object);

  for (std::size_t n = 0; n < kMaxMessages && !text.empty(); ++n) {
    const std::string_view line = next_line(text);
    const std::size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    const std::string_view payload = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    // The router refuses a hub command that is not UTF-8 text.
    if (!kovi::valid_utf8(payload)) continue;
    const kb::HubCommand command = kb::hub_command(view, key, payload);
    if (command.error.empty() == command.inputs.empty())
      fail("a hub command gives inputs and a refusal, or neither", std::string(line) + "\n" + command.error);
    std::string role;
    const kb::HubEntity* entity = view.commanded(key, role);
    for (const Value& input : command.inputs) {
      const std::string text = json::to_json(input);
      const json::ReadResult back = json::read(text);
      const Value& prop = input.get("prop");
      const Value& value = input.get("value");
      if (!back.ok() || json::to_json(back.value) != text || input.get("type").as_string() != "command" ||
          !prop.is_string() || entity == nullptr || !entity->uses(prop.as_string()) ||
          view.descriptor.get("props").find(prop.as_string()) == nullptr ||
          (value.is_number() && !std::isfinite(value.as_double())))
        fail("a hub command gave a wrong input", std::string(line) + "\n" + text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_folder();
  (void)commit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<unsigned char>(data[0] - '0') % 5) {
    case 0: topic_case(text); break;
    case 1: config_case(text); break;
    case 2: row_case(text); break;
    case 3: router_case(text); break;
    default: hub_case(text); break;
  }
  return 0;
}
