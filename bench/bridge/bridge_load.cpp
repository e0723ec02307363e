// kovi-bridge-load: device events through the broker and kovi-bridge, timed
// from the event's publication to the value it makes arriving at a hub.
//
// The devices are the bridge's configured plugs PREFIX0 .. PREFIX{N-1}. Each
// is first brought on line (connected, then its state report) and then sent
// power reports ({"type":"message","channel":"active","json":{"19":V,...}}),
// V one more than the device's last, so that every report changes the
// device's "power" value and the bridge publishes <base>/<id>/power = V/10.
// Two MQTT clients: the devices' (publishing, QoS 1) and the hub's
// (subscribed to <base>/+/power). An event's latency is the time from
// handing it to the devices' client to the hub receiving its value.
//
//   --mode burst: --events E reports, as fast as the bridge takes them with
//     at most --window W unanswered (for --seconds S at most): events per
//     second end to end.
//   --mode rate: --rate R reports per second for --seconds S, spread over the
//     devices in turn: latency p50, p99 and the largest.
//
// In rate mode the first --warmup S seconds (default 1) of events are sent
// but not measured.
//
// With --trace FILE, each fixed-rate event's publication time and latency
// (ms) go to FILE, one line each, to see what a tail belongs to.
//
// With --stand-in, a third client of this program takes the bridge's place:
// it answers each report at once with the value the bridge would publish,
// so the figures are what the broker and the load generator cost alone.
//
// Prints one JSON object: {"mode", "events", "seconds", "events_per_s",
// "p50_ms", "p99_ms", "max_ms", "unanswered"}: the events published, the
// time from the first publication to the last value (or to the end of the
// wait for the stragglers, 30 s at most), the values received per second
// of it, and the events whose value never came.
#include <mosquitto.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string base = "kovi";
  std::string prefix = "plug";
  int devices = 1000;
  std::string mode = "burst";
  long events = 50000;
  int window = 2000;
  double rate = 1000;
  double seconds = 10;
  bool stand_in = false;
  std::string trace;  // --trace FILE: each event's publication time and latency
  double warmup = 1;  // rate mode: seconds of events before the measured ones
};

[[noreturn]] void die(const std::string& m) {
  std::cerr << "kovi-bridge-load: " << m << "\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto v = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--broker") {
      std::string b = v();
      auto c = b.rfind(':');
      if (c == std::string::npos) die("--broker takes HOST:PORT");
      o.host = b.substr(0, c);
      o.port = std::atoi(b.c_str() + c + 1);
    } else if (a == "--base") o.base = v();
    else if (a == "--prefix") o.prefix = v();
    else if (a == "--devices") o.devices = std::atoi(v().c_str());
    else if (a == "--mode") o.mode = v();
    else if (a == "--events") o.events = std::atol(v().c_str());
    else if (a == "--window") o.window = std::atoi(v().c_str());
    else if (a == "--rate") o.rate = std::atof(v().c_str());
    else if (a == "--seconds") o.seconds = std::atof(v().c_str());
    else if (a == "--stand-in") o.stand_in = true;
    else if (a == "--trace") o.trace = v();
    else if (a == "--warmup") o.warmup = std::atof(v().c_str());
    else die("unknown option " + a);
  }
  if (o.devices < 1 || o.window < 1 || o.events < 1 || o.rate <= 0 || o.seconds <= 0) die("counts must be positive");
  if (o.mode != "burst" && o.mode != "rate") die("--mode is burst or rate");
  return o;
}

constexpr int kBase = 1000;  // the first report's power DP (100.0 W)

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  // Per device: the publication time of its k-th report, and how many of
  // its values have arrived.
  std::vector<std::vector<Clock::time_point>> sent;
  std::vector<std::vector<double>> latency_ms;
  std::vector<std::pair<Clock::time_point, double>> answers;  // publication time, latency (--trace)
  std::vector<int> online;  // the device's first value (from its state report) arrived
  std::atomic<long> answered{0};
  std::atomic<long> unexpected{0};
  std::string prefix_topic;  // "<base>/<prefix>"
  Clock::time_point measure_from;  // events published earlier are not measured
};

Shared g;

