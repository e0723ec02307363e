/*
 * Reads the bridge's JSON configuration and checks every member, collecting each problem in
 * ConfigLoad::errors instead of stopping at the first one. load_config reads the file with
 * read_file and passes the text to parse_config. parse_config parses it, reports unknown top-level
 * members, and sends each section to a reader (read_broker, read_discovery, read_devices) or
 * checks it inline. Every check goes through one Checker, whose helpers write to their
 * out-parameter only when the value passes and otherwise add a "FILE: MEMBER: reason" line, so an
 * absent or bad member leaves the Config default in place. Relative paths are resolved against the
 * configuration file's folder, and each named file is opened once to prove it can be read.
 */
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "json/reader.h"
#include "json/writer.h"
#include "topics.h"

namespace kovi::bridge {

namespace {

// The JSON text of a value for an error message. Text longer than 60 characters is cut to its
// first 57 plus "...", so a large array or object does not flood the message.
std::string shown_value(const json::Value& v) {
  std::string text = json::to_json(v);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// Collects the problems of one file, each as "FILE: MEMBER: reason".
class Checker {
 public:
  // Keeps references to the file name and to the error list, so both must outlive the Checker; in
  // parse_config both belong to the caller's frame.
  Checker(const std::string& file, std::vector<std::string>& errors) : file_(file), errors_(errors) {}

  // `member` is already the full dotted path, so a line reads, for example, "bridge.json:
  // broker.tls.ca: unknown member".
  void fail(const std::string& member, const std::string& reason) {
    errors_.push_back(file_ + ": " + member + ": " + reason);
  }

  // Members of `object` (named `where`, "" at the top) that are not in
  // `known`.
  void only(const json::Value& object, const std::string& where, std::initializer_list<std::string_view> known) {
    // Each member's key is compared with every known name. An unknown member is reported, but the
    // known members are still read by the callers, so a typo does not hide other problems.
    for (const json::Member& m : object.members()) {
      bool found = false;
      for (std::string_view k : known) found = found || m.key() == k;
      if (!found) fail(join(where, std::string(m.key())), "unknown member");
    }
  }

  // join("", "port") gives "port" and join("broker", "port") gives "broker.port". The top level
  // passes "", so its members carry no prefix.
  static std::string join(const std::string& where, const std::string& member) {
    return where.empty() ? member : where + "." + member;
  }

  // On failure `out` is left as it was, so the Config keeps its default. With nonempty false an
  // empty string passes, and a later check such as id_problem or base_problem decides whether
  // empty is allowed.
  bool string(const json::Value& v, const std::string& member, std::string& out, bool nonempty = true) {
    if (!v.is_string()) {
      fail(member, "expected a string, got " + shown_value(v));
      return false;
    }
    if (nonempty && v.as_string().empty()) {
      fail(member, "must not be empty");
      return false;
    }
    out = std::string(v.as_string());
    return true;
  }

  template <typename T>
  bool integer(const json::Value& v, const std::string& member, std::int64_t min, std::int64_t max, T& out) {
    // Accepts an integer held either as unsigned or as signed. The unsigned branch compares with
    // max before the cast in the min test, so a value above INT64_MAX is refused before it could
    // turn negative. Example: port 70000 fails the range 1..65535, and 8883 passes.
    const bool in_range = (v.is_uint() && v.as_uint() <= static_cast<std::uint64_t>(max) &&
                           static_cast<std::int64_t>(v.as_uint()) >= min) ||
                          (v.is_int() && v.as_int() >= min && v.as_int() <= max);
    if (!in_range) {
      fail(member, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max) + ", got " +
                       shown_value(v));
      return false;
    }
    // The value is already within [min, max], so the conversion keeps it whenever T holds that
    // range, as unsigned does for workers 0..1024.
    out = static_cast<T>(v.is_uint() ? static_cast<std::int64_t>(v.as_uint()) : v.as_int());
    return true;
  }

  // min_open makes the lower bound exclusive. time_scale uses (0, 1e6], so 0 is refused, while
  // stats_interval_s uses [0, 86400], so 0 passes. isfinite refuses NaN and the infinities.
  bool number(const json::Value& v, const std::string& member, double min, double max, bool min_open, double& out,
              const std::string& range) {
    const double d = v.as_double();
    if (!v.is_number() || !std::isfinite(d) || d > max || (min_open ? d <= min : d < min)) {
      fail(member, "expected " + range + ", got " + shown_value(v));
      return false;
    }
    out = d;
    return true;
  }

  // A readable file named by a string member, resolved against `folder`.
  bool file(const json::Value& v, const std::string& member, const std::string& folder, std::string& out) {
    // The file is only opened and closed here; callers that need the content read it afterwards.
    // `out` holds the resolved path even when the open fails, but the error means the load is not
    // ok.
    std::string path;
    if (!string(v, member, path)) return false;
    out = resolve_path(folder, path);
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fail(member, "cannot read " + out + ": " + std::strerror(errno));
      return false;
    }
    ::close(fd);
    return true;
  }

