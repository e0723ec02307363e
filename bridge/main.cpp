// kovi-bridge: serves a fleet of devices through an MQTT broker with the
// kovi engine (docs/bridge.md). Here the rooms are wired together and the
// bridge's life is run: start, signals (SIGHUP: the rule packs again;
// SIGTERM: stop), the figures, stop; and the export and import of a
// device's row.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kovi/engine.h>

#include "checkpointer.h"
#include "clock.h"
#include "config.h"
#include "deliveries.h"
#include "devices.h"
#include "discovery.h"
#include "engine_client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log.h"
#include "packs.h"
#include "publish.h"
#include "router.h"
#include "shard.h"
#include "store.h"
#include "topics.h"
#include "transport.h"

namespace kb = kovi::bridge;
namespace json = kovi::json;

namespace {

// Exit statuses as the usage text states them: 1 when the bridge cannot run, 2 for configuration
// or command-line problems.
constexpr int kExitRuntime = 1;
constexpr int kExitConfig = 2;

constexpr const char* kUsage =
    "usage: kovi-bridge --config FILE [--shard i/N] [--verbose] [--check]\n"
    "       kovi-bridge export --config FILE --device ID [--shard i/N]\n"
    "       kovi-bridge import --config FILE [--shard i/N] < ROW.json\n"
    "       kovi-bridge --version | --help\n"
    "\n"
    "Serves the devices of the configuration FILE through its MQTT broker with\n"
    "the kovi engine (see docs/bridge.md).\n"
    "  --config FILE  the configuration (JSON)\n"
    "  --check        checks the configuration, the rule packs and the\n"
    "                 configured devices, prints ok and exits 0 (2 on a problem)\n"
    "  --shard i/N    serves only the devices of shard i of N (FNV-1a 64 of the\n"
    "                 id, mod N); the client id gets -i\n"
    "  --verbose      debug lines too\n"
    "  export         prints a device's stored row as JSON (beside a running\n"
    "                 bridge too)\n"
    "  import         stores a row read from standard input (no bridge may run\n"
    "                 on the database)\n"
    "Exit status: 0 done, 1 the bridge could not run, 2 a problem with the\n"
    "configuration or the command line.\n";

// The parsed command line; command stays empty when serving or checking.
struct Args {
  std::string command;  // "", "export", "import"
  std::string config;
  std::string device;
  std::optional<kb::Shard> shard;
  bool check = false;
  bool verbose = false;
};

// Prints the message and the whole usage to standard error and returns 2, for the caller to store
// in status.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "kovi-bridge: %s\n%s", message.c_str(), kUsage);
  return kExitConfig;
}

// Returns the arguments, or nullopt with status set: 0 after --help or --version, 2 after a usage
// error. The subcommand is recognised only as the first argument; --device is accepted only after
// export and --check only without a subcommand, otherwise they fall through to unknown argument.
std::optional<Args> parse_args(int argc, char** argv, int& status) {
  Args args;
  int i = 1;
  if (i < argc && (std::string(argv[i]) == "export" || std::string(argv[i]) == "import")) args.command = argv[i++];
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as the option's value; at the end of argv it sets status and
    // yields nullopt.
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        status = usage_error(std::string(name) + " needs a value");
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      status = 0;
      return std::nullopt;
    } else if (a == "--version") {
      std::printf("kovi-bridge %s\n", KOVI_ENGINE_VERSION);
      status = 0;
      return std::nullopt;
    } else if (a == "--config") {
      auto v = value("--config");
      if (!v) return std::nullopt;
      args.config = *v;
    } else if (a == "--device" && args.command == "export") {
      auto v = value("--device");
      if (!v) return std::nullopt;
      args.device = *v;
    } else if (a == "--shard") {
      auto v = value("--shard");
      if (!v) return std::nullopt;
      std::string error;
      args.shard = kb::parse_shard(*v, error);
      if (!args.shard) {
        status = usage_error(error);
        return std::nullopt;
      }
    } else if (a == "--check" && args.command.empty()) {
      args.check = true;
    } else if (a == "--verbose" || a == "-v") {
      args.verbose = true;
    } else {
      status = usage_error("unknown argument " + a);
      return std::nullopt;
    }
  }
  // Checked after the loop, so --config may appear anywhere among the options.
  if (args.config.empty()) {
    status = usage_error("--config FILE is required");
    return std::nullopt;
  }
  if (args.command == "export" && args.device.empty()) {
    status = usage_error("export needs --device ID");
    return std::nullopt;
  }
  return args;
}