void on_hub_message(mosquitto*, void*, const mosquitto_message* m) {
  const auto now = Clock::now();
  if (!m->topic || !m->payload) return;
  std::string_view topic(m->topic);
  // <base>/<prefix><n>/power
  if (topic.size() < g.prefix_topic.size() || topic.substr(0, g.prefix_topic.size()) != g.prefix_topic) return;
  topic.remove_prefix(g.prefix_topic.size());
  const auto slash = topic.find('/');
  if (slash == std::string_view::npos) return;
  const int device = std::atoi(std::string(topic.substr(0, slash)).c_str());
  if (device < 0 || device >= static_cast<int>(g.sent.size())) return;
  const double value = std::strtod(std::string(static_cast<const char*>(m->payload), m->payloadlen).c_str(), nullptr);
  const long dp = std::lround(value * 10);
  std::lock_guard lock(g.mu);
  if (!g.online[device]) {
    g.online[device] = 1;
    g.cv.notify_all();
    return;
  }
  const long k = dp - kBase;
  auto& sent = g.sent[device];
  if (k < 0 || k >= static_cast<long>(sent.size()) || sent[k] == Clock::time_point{}) {
    g.unexpected++;
    return;
  }
  const double ms = std::chrono::duration<double, std::milli>(now - sent[k]).count();
  if (sent[k] >= g.measure_from) {
    g.latency_ms[device].push_back(ms);
    g.answers.emplace_back(sent[k], ms);
  }
  sent[k] = Clock::time_point{};
  g.answered++;
  g.cv.notify_all();
}

// The stand-in: <base>/device/<id>/input with {"19":V} -> <base>/<id>/power V/10.
std::string g_base;
void on_stand_in_message(mosquitto* m, void*, const mosquitto_message* msg) {
  if (!msg->topic || !msg->payload) return;
  std::string_view topic(msg->topic);
  const std::string head = g_base + "/device/";
  if (topic.substr(0, head.size()) != head) return;
  topic.remove_prefix(head.size());
  const std::string id(topic.substr(0, topic.find('/')));
  const std::string payload(static_cast<const char*>(msg->payload), msg->payloadlen);
  const auto at = payload.find("\"19\":");
  if (at == std::string::npos) return;
  char value[32];
  std::snprintf(value, sizeof value, "%.1f", std::atol(payload.c_str() + at + 5) / 10.0);
  const std::string out = g_base + "/" + id + "/power";
  mosquitto_publish(m, nullptr, out.c_str(), static_cast<int>(std::strlen(value)), value, 1, true);
}

mosquitto* connect(const Options& o, const std::string& id, bool hub) {
  mosquitto* m = mosquitto_new(id.c_str(), true, nullptr);
  if (!m) die("no MQTT client");
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_max_inflight_messages_set(m, 1000);
  if (hub) mosquitto_message_callback_set(m, on_hub_message);
  if (mosquitto_connect(m, o.host.c_str(), o.port, 60) != MOSQ_ERR_SUCCESS) die("cannot connect to the broker");
  if (hub) {
    std::string filter = o.base + "/+/power";
    mosquitto_subscribe(m, nullptr, filter.c_str(), 0);
  }
  mosquitto_loop_start(m);
  return m;
}

