// kovi-device: a device on the broker, as kovi-bridge sees one.
//
// It plays a session (JSON Lines {"at": seconds, "input": {...}}) at its
// times: a device's own input (connected, message, ...) goes out on
// <base>/device/<id>/input, a hub's command on <base>/<id>/<prop>/set, and
// a timer is left to the bridge's own clock. Like a real device it answers
// what the bridge sends it on <base>/device/<id>/send ({"dps":{"2":80}}) with
// the report the device makes ({"type":"message","channel":"active",
// "json":{"2":80}}), unless the session itself holds that report before its
// next command (a recorded session carries the device's answers already).
// With --add it first adds itself through <base>/bridge/devices/add and
// waits for the bridge's answer.
//
// Whatever arrives from the broker is only read: text that is not JSON, a
// send that is not {"dps":{...}}, an oversized message or a retained one is
// told on standard error and ignored.
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;
using Clock = std::chrono::steady_clock;

// The limit applies to the id and to each level of the base topic, both checked by valid_name.
constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kMaxIncoming = 1 << 20;  // larger messages from the broker are ignored

const char* const kUsage =
    "usage: kovi-device --broker HOST:PORT --id ID --session FILE [--base TOPIC] [--time-scale X]\n"
    "                   [--description FILE --add [--options FILE]] [--no-answer] [--stay]\n"
    "                   [--linger SECONDS] [--client-id NAME] [--verbose]\n"
    "  plays SESSION as device ID through the broker: its inputs on BASE/device/ID/input\n"
    "  (commands on BASE/ID/PROP/set) at their times divided by X, and answers what the\n"
    "  bridge sends on BASE/device/ID/send with the device's report. --add adds the device\n"
    "  (DESCRIPTION, OPTIONS) through BASE/bridge/devices/add first. --stay keeps answering\n"
    "  after the session until Ctrl-C; otherwise it ends LINGER seconds (default 1) after\n"
    "  the last input. BASE is kovi, X is 1.\n";

struct Options {
  std::string host;
  int port = 0;
  std::string base = "kovi";
  std::string id;
  std::string session;
  double time_scale = 1.0;
  std::string description;
  std::string device_options;
  bool add = false;
  bool answer = true;
  bool stay = false;
  double linger = 1.0;
  std::string client_id;
  bool verbose = false;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "kovi-device: " << message << "\n" << kUsage;
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "kovi-device: " << message << "\n";
  std::exit(1);
}

bool valid_name(std::string_view s) {
  // Refuses the empty string, anything over kMaxIdLength, control bytes (below 0x20 and DEL), the
  // MQTT wildcards + and #, and /, so the result is exactly one topic level.
  if (s.empty() || s.size() > kMaxIdLength) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '+' || c == '#' || c == '/') return false;
  return true;
}

// One or more topic levels, each a valid name.
bool valid_base(std::string_view base) {
  // Every level between slashes must pass valid_name. "kovi/home" passes, while "kovi//home" and
  // "kovi/" fail at their empty level. A leading $ is refused because MQTT reserves $ topics.
  if (base.empty() || base.front() == '$') return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = base.find('/', from);
    if (!valid_name(base.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from)))
      return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

double parse_number(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The whole text must parse as a number. !(d >= 0) also refuses NaN, and values above 1e9 are
  // refused. "1e3" is read as 1000.
  if (text.empty() || *end != '\0' || !(d >= 0) || d > 1e9) usage_error(flag + " takes a number, not `" + text + "`");
  return d;
}