// Prints every configuration error, not only the first, before refusing.
std::optional<kb::Config> load(const Args& args) {
  kb::ConfigLoad load = kb::load_config(args.config);
  for (const std::string& e : load.errors) std::fprintf(stderr, "kovi-bridge: %s\n", e.c_str());
  if (!load.ok()) return std::nullopt;
  return std::move(load.config);
}

kb::Shard shard_of(const Args& args) { return args.shard.value_or(kb::Shard{}); }

// With --shard i/N each instance has its own database: "-i" goes before
// the file name's extension (bridge.db -> bridge-2.db).
std::string database_of(const Args& args, const kb::Config& config) {
  // Without --shard the configured path is used unchanged.
  if (!args.shard) return config.database;
  const std::string suffix = "-" + std::to_string(args.shard->index);
  const std::size_t slash = config.database.rfind('/');
  const std::size_t dot = config.database.rfind('.');
  // The suffix goes before the last dot of the file name: bridge.db gives bridge-2.db,
  // data.d/bridge gives data.d/bridge-2 (the dot is before the last slash), and a dot-file such as
  // run/.db gives run/.db-2.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return config.database + suffix;
  return config.database.substr(0, dot) + suffix + config.database.substr(dot);
}

std::string shard_text(const kb::Shard& s) { return std::to_string(s.index) + "/" + std::to_string(s.count); }

// ---- export and import ----------------------------------------------------