void publish(mosquitto* m, const std::string& topic, const std::string& payload) {
  for (;;) {
    int rc = mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc == MOSQ_ERR_SUCCESS) return;
    if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_OVERSIZE_PACKET) die(std::string("publish: ") + mosquitto_strerror(rc));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  mosquitto_lib_init();
  g.prefix_topic = o.base + "/" + o.prefix;
  g.sent.resize(o.devices);
  g.latency_ms.resize(o.devices);
  g.online.assign(o.devices, 0);
  const long per_device =
      o.mode == "burst" ? (o.events + o.devices - 1) / o.devices
                         : static_cast<long>(o.rate * (o.warmup + o.seconds)) / o.devices + 1;
  for (auto& s : g.sent) s.assign(per_device, Clock::time_point{});

  mosquitto* stand_in = nullptr;
  if (o.stand_in) {
    g_base = o.base;
    stand_in = mosquitto_new(("kovi-bridge-load-stand-in-" + std::to_string(::getpid())).c_str(), true, nullptr);
    mosquitto_int_option(stand_in, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(stand_in, 1000);
    mosquitto_message_callback_set(stand_in, on_stand_in_message);
    if (mosquitto_connect(stand_in, o.host.c_str(), o.port, 60) != MOSQ_ERR_SUCCESS) die("cannot connect to the broker");
    const std::string filter = o.base + "/device/+/input";
    mosquitto_subscribe(stand_in, nullptr, filter.c_str(), 1);
    mosquitto_loop_start(stand_in);
  }
  mosquitto* hub = connect(o, "kovi-bridge-load-hub-" + std::to_string(::getpid()), true);
  mosquitto* devices = connect(o, "kovi-bridge-load-devices-" + std::to_string(::getpid()), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the hub's subscription in place

  std::vector<std::string> input(o.devices);
  for (int d = 0; d < o.devices; ++d) input[d] = o.base + "/device/" + o.prefix + std::to_string(d) + "/input";

  // On line: connected, then a state report; its power value says the
  // device is ready.
  const std::string state =
      R"({"type":"message","channel":"state","json":{"1":true,"9":0,"17":0,"18":452,"19":999,"20":2302,"38":"power_off","41":false}})";
  for (int d = 0; d < o.devices; ++d) {
    publish(devices, input[d], R"({"type":"connected"})");
    publish(devices, input[d], state);
  }
  {
    std::unique_lock lock(g.mu);
    if (!g.cv.wait_for(lock, std::chrono::seconds(60), [&] {
          return std::all_of(g.online.begin(), g.online.end(), [](int x) { return x != 0; });
        }))
      die("the devices did not come on line within 60 s (are they configured in the bridge as " + o.prefix +
          "0.." + o.prefix + std::to_string(o.devices - 1) + "?)");
  }

  long total = o.mode == "burst" ? o.events : static_cast<long>(o.rate * (o.warmup + o.seconds));
  std::vector<long> next(o.devices, 0);
  char buf[160];
  const auto start = Clock::now();
  {
    // The first events at the fixed rate warm the path up (the broker's
    // queues, the bridge's workers and database); they are not measured.
    std::lock_guard lock(g.mu);
    g.measure_from = o.mode == "rate" ? start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(o.warmup))
                                      : start;
  }
  const auto burst_end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (long i = 0; i < total; ++i) {
    const int d = static_cast<int>(i % o.devices);
    if (o.mode == "burst") {
      std::unique_lock lock(g.mu);
      g.cv.wait_until(lock, burst_end, [&] { return i - g.answered.load() < o.window; });
      if (Clock::now() >= burst_end) {
        total = i;  // out of time: what was published is what counts
        break;
      }
    } else {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / o.rate)));
    }
    const long k = next[d]++;
    std::snprintf(buf, sizeof buf, R"({"type":"message","channel":"active","json":{"19":%ld,"t":%ld}})", kBase + k,
                  1718500000L + k);
    {
      std::lock_guard lock(g.mu);
      g.sent[d][k] = Clock::now();
    }
    publish(devices, input[d], buf);
  }
  {
    std::unique_lock lock(g.mu);
    g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.answered.load() >= total; });
  }
  const auto end = Clock::now();
  std::vector<double> all;
  {
    std::lock_guard lock(g.mu);
    for (auto& l : g.latency_ms) all.insert(all.end(), l.begin(), l.end());
  }
  if (!o.trace.empty()) {
    // Each answered event: when it was published (ms from the start) and
    // its latency, in order of publication, to find what a tail belongs to.
    std::vector<std::pair<double, double>> rows;
    std::lock_guard lock(g.mu);
    for (auto& [at, ms] : g.answers)
      rows.emplace_back(std::chrono::duration<double, std::milli>(at - g.measure_from).count(), ms);
    std::sort(rows.begin(), rows.end());
    if (FILE* f = std::fopen(o.trace.c_str(), "w")) {
      for (auto& [at, ms] : rows) std::fprintf(f, "%.3f %.3f\n", at, ms);
      std::fclose(f);
    }
  }
  const double secs = std::chrono::duration<double>(end - start).count();
  const double mx = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  const double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
  std::printf("{\"mode\":\"%s\",\"events\":%ld,\"seconds\":%.3f,\"events_per_s\":%.0f,\"p50_ms\":%.3f,"
              "\"p99_ms\":%.3f,\"max_ms\":%.3f,\"unanswered\":%ld}\n",
              o.mode.c_str(), total, secs, g.answered.load() / secs, p50, p99, mx, total - g.answered.load());
  mosquitto_disconnect(devices);
  mosquitto_disconnect(hub);
  mosquitto_loop_stop(devices, false);
  mosquitto_loop_stop(hub, false);
  mosquitto_destroy(devices);
  mosquitto_destroy(hub);
  if (stand_in) {
    mosquitto_disconnect(stand_in);
    mosquitto_loop_stop(stand_in, false);
    mosquitto_destroy(stand_in);
  }
  mosquitto_lib_cleanup();
  return g.answered.load() >= total ? 0 : 1;
}