Options parse_options(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) usage_error(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--broker") {
      std::string b = value(i);
      // Uses the last colon, so a host that contains colons keeps them: "::1:1883" gives host
      // "::1" and port 1883. A colon at position 0 means no host and is refused.
      auto colon = b.rfind(':');
      if (colon == std::string::npos || colon == 0) usage_error("--broker takes HOST:PORT, not `" + b + "`");
      o.host = b.substr(0, colon);
      double port = parse_number("--broker's port", b.substr(colon + 1));
      // The port must be a whole number, so "1883.5" is refused.
      if (port < 1 || port > 65535 || port != static_cast<int>(port)) usage_error("--broker's port must be 1..65535");
      o.port = static_cast<int>(port);
    } else if (a == "--base") {
      o.base = value(i);
    } else if (a == "--id") {
      o.id = value(i);
    } else if (a == "--session") {
      o.session = value(i);
    } else if (a == "--time-scale") {
      o.time_scale = parse_number(a, value(i));
      if (o.time_scale <= 0) usage_error("--time-scale must be above 0");
    } else if (a == "--description") {
      o.description = value(i);
    } else if (a == "--options") {
      o.device_options = value(i);
    } else if (a == "--add") {
      o.add = true;
    } else if (a == "--no-answer") {
      o.answer = false;
    } else if (a == "--stay") {
      o.stay = true;
    } else if (a == "--linger") {
      o.linger = parse_number(a, value(i));
    } else if (a == "--client-id") {
      o.client_id = value(i);
    } else if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else {
      usage_error("unknown option `" + a + "`");
    }
  }
  if (o.host.empty()) usage_error("--broker is required");
  if (o.id.empty()) usage_error("--id is required");
  if (o.session.empty()) usage_error("--session is required");
  // With the id "bridge" or "device", the command topics <base>/<id>/<prop>/set would fall under
  // the <base>/bridge and <base>/device levels that the add and input/send topics use.
  if (!valid_name(o.id) || o.id == "bridge" || o.id == "device")
    usage_error("--id must be 1.." + std::to_string(kMaxIdLength) +
                " bytes without + # / or control characters, and not `bridge` or `device`");
  if (!valid_base(o.base)) usage_error("--base must be topic levels without + # or control characters, not starting with $");
  if (o.add && o.description.empty()) usage_error("--add needs --description");
  if (!o.add && (!o.description.empty() || !o.device_options.empty()))
    usage_error("--description and --options go with --add");
  if (o.client_id.empty()) o.client_id = "kovi-device-" + o.id;
  return o;
}

// Any read failure ends the program with code 1. The file is read whole in binary mode.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Value read_json_file(const std::string& path) {
  auto r = kovi::json::read(read_file(path));
  if (!r.ok()) fail(path + ": " + r.error);
  return std::move(r.value);
}

// One input of the session, at its time.
struct Step {
  double at = 0;
  Value input;
  bool answered = false;  // a report that answered a send
};

// Blank lines are skipped, but n still counts them, so an error names the line as it is in the
// file. Equal times are allowed; only a time earlier than the line before it is refused.
std::vector<Step> read_session(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<Step> steps;
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string where = path + ":" + std::to_string(n) + ": ";
    auto r = kovi::json::read(text);
    if (!r.ok()) fail(where + r.error);
    const Value& at = r.value.get("at");
    const Value& input = r.value.get("input");
    if (!at.is_number() || at.as_double() < 0) fail(where + "\"at\" must be a number of seconds from 0");
    if (!input.is_object() || !input.get("type").is_string()) fail(where + "\"input\" must be an object with a \"type\"");
    // A command's prop becomes a topic level, so it must pass valid_name.
    if (input.get("type").as_string() == "command" && !valid_name(input.get("prop").as_string()))
      fail(where + "a command needs a \"prop\" usable in a topic");
    if (!steps.empty() && at.as_double() < steps.back().at) fail(where + "the inputs must be in the order of their times");
    steps.push_back({at.as_double(), input});
  }
  return steps;
}

std::string timestamp(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%9.3f", seconds);
  return buf;
}

class Device {
 public:
  explicit Device(Options o, std::vector<Step> steps)
      : o_(std::move(o)), steps_(std::move(steps)),
        input_topic_(o_.base + "/device/" + o_.id + "/input"),
        send_topic_(o_.base + "/device/" + o_.id + "/send"),
        response_topic_(o_.base + "/bridge/response") {}

  // Disconnects first, then stops the client thread without forcing it, then frees the client.
  ~Device() {
    if (mosq_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_stop(mosq_, false);
      mosquitto_destroy(mosq_);
    }
  }