int export_device(const Args& args, const kb::Config& config) {
  std::string error;
  const std::string database = database_of(args, config);
  // Opened for reading only, which is how the usage text allows export beside a running bridge.
  auto store = kb::Store::open(database, kb::Store::Mode::Read, error);
  if (!store) {
    std::fprintf(stderr, "kovi-bridge: %s\n", error.c_str());
    return kExitRuntime;
  }
  auto row = store->device(args.device, error);
  // No row with an empty error means the device is absent; a non-empty error is reported as it is.
  if (!row) {
    std::fprintf(stderr, "kovi-bridge: %s\n",
                 error.empty() ? ("no device " + args.device + " in " + database).c_str() : error.c_str());
    return kExitRuntime;
  }
  std::string text = json::to_json(kb::export_row(*row));
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int import_device(const Args& args, const kb::Config& config) {
  // Reads all of standard input before parsing it as one JSON document.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  json::ReadResult r = json::read(input);
  if (!r.ok()) {
    std::fprintf(stderr, "kovi-bridge: import: standard input: %s\n", r.error.c_str());
    return kExitConfig;
  }
  kb::DeviceRow row;
  std::string error;
  if (!kb::import_row(r.value, row, error)) {
    std::fprintf(stderr, "kovi-bridge: import: %s\n", error.c_str());
    return kExitConfig;
  }
  // The id is checked before the shard, so a malformed id is reported as such rather than as a
  // wrong shard.
  if (std::string problem = kb::id_problem(row.id); !problem.empty()) {
    std::fprintf(stderr, "kovi-bridge: import: id: %s\n", problem.c_str());
    return kExitConfig;
  }
  const kb::Shard shard = shard_of(args);
  // A row is stored only in the database of the shard that serves it; the message names the shard
  // the id maps to.
  if (!shard.serves(row.id)) {
    std::fprintf(stderr, "kovi-bridge: import: device %s belongs to shard %u/%u, not %s\n", row.id.c_str(),
                 shard.of(row.id), shard.count, shard_text(shard).c_str());
    return kExitConfig;
  }
  const std::string database = database_of(args, config);
  auto store = kb::Store::open(database, kb::Store::Mode::Change, error);
  if (!store) {
    std::fprintf(stderr, "kovi-bridge: %s\n", error.c_str());
    return kExitRuntime;
  }
  std::vector<kb::Op> ops;
  // The row goes in as a single PutDevice op through one apply call.
  ops.push_back(kb::op::PutDevice{row});
  if (!store->apply(ops, error)) {
    std::fprintf(stderr, "kovi-bridge: import: %s\n", error.c_str());
    return kExitRuntime;
  }
  std::fprintf(stderr, "kovi-bridge: imported device %s into %s\n", row.id.c_str(), database.c_str());
  return 0;
}

// ---- the bridge -----------------------------------------------------------

std::vector<kb::DeviceSetup> configured_devices(const kb::Config& config, const kb::Shard& shard) {
  // The configured devices this shard serves, with their own description and options.
  std::vector<kb::DeviceSetup> out;
  for (const kb::DeviceConfig& d : config.devices) {
    if (!shard.serves(d.id)) continue;
    out.push_back({d.id, d.description, d.options});
  }
  return out;
}

// --check: the packs install and every configured device's driver is made.
int check(const kb::Config& config, const kb::Shard& shard) {
  // Loading against an empty PackSet always installs the packs, since there is no current id to
  // reuse.
  kb::Packs packs(config.packs);
  kb::PackSet set;
  std::string error;
  if (!packs.load({}, set, error)) {
    std::fprintf(stderr, "kovi-bridge: %s: packs: %s\n", config.file.c_str(), error.c_str());
    return kExitConfig;
  }
  int status = 0;
  std::size_t i = 0;
  for (const kb::DeviceConfig& d : config.devices) {
    // Each device's options are the global options with its own deep-merged over them, and its
    // description gets the configured id when it has no string id, as the engine's create receives
    // them.
    json::Value options = config.options;
    json::deep_merge(options, d.options);
    json::Value description = d.description;
    if (!description.get("id").is_string()) description.set("id", json::Value(d.id));
    std::string state;
    if (!kb::engine::create(set.rules_id, json::to_json(description), json::to_json(options), state, error)) {
      std::fprintf(stderr, "kovi-bridge: %s: devices[%zu]: device %s: %s\n", config.file.c_str(), i, d.id.c_str(),
                   error.c_str());
      // Keeps going, so every device that fails is reported, not only the first.
      status = kExitConfig;
    }
    ++i;
  }
  if (status == 0) {
    auto count = [](std::size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string summary = count(config.packs.size(), "rule pack file", "rule pack files") + ", " +
                          count(config.devices.size(), "device", "devices");
    // The shard is mentioned only when there is more than one; the check itself covers every
    // configured device, not only this shard's.
    if (shard.count > 1)
      summary += " (" + std::to_string(configured_devices(config, shard).size()) + " of them in shard " +
                 shard_text(shard) + ")";
    std::printf("%s: ok, %s\n", config.file.c_str(), summary.c_str());
  }
  return status;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - 1);
  return values[at];
}

// Serves until SIGTERM or SIGINT: installs the packs, loads the store, wires transport, devices
// and router, loops on signals, housekeeping and figures, then shuts down in order.
int run(const Args& args, kb::Config config) {
  const kb::Shard shard = shard_of(args);
  kb::Packs packs(config.packs);
  kb::PackSet current;
  std::string error;
  if (!packs.load({}, current, error)) {
    kb::log_error("cannot start: " + error);
    return kExitConfig;
  }

  std::unique_ptr<kb::Store> store;
  std::unique_ptr<kb::Checkpointer> checkpointer;
  std::vector<kb::DeviceRow> rows;
  std::vector<kb::Deliveries::Earlier> earlier;
  // With persistence the store, its checkpointer, the stored rows and the earlier deliveries are
  // all loaded before anything connects; any failure here ends the start with status 1.
  if (config.persistence) {
    store = kb::Store::open(database_of(args, config), kb::Store::Mode::Run, error);
    if (!store) {
      kb::log_error("cannot start: " + error);
      return kExitRuntime;
    }
    checkpointer = kb::Checkpointer::start(store->path(), error);
    if (!checkpointer) {
      kb::log_error("cannot start: " + error);
      return kExitRuntime;
    }
    std::vector<std::string> problems;
    std::vector<kb::DeviceRow> loaded;
    if (!store->load(loaded, problems, error)) {
      kb::log_error("cannot start: " + error);
      return kExitRuntime;
    }
    // Rows the store could not load are logged and left in the database untouched.
    for (const std::string& p : problems) kb::log_error(p + "; the device is left out, its row as it is");
    for (kb::DeviceRow& row : loaded) {
      // Stored ids are checked again; a bad one is logged through shown, since it comes from the
      // file.
      if (std::string problem = kb::id_problem(row.id); !problem.empty()) {
        kb::log_error("stored device " + kb::shown(row.id) + " is left out: " + problem);
      } else if (!shard.serves(row.id)) {
        kb::log_warn("stored device " + row.id + " belongs to shard " + std::to_string(shard.of(row.id)) + "/" +
                     std::to_string(shard.count) + ", not " + shard_text(shard) +
                     "; it is left out (move it with export and import)");
      } else {
        rows.push_back(std::move(row));
      }
    }
    std::vector<kb::Delivery> stored;
    if (!store->earlier_deliveries(stored, error)) {
      kb::log_error("cannot start: " + error);
      return kExitRuntime;
    }
    for (kb::Delivery& d : stored)
      earlier.push_back({static_cast<int>(d.mid), d.digest, d.seq, std::move(d.messages)});
  } else {
    kb::log_warn("persistence is off: driver states live in memory only");
  }

  // Zero workers in the configuration means one per hardware thread, and at least one, since
  // hardware_concurrency may report 0.
  const unsigned workers = config.workers != 0 ? config.workers : std::max(1u, std::thread::hardware_concurrency());
  // An empty discovery prefix is passed when discovery is off.
  kb::Topics topics(config.base_topic, config.discovery.enabled ? config.discovery.prefix : std::string());
  kb::Publisher publisher(topics);
  kb::Discovery discovery(topics);
  kb::Clock clock(config.time_scale);
  // Without persistence store is null, and the commit is given a null store.
  kb::GroupCommit commit(store.get(), std::chrono::milliseconds(config.commit_interval_ms));

  kb::TransportOptions t;
  t.host = config.broker.host;
  t.port = config.broker.port;
  // Sharded instances connect with distinct client ids; without --shard nothing is added.
  t.client_id = config.broker.client_id + (args.shard ? "-" + std::to_string(shard.index) : "");
  t.user = config.broker.user;
  t.password = config.broker.password;
  t.tls_ca = config.broker.tls.ca;
  t.tls_cert = config.broker.tls.cert;
  t.tls_key = config.broker.tls.key;
  t.keepalive = config.broker.keepalive;
  // The broker's last will: offline is published on the bridge state topic if the connection ends
  // without the bridge's own stop.
  t.will_topic = topics.bridge_state();
  t.will_payload = "offline";
  t.subscriptions = topics.subscriptions();

  // Wired in order of need; the router and the transport point at each other.
  kb::Router* router_ptr = nullptr;
  // The callbacks read router_ptr when they run; it is set below, before transport.open, so the
  // router exists by the time the transport can call them.
  kb::Transport transport(t, {[&](kb::Incoming&& in) { router_ptr->message(std::move(in)); },
                              [&](std::uint64_t c) { router_ptr->connected(c); },
                              [&](std::uint64_t c) { router_ptr->subscribed(c); },
                              [&](std::uint64_t c, std::uint64_t f, std::uint64_t th) {
                                router_ptr->acknowledged(c, f, th);
                              }});
  kb::Devices::Wiring dw;
  dw.publisher = &publisher;
  dw.discovery = discovery.enabled() ? &discovery : nullptr;
  dw.clock = &clock;
  dw.commit = &commit;
  dw.run = store ? store->run() : 0;
  dw.persistence = config.persistence;
  dw.workers = workers;
  dw.default_options = config.options;
  // Devices publish through the transport, handing the delivered callback on with the messages.
  dw.send = [&](std::vector<kb::Outgoing> messages, std::function<void()> delivered) {
    transport.publish(std::move(messages), std::move(delivered));
  };
  // Devices report the end of an origin's handling to the router through done.
  dw.done = [&](const kb::Origin& o) { router_ptr->done(o); };
  kb::Devices devices(dw);
  kb::Router::Wiring rw;
  rw.topics = &topics;
  rw.publisher = &publisher;
  rw.discovery = dw.discovery;
  rw.devices = &devices;
  rw.commit = &commit;
  rw.transport = &transport;
  rw.shard = shard;
  rw.max_payload = config.max_payload;
  rw.run = dw.run;
  rw.persistence = config.persistence;
  // The router takes over the earlier deliveries loaded from the store.
  kb::Router router(rw, std::move(earlier));
  router_ptr = &router;

  // Connected only once everything is wired; the pack, the devices, their restore and the clock
  // follow, and transport.start comes last.
  if (!transport.open(error)) {
    kb::log_error("cannot start: " + error);
    return kExitRuntime;
  }
  devices.set_pack(current.rules_id, current.digest);
  devices.start();
  const std::size_t stored = rows.size();
  // Stored rows and configured devices are given together; stored counted the rows before they are
  // moved.
  devices.restore(std::move(rows), configured_devices(config, shard));
  clock.start([&](const std::string& device, const std::string& name) { devices.timer(device, name); });
  transport.start();
  kb::log_info("kovi-bridge " + std::string(KOVI_ENGINE_VERSION) + " started: " + std::to_string(stored) +
               " stored devices, " + std::to_string(configured_devices(config, shard).size()) +
               " configured, shard " + shard_text(shard) + ", " + std::to_string(workers) + " workers, broker " +
               t.host + ":" + std::to_string(t.port) + ", database " +
               (config.persistence ? database_of(args, config) : std::string("(none: persistence off)")) +
               ", discovery " + (discovery.enabled() ? "under " + config.discovery.prefix : std::string("off")));

  std::atomic<bool> reload_asked{false};
  std::string watch_error;
  // The watcher does not reload itself: it sets reload_asked and sends SIGUSR1, so the main loop's
  // sigtimedwait wakes and runs reload on this thread. If watching fails, reloads come only from
  // SIGHUP.
  if (!packs.watch([&] { reload_asked.store(true); kill(getpid(), SIGUSR1); }, watch_error))
    kb::log_warn(watch_error + "; send SIGHUP after changing a pack");

  // Pack updates: one at a time, on this thread; the packs a device still
  // uses are kept installed, the others removed.
  std::map<std::string, bool> installed{{current.rules_id, true}};
  // Guards installed, which both reload and the remake_all callback change.
  std::mutex reload_mutex;
  auto reload = [&] {
    kb::PackSet next;
    std::string why;
    kb::log_info("reading the rule packs again");
    // Loading against current reuses its id when the digest is unchanged, which the check below
    // treats as no change. On failure a response with ok false and a null correlation is
    // published.
    if (!packs.load(current, next, why)) {
      kb::log_error(why + "; the packs in use stay");
      json::Value body = json::Value::object();
      body.append("correlation", json::Value());
      body.append("ok", json::Value(false));
      body.append("error", json::Value(why));
      body.append("reload", json::Value("packs"));
      transport.publish(publisher.response(std::move(body)));
      return;
    }
    if (next.rules_id == current.rules_id) {
      kb::log_info("the rule packs did not change");
      return;
    }
    {
      std::lock_guard lock(reload_mutex);
      installed[next.rules_id] = true;
    }
    // current is switched before remaking, so the next reload compares against the new set.
    current = next;
    devices.set_pack(next.rules_id, next.digest);
    // next is captured by value. When remaking is done, every installed pack other than the new
    // one that no device reports in use is removed from the engine, so packs a device still runs
    // on stay installed.
    devices.remake_all([&, next](std::size_t failed, std::vector<std::string> in_use) {
      {
        std::lock_guard lock(reload_mutex);
        for (auto it = installed.begin(); it != installed.end();) {
          if (it->first != next.rules_id && std::find(in_use.begin(), in_use.end(), it->first) == in_use.end()) {
            kb::engine::remove_rules(it->first);
            it = installed.erase(it);
          } else {
            ++it;
          }
        }
      }
      kb::log_info("the new rule packs are in use" +
                   (failed != 0 ? "; " + std::to_string(failed) + " devices could not be made with them" : ""));
      json::Value body = json::Value::object();
      body.append("correlation", json::Value());
      body.append("ok", json::Value(true));
      body.append("reload", json::Value("packs"));
      // The number of devices remake_all could not make with the new packs.
      body.append("failed", json::Value(failed));
      transport.publish(publisher.response(std::move(body)));
    });
  };

  // Signals are taken here only (every thread blocks them).
  sigset_t signals;
  // The same set main blocked before any thread started; here it is waited on.
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  auto last_stats = std::chrono::steady_clock::now();
  auto last_figures = devices.figures();
  std::uint64_t last_refused = 0;
  for (;;) {
    // A tenth of a second: the deliveries acknowledged long enough ago are
    // forgotten in small groups, so that no commit carries many at once.
    timespec tick{0, 100'000'000};
    // Returns the signal taken, or -1 once the tenth of a second passes; every wake, signal or
    // not, runs housekeeping.
    const int s = sigtimedwait(&signals, nullptr, &tick);
    if (s == SIGTERM || s == SIGINT) break;
    // SIGUSR1 reloads only when the watcher set reload_asked; exchange clears it, so one request
    // reloads once.
    if (s == SIGHUP || (s == SIGUSR1 && reload_asked.exchange(false))) reload();
    router.housekeeping();
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - last_stats).count();
    // A stats interval of 0 or less turns the figures off.
    if (config.stats_interval_s > 0 && elapsed >= config.stats_interval_s) {
      const auto f = devices.figures();
      auto c = commit.take_figures();
      json::Value figures = json::Value::object();
      figures.append("devices", json::Value(f.devices));
      // Rates are deltas since the last figures over the elapsed seconds, rounded to one decimal:
      // 150 steps in 30 s gives 5.0.
      figures.append("steps_per_s", json::Value(std::round((f.steps - last_figures.steps) / elapsed * 10) / 10));
      // Failed steps and refused messages.
      const std::uint64_t refused = router.refused();
      // Errors add the devices' failed steps to the messages the router refused, both as deltas.
      const double errors = static_cast<double>(f.errors - last_figures.errors + refused - last_refused);
      figures.append("errors_per_s", json::Value(std::round(errors / elapsed * 10) / 10));
      // The queue adds the devices' queued work to what waits for the commit.
      figures.append("queue", json::Value(f.queued + c.waiting));
      json::Value ms = json::Value::object();
      // percentile sorts c.commit_ms in place; p50 and p99 are rounded to three decimals, and an
      // empty list gives 0.
      ms.append("p50", json::Value(std::round(percentile(c.commit_ms, 0.5) * 1000) / 1000));
      ms.append("p99", json::Value(std::round(percentile(c.commit_ms, 0.99) * 1000) / 1000));
      figures.append("commit_ms", std::move(ms));
      transport.publish(publisher.stats(figures));
      kb::log_debug("stats " + json::to_json(figures));
      last_stats = now;
      last_figures = f;
      last_refused = refused;
    }
  }

  // New work is cut off first (pack watcher, reading, timers), the steps in flight finish and
  // their commits are flushed, the connection closes after the offline state is published, and
  // only then do devices and the commit stop.
  kb::log_info("stopping: finishing the steps in flight");
  packs.stop();
  transport.stop_reading();
  clock.stop();
  devices.drain();
  commit.flush();
  transport.stop({publisher.bridge_state(false)}, 5.0);
  devices.stop();
  commit.stop();
  kb::log_info("stopped");
  return 0;
}

}  // namespace

// Export, import and --check return before any signal masking or mosquitto initialisation.
int main(int argc, char** argv) {
  int status = 0;
  std::optional<Args> args = parse_args(argc, argv, status);
  if (!args) return status;
  kb::set_verbose(args->verbose);
  std::optional<kb::Config> config = load(*args);
  if (!config) return kExitConfig;
  if (args->command == "export") return export_device(*args, *config);
  if (args->command == "import") return import_device(*args, *config);
  if (args->check) return check(*config, shard_of(*args));

  // Every thread started from here on blocks these; the main thread takes
  // them with sigtimedwait. A broken connection is an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  // Blocked before run starts any thread, so every later thread inherits the mask and only run's
  // sigtimedwait takes these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Initialised before any transport is made and cleaned up after run has stopped it.
  mosquitto_lib_init();
  const int code = run(*args, std::move(*config));
  mosquitto_lib_cleanup();
  return code;
}