 private:
  const std::string& file_;
  std::vector<std::string>& errors_;
};

// "/etc/kovi/bridge.json" gives "/etc/kovi", "/bridge.json" gives "/", and "bridge.json" with no
// slash gives ".". resolve_path then leaves paths relative to the working directory.
std::string folder_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// An absent or null broker section keeps BrokerConfig's defaults. Each member is checked on its
// own, so one bad member does not hide the others.
void read_broker(Checker& c, const json::Value& b, const std::string& folder, BrokerConfig& broker) {
  if (b.is_null()) return;
  if (!b.is_object()) {
    c.fail("broker", "expected an object, got " + shown_value(b));
    return;
  }
  c.only(b, "broker", {"host", "port", "client_id", "user", "password_file", "tls", "keepalive"});
  if (const json::Value* v = b.find("host")) c.string(*v, "broker.host", broker.host);
  if (const json::Value* v = b.find("port")) c.integer(*v, "broker.port", 1, 65535, broker.port);
  if (const json::Value* v = b.find("client_id")) {
    // string() has already refused an empty id. A too-long id stays in broker.client_id, but its
    // error makes the load fail.
    if (c.string(*v, "broker.client_id", broker.client_id) && broker.client_id.size() > 200)
      c.fail("broker.client_id", "is longer than 200 bytes");
  }
  // A null user counts as absent. The value is read into a local, so broker.user is set only from
  // a valid non-empty string.
  if (const json::Value* v = b.find("user"); v != nullptr && !v->is_null()) {
    std::string user;
    if (c.string(*v, "broker.user", user)) broker.user = user;
  }
  if (const json::Value* v = b.find("password_file"); v != nullptr && !v->is_null()) {
    if (c.file(*v, "broker.password_file", folder, broker.password_file)) {
      std::string error;
      if (auto text = read_file(broker.password_file, error)) {
        // The password is the file's first line; a line end is not part of it.
        std::string password = text->substr(0, text->find_first_of("\r\n"));
        broker.password = std::move(password);
      } else {
        c.fail("broker.password_file", error);
      }
      // The password needs a user. The user member was read above, so its position in the JSON
      // object does not matter.
      if (!broker.user) c.fail("broker.password_file", "a password needs broker.user");
    }
  }
  // The range 5 to 65535 is inclusive, and an absent keepalive keeps the default of 30.
  if (const json::Value* v = b.find("keepalive")) c.integer(*v, "broker.keepalive", 5, 65535, broker.keepalive);
  // A null tls counts as absent, which means no TLS. A non-object tls returns at once; it is the
  // last part of the broker section, so no other member is skipped.
  if (const json::Value* t = b.find("tls"); t != nullptr && !t->is_null()) {
    if (!t->is_object()) {
      c.fail("broker.tls", "expected an object, got " + shown_value(*t));
      return;
    }
    c.only(*t, "broker.tls", {"ca", "cert", "key"});
    auto path = [&](const char* name, std::string& out) {
      if (const json::Value* v = t->find(name); v != nullptr && !v->is_null())
        c.file(*v, std::string("broker.tls.") + name, folder, out);
    };
    path("ca", broker.tls.ca);
    path("cert", broker.tls.cert);
    path("key", broker.tls.key);
    // Presence is taken from the JSON, not from the resolved paths. A listed but unreadable cert
    // still counts as given, so the pairing rules below are still reported.
    const bool has_ca = t->find("ca") != nullptr && !t->get("ca").is_null();
    const bool has_cert = t->find("cert") != nullptr && !t->get("cert").is_null();
    const bool has_key = t->find("key") != nullptr && !t->get("key").is_null();
    // A cert without a key, or a key without a cert, is refused. A cert and key without a ca adds
    // a second error. A ca alone is allowed.
    if (has_cert != has_key) c.fail("broker.tls", "cert and key go together");
    if ((has_cert || has_key) && !has_ca) c.fail("broker.tls.ca", "a client certificate needs the CA too");
  }
}

void read_discovery(Checker& c, const json::Value& d, DiscoveryConfig& discovery) {
  // An absent or null discovery section keeps the defaults: enabled, with the prefix "discovery".
  if (d.is_null()) return;
  if (!d.is_object()) {
    c.fail("discovery", "expected an object, got " + shown_value(d));
    return;
  }
  c.only(d, "discovery", {"enabled", "prefix"});
  if (const json::Value* v = d.find("enabled")) {
    if (!v->is_bool())
      c.fail("discovery.enabled", "expected true or false, got " + shown_value(*v));
    else
      discovery.enabled = v->as_bool();
  }
  if (const json::Value* v = d.find("prefix")) {
    // The hubs' prefix is a topic's first levels, as the base topic is.
    if (c.string(*v, "discovery.prefix", discovery.prefix, false))
      if (std::string problem = base_problem(discovery.prefix); !problem.empty())
        c.fail("discovery.prefix", problem.replace(problem.find("base topic"), 10, "prefix"));
  }
}

// Checks the devices one at a time. A device with any problem is left out of `out`; the valid
// devices are still added, and every problem is reported.
void read_devices(Checker& c, const json::Value& list, const std::string& folder, std::vector<DeviceConfig>& out) {
  if (!list.is_array()) {
    c.fail("devices", "expected an array, got " + shown_value(list));
    return;
  }
  // Holds the ids that passed id_problem. A repeated id is reported at its second and later
  // positions, for example devices[3].id "\"lamp\" is already the id of another device".
  std::set<std::string> seen;
  std::size_t i = 0;
  for (const json::Value& d : list.items()) {
    const std::string where = "devices[" + std::to_string(i++) + "]";
    if (!d.is_object()) {
      c.fail(where, "expected an object, got " + shown_value(d));
      continue;
    }
    c.only(d, where, {"id", "description", "options"});
    DeviceConfig device;
    bool ok = true;
    if (const json::Value* v = d.find("id")) {
      if (c.string(*v, where + ".id", device.id, false)) {
        if (std::string problem = id_problem(device.id); !problem.empty()) {
          c.fail(where + ".id", problem);
          ok = false;
        } else if (!seen.insert(device.id).second) {
          c.fail(where + ".id", "\"" + device.id + "\" is already the id of another device");
          ok = false;
        }
      } else {
        ok = false;
      }
    } else {
      c.fail(where + ".id", "required");
      ok = false;
    }
    if (const json::Value* v = d.find("description")) {
      if (c.file(*v, where + ".description", folder, device.description_file)) {
        std::string error;
        // The description is parsed only if the read succeeded. Failures are reported in the order
        // read, then JSON syntax, then "not an object", and only the first one that applies is
        // reported.
        auto text = read_file(device.description_file, error);
        json::ReadResult r;
        if (text) r = json::read(*text);
        if (!text) {
          c.fail(where + ".description", error);
          ok = false;
        } else if (!r.ok()) {
          c.fail(where + ".description", device.description_file + ": " + r.error);
          ok = false;
        } else if (!r.value.is_object()) {
          c.fail(where + ".description", device.description_file + ": a device description is a JSON object");
          ok = false;
        } else {
          device.description = std::move(r.value);
        }
      } else {
        ok = false;
      }
    } else {
      c.fail(where + ".description", "required");
      ok = false;
    }
    // Options default to an empty object, so every kept device has an object; a null options
    // member counts as absent.
    device.options = json::Value::object();
    if (const json::Value* v = d.find("options"); v != nullptr && !v->is_null()) {
      if (!v->is_object()) {
        c.fail(where + ".options", "expected an object, got " + shown_value(*v));
        ok = false;
      } else {
        device.options = *v;
      }
    }
    if (ok) out.push_back(std::move(device));
  }
}

}  // namespace