  // Runs in this order: callbacks (with this Device as their context), client thread, connect,
  // wait for the subscriptions, optional add, the session, linger or stay, then drain. Returns 130
  // when stopped by a signal, 1 when the add fails, and 0 otherwise.
  int run(const std::atomic<bool>& stop) {
    mosq_ = mosquitto_new(o_.client_id.c_str(), true, this);
    if (!mosq_) fail("cannot make an MQTT client");
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) { static_cast<Device*>(self)->on_connect(rc); });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) { static_cast<Device*>(self)->on_disconnect(rc); });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int mid, int, const int*) {
      static_cast<Device*>(self)->on_subscribe(mid);
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) { static_cast<Device*>(self)->on_publish(); });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Device*>(self)->on_message(m);
    });
    // Reconnects after 1 second, backing off exponentially to at most 5 seconds.
    mosquitto_reconnect_delay_set(mosq_, 1, 5, true);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) fail("cannot start the MQTT client's thread");
    int rc = mosquitto_connect_async(mosq_, o_.host.c_str(), o_.port, 30);
    // MOSQ_ERR_ERRNO is accepted here; a broker that is never reached ends the program at the 10 s
    // wait below.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) fail(std::string("cannot connect: ") + mosquitto_strerror(rc));

    // Connected and subscribed before anything is published, so no answer
    // of the bridge is missed.
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_ || stop; }))
        fail("no connection to the broker at " + o_.host + ":" + std::to_string(o_.port) + " within 10 s");
    }
    if (stop) return 130;
    if (o_.add && !add_device(stop)) return 1;

    const auto start = Clock::now();
    for (std::size_t i = 0; i < steps_.size() && !stop; ++i) {
      const Step& s = steps_[i];
      // Times count from after the add and are divided by the time scale: at 6 s with --time-scale
      // 2, the step plays 3 s after start. A step whose time has already passed plays at once.
      auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at / o_.time_scale));
      {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, due, [&] { return stop.load(); });
        // A send that this command causes looks for its answer after it.
        if (s.input.get("type").as_string() == "command") last_command_ = i;
      }
      if (stop) break;
      play(s);
    }
    if (o_.stay) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop.load(); });
    } else {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::duration<double>(o_.linger), [&] { return stop.load(); });
    }
    drain();
    return stop ? 130 : 0;
  }

  void wake() { cv_.notify_all(); }

 private:
  void log(const std::string& line) {
    if (!o_.verbose) return;
    double t = std::chrono::duration<double>(Clock::now() - born_).count();
    std::lock_guard lock(out_mu_);
    std::cout << timestamp(t) << "  " << line << '\n' << std::flush;
  }

  void warn(const std::string& line) {
    std::lock_guard lock(out_mu_);
    std::cerr << "kovi-device " << o_.id << ": " << line << '\n';
  }

  void publish(const std::string& topic, const std::string& payload) {
    {
      // Counted first: the broker's acknowledgement may come before
      // mosquitto_publish returns.
      std::lock_guard lock(mu_);
      ++unacknowledged_;
    }
    // Publishes at QoS 1 without retain. on_publish counts the message down once the broker has
    // taken it.
    int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      warn("cannot publish on " + topic + ": " + mosquitto_strerror(rc));
      std::lock_guard lock(mu_);
      // A failed publish is uncounted, so drain does not wait for a message that never went out.
      --unacknowledged_;
      return;
    }
    log("publish " + topic + " " + payload);
  }

  void play(const Step& s) {
    std::string_view type = s.input.get("type").as_string();
    // Timers are never published. A command sends only its value's JSON to <base>/<id>/<prop>/set,
    // and every other input goes out whole on the input topic.
    if (type == "timer") {
      log("timer " + std::string(s.input.get("name").as_string()) + " is the bridge's to fire");
      return;
    }
    if (type == "command") {
      std::string topic = o_.base + "/" + o_.id + "/" + std::string(s.input.get("prop").as_string()) + "/set";
      publish(topic, kovi::json::to_json(s.input.get("value")));
      return;
    }
    publish(input_topic_, kovi::json::to_json(s.input));
  }

  bool add_device(const std::atomic<bool>& stop) {
    std::random_device rd;
    // The client id plus two random numbers. on_response ignores responses on the shared topic
    // that carry any other correlation.
    correlation_ = o_.client_id + "-" + std::to_string(rd()) + std::to_string(rd());
    Value request = Value::object(4);
    request.append("id", Value(o_.id));
    request.append("description", read_json_file(o_.description));
    request.append("options", o_.device_options.empty() ? Value::object() : read_json_file(o_.device_options));
    request.append("correlation", Value(correlation_));
    publish(o_.base + "/bridge/devices/add", kovi::json::to_json(request));
    std::unique_lock lock(mu_);
    // response_ is set by on_response on the client thread; the wait ends on it, on a stop, or
    // after 10 s.
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return response_.has_value() || stop; })) {
      warn("the bridge did not answer the request to add the device within 10 s");
      return false;
    }
    if (stop) return false;
    // Only "ok": true counts as success. The refusal shows the "error" string, or the whole
    // response when that string is empty.
    if (!response_->get("ok").is_bool() || !response_->get("ok").as_bool()) {
      std::string error(response_->get("error").as_string());
      warn("the bridge refused to add the device: " + (error.empty() ? kovi::json::to_json(*response_) : error));
      return false;
    }
    lock.unlock();
    log("added " + o_.id);
    return true;
  }

  // Waits (5 s at most) until the broker has taken every message published.
  void drain() {
    std::unique_lock lock(mu_);
    // Also stops waiting when the connection is down, since no acknowledgement can arrive then,
    // and in any case after 5 s.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return unacknowledged_ <= 0 || !connected_; });
  }

  // Called on every (re)connection. The client was made with a clean session, so both
  // subscriptions are made again, and their packet ids are kept so on_subscribe can match the
  // acknowledgements.
  void on_connect(int rc) {
    if (rc != 0) {
      warn(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
      return;
    }
    int mid = 0;
    mosquitto_subscribe(mosq_, &mid, send_topic_.c_str(), 1);
    std::lock_guard lock(mu_);
    connected_ = true;
    send_mid_ = mid;
    if (o_.add) mosquitto_subscribe(mosq_, &response_mid_, response_topic_.c_str(), 1);
    cv_.notify_all();
  }

  void on_disconnect(int rc) {
    std::lock_guard lock(mu_);
    connected_ = false;
    if (rc != 0) {
      std::lock_guard out(out_mu_);
      std::cerr << "kovi-device " << o_.id << ": lost the broker, reconnecting\n";
    }
    cv_.notify_all();
  }

  void on_subscribe(int mid) {
    std::lock_guard lock(mu_);
    if (mid == send_mid_) send_acked_ = true;
    if (mid == response_mid_) response_acked_ = true;
    // Ready once the send subscription is acknowledged, plus the response subscription when --add
    // is given. run's first wait ends on this flag.
    subscribed_ = send_acked_ && (!o_.add || response_acked_);
    cv_.notify_all();
  }

  void on_publish() {
    std::lock_guard lock(mu_);
    --unacknowledged_;
    cv_.notify_all();
  }

  void on_message(const mosquitto_message* m) {
    if (!m || !m->topic) return;
    std::string_view topic(m->topic);
    // Checks the length before building a view over the payload: negative sizes and anything over
    // 1 MiB are refused.
    if (m->payloadlen < 0 || static_cast<std::size_t>(m->payloadlen) > kMaxIncoming) {
      warn("ignored a message of " + std::to_string(m->payloadlen) + " bytes on " + std::string(topic));
      return;
    }
    std::string_view payload(static_cast<const char*>(m->payload), m->payload ? static_cast<std::size_t>(m->payloadlen) : 0);
    // Responses are handled before the retain check, so a retained response is still read;
    // on_response filters it by correlation.
    if (topic == response_topic_) {
      on_response(payload);
      return;
    }
    if (topic != send_topic_) return;
    if (m->retain) {
      warn("ignored a retained message on " + send_topic_ + " (a device answers live sends only)");
      return;
    }
    auto r = kovi::json::read(payload);
    if (!r.ok()) {
      warn("ignored a send that is not JSON (" + r.error + ")");
      return;
    }
    const Value& dps = r.value.get("dps");
    if (!dps.is_object() || dps.empty()) {
      warn("ignored a send without DPs: " + kovi::json::to_json(r.value).substr(0, 200));
      return;
    }
    log("received " + std::string(payload));
    if (!o_.answer) return;
    // A report the session itself will play, or has already played, stands in for the answer, so
    // the device does not report the same DPs twice.
    if (session_answers(dps)) {
      log("the session answers it");
      return;
    }
    // The report has the form {"type":"message","channel":"active","json":<the DPs sent>}.
    Value report = Value::object(3);
    report.append("type", Value("message"));
    report.append("channel", Value("active"));
    report.append("json", dps);
    publish(input_topic_, kovi::json::to_json(report));
  }

  void on_response(std::string_view payload) {
    auto r = kovi::json::read(payload);
    if (!r.ok() || !r.value.is_object()) return;  // not ours to judge
    // An empty correlation_ means no request has been made yet, so no response is accepted then.
    if (r.value.get("correlation").as_string() != correlation_ || correlation_.empty()) return;
    std::lock_guard lock(mu_);
    response_ = std::move(r.value);
    cv_.notify_all();
  }

  // True when a message of the session after the last command played and
  // before the next one reports every DP of the send with the value sent,
  // and has not answered another send already. (The send arrives when the
  // session may have played its answer already.)
  bool session_answers(const Value& dps) {
    // Searches from just after the last command played up to the next command. DP values are
    // compared by their JSON text. Example: the send {"2":80} matches a later message whose json
    // is {"1":true,"2":80}. Marking the step answered keeps one recorded report from answering two
    // sends.
    std::lock_guard lock(mu_);
    if (last_command_ == kNone) return false;
    for (std::size_t i = last_command_ + 1; i < steps_.size(); ++i) {
      const Value& input = steps_[i].input;
      std::string_view type = input.get("type").as_string();
      if (type == "command") return false;
      if (type != "message" || steps_[i].answered) continue;
      const Value& reported = input.get("json");
      bool all = true;
      for (const kovi::json::Member& dp : dps.members()) {
        const Value* v = reported.find(dp.key());
        if (!v || kovi::json::to_json(*v) != kovi::json::to_json(dp.value)) {
          all = false;
          break;
        }
      }
      if (all) {
        steps_[i].answered = true;
        return true;
      }
    }
    return false;
  }

  Options o_;
  std::vector<Step> steps_;
  const std::string input_topic_, send_topic_, response_topic_;
  const Clock::time_point born_ = Clock::now();
  mosquitto* mosq_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  bool subscribed_ = false, send_acked_ = false, response_acked_ = false;
  int send_mid_ = -1, response_mid_ = -1;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t last_command_ = kNone;  // the index of the last command played
  // Signed, and drain waits for <= 0, so an acknowledgement counted down before its increment is
  // still handled.
  long unacknowledged_ = 0;  // published, not yet taken by the broker
  std::string correlation_;
  std::optional<Value> response_;

  std::mutex out_mu_;
};

std::atomic<bool> g_stop{false};
Device* g_device = nullptr;

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  std::vector<Step> steps = read_session(o.session);
  // The contents are discarded; this read only makes a bad file fail before connecting.
  if (o.add) read_json_file(o.description);  // a mistake told before connecting
  if (!o.device_options.empty()) read_json_file(o.device_options);

  mosquitto_lib_init();
  // Ctrl-C and SIGTERM end the session cleanly; a thread waits for them so
  // that the handler does nothing but take note.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread, including the MQTT client's, inherits the
  // mask and only sigwait in the waiter receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignored so that a write to a closed socket returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  int code;
  {
    Device device(o, std::move(steps));
    g_device = &device;
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      if (sig == 0) return;
      g_stop = true;
      device.wake();
    });
    code = device.run(g_stop);
    // When run ends without a signal, the waiter is still in sigwait. This SIGTERM, aimed at that
    // thread, wakes it so it can be joined; it then sets g_stop and wakes a device that run has
    // already left.
    if (!g_stop) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    // Cleared before the Device goes out of scope at the closing brace.
    g_device = nullptr;
  }
  mosquitto_lib_cleanup();
  return code;
}