// An empty or absolute path is returned unchanged, as is any path when the folder is "" or ".".
// Otherwise the two are joined with exactly one slash: ("/etc/kovi", "packs/a.json") gives
// "/etc/kovi/packs/a.json", and ("/", "x") gives "/x".
std::string resolve_path(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  if (folder.empty() || folder == ".") return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

// Reads in 64 KiB chunks until end of file and retries a read that a signal interrupted. Every
// failure closes the descriptor and puts the path and the system's reason in `error`.
std::optional<std::string> read_file(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // The size is checked after each chunk against 256 MiB (268435456 bytes), so up to one chunk
    // beyond the limit is read before the file is refused.
    if (text.size() > (std::size_t{256} << 20)) {
      error = "cannot read " + path + ": larger than 256 MiB";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// When the file cannot be read, the result holds only the file name and one error; the folder and
// every other field stay at their defaults.
ConfigLoad load_config(const std::string& file) {
  std::string error;
  auto text = read_file(file, error);
  if (!text) {
    ConfigLoad load;
    load.config.file = file;
    load.errors.push_back(error);
    return load;
  }
  return parse_config(file, *text);
}

ConfigLoad parse_config(const std::string& file, std::string_view text) {
  ConfigLoad load;
  Config& config = load.config;
  config.file = file;
  // The folder comes from the given file name, not from the working directory, so the same
  // configuration resolves its paths the same way wherever the bridge is started.
  config.folder = folder_of(file);
  Checker c(file, load.errors);
  json::ReadResult r = json::read(text);
  // A syntax error or a root that is not an object ends the checks at once, because no member can
  // be read without a parsed object.
  if (!r.ok()) {
    load.errors.push_back(file + ": " + r.error);
    return load;
  }
  const json::Value& root = r.value;
  if (!root.is_object()) {
    load.errors.push_back(file + ": the configuration is a JSON object, not " + shown_value(root));
    return load;
  }
  c.only(root, "", {"broker", "base_topic", "discovery", "packs", "database", "options", "devices", "workers",
                    "commit_interval_ms", "max_payload", "stats_interval_s", "time_scale", "persistence"});
  if (const json::Value* v = root.find("broker")) read_broker(c, *v, config.folder, config.broker);
  if (const json::Value* v = root.find("base_topic")) {
    if (c.string(*v, "base_topic", config.base_topic, false))
      if (std::string problem = base_problem(config.base_topic); !problem.empty()) c.fail("base_topic", problem);
  }
  if (const json::Value* v = root.find("discovery")) read_discovery(c, *v, config.discovery);
  // Uses the values as read, or the defaults "kovi" and "discovery" when they are absent, even if
  // either one had an error. under(inner, outer) is true when inner starts with outer followed by
  // "/": ("kovi/hubs", "kovi") is true and ("kovifoo", "kovi") is false. The prefix and the base
  // topic may be neither equal nor nested in either direction.
  if (config.discovery.enabled) {
    const std::string& prefix = config.discovery.prefix;
    const std::string& base = config.base_topic;
    auto under = [](const std::string& inner, const std::string& outer) {
      return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
    };
    if (prefix == base)
      c.fail("discovery.prefix", "must differ from base_topic (\"" + base + "\")");
    else if (under(prefix, base) || under(base, prefix))
      c.fail("discovery.prefix", "must not lie under base_topic (\"" + base + "\") or hold it");
  }
  // Required, and it must be a non-empty array. Each readable pack is kept in order, and an
  // unreadable one is reported as packs[i] with its index.
  if (const json::Value* v = root.find("packs")) {
    if (!v->is_array() || v->empty()) {
      c.fail("packs", "expected an array of at least one rule pack file, got " + shown_value(*v));
    } else {
      std::size_t i = 0;
      for (const json::Value& p : v->items()) {
        std::string path;
        if (c.file(p, "packs[" + std::to_string(i) + "]", config.folder, path)) config.packs.push_back(path);
        ++i;
      }
    }
  } else {
    c.fail("packs", "required: the rule pack files");
  }
  if (const json::Value* v = root.find("database")) {
    std::string path;
    // The database path is only resolved; no file is opened or checked here.
    if (c.string(*v, "database", path)) config.database = resolve_path(config.folder, path);
  } else {
    c.fail("database", "required: the path of the database file");
  }
  if (const json::Value* v = root.find("options"); v != nullptr && !v->is_null()) {
    if (!v->is_object())
      c.fail("options", "expected an object of driver options, got " + shown_value(*v));
    else
      config.options = *v;
  }
  if (const json::Value* v = root.find("devices"); v != nullptr && !v->is_null())
    read_devices(c, *v, config.folder, config.devices);
  if (const json::Value* v = root.find("workers")) c.integer(*v, "workers", 0, 1024, config.workers);
  if (const json::Value* v = root.find("commit_interval_ms"))
    c.integer(*v, "commit_interval_ms", 0, 10000, config.commit_interval_ms);
  if (const json::Value* v = root.find("max_payload"))
    c.integer(*v, "max_payload", 64, std::int64_t{64} << 20, config.max_payload);
  if (const json::Value* v = root.find("stats_interval_s"))
    c.number(*v, "stats_interval_s", 0, 86400, false, config.stats_interval_s,
             "a number of seconds from 0 (no stats) to 86400");
  if (const json::Value* v = root.find("time_scale"))
    c.number(*v, "time_scale", 0, 1e6, true, config.time_scale, "a number above 0 and at most 1000000");
  if (const json::Value* v = root.find("persistence")) {
    if (!v->is_bool())
      c.fail("persistence", "expected true or false, got " + shown_value(*v));
    else
      config.persistence = v->as_bool();
  }
  // The Config is returned even when errors were found; callers must check ok() before using it.
  return load;
}

}  // namespace kovi::bridge
