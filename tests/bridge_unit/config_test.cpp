// The configuration: every member read, defaults, paths against the
// file's folder, and each problem named with the file, the member and the
// reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "json/writer.h"
#include "temp_dir.h"

namespace {

using kovi::bridge::Config;
using kovi::bridge::parse_config;

// Before each test the fixture writes the files the configurations name into a temporary folder,
// so relative paths resolve against it and read errors can name real paths.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("pack.json", R"({"version":1})");
    dir_.write("lamp.json", R"({"id":"bf01lamp","category":"dj"})");
    // An array, for the check that a device description must be a JSON object.
    dir_.write("list.json", R"([1,2])");
    dir_.write("broken.json", R"({"id":)");
    // Two lines, for the check that the password is the first line only.
    dir_.write("secret", "s3cret\nsecond line\n");
    // The three PEM files give the tls members files that exist; no test here looks at their
    // content.
    dir_.write("ca.pem", "-");
    dir_.write("cert.pem", "-");
    dir_.write("key.pem", "-");
  }
  // bridge.json is never written: each test hands its text to parse_config, and this path gives
  // the folder relative paths resolve against and the prefix of the error lines.
  std::string file() const { return dir_.file("bridge.json"); }
  TempDir dir_;
};

// Only the two required members are given, so every other value checked here is a default.
TEST_F(ConfigTest, AMinimalConfigurationTakesTheDefaults) {
  auto load = parse_config(file(), R"({"packs": ["pack.json"], "database": "state/bridge.db"})");
  ASSERT_TRUE(load.ok()) << load.errors[0];
  const Config& c = load.config;
  EXPECT_EQ(c.broker.host, "127.0.0.1");
  EXPECT_EQ(c.broker.port, 1883);
  EXPECT_EQ(c.broker.client_id, "kovi-bridge");
  // Without a user or a password file both optionals stay empty.
  EXPECT_FALSE(c.broker.user);
  EXPECT_FALSE(c.broker.password);
  EXPECT_EQ(c.broker.tls.ca, "");
  EXPECT_EQ(c.broker.keepalive, 30);
  EXPECT_EQ(c.base_topic, "kovi");
  ASSERT_EQ(c.packs.size(), 1u);
  // Relative paths come back resolved against the folder of bridge.json.
  EXPECT_EQ(c.packs[0], dir_.file("pack.json"));
  EXPECT_EQ(c.database, dir_.file("state/bridge.db"));
  // With no options the driver options are an empty object, not null.
  EXPECT_TRUE(c.options.is_object() && c.options.empty());
  EXPECT_TRUE(c.devices.empty());
  EXPECT_EQ(c.workers, 0u);
  EXPECT_EQ(c.commit_interval_ms, 5u);
  EXPECT_EQ(c.max_payload, 262144u);
  EXPECT_EQ(c.stats_interval_s, 10);
  EXPECT_EQ(c.time_scale, 1.0);
  EXPECT_TRUE(c.persistence);
  EXPECT_TRUE(c.discovery.enabled);
  EXPECT_EQ(c.discovery.prefix, "discovery");
}

TEST_F(ConfigTest, DiscoveryIsReadAndCanBeSwitchedOff) {
  const std::string base = R"("packs": ["pack.json"], "database": "db", )";
  // A prefix alone leaves discovery enabled.
  auto on = parse_config(file(), "{" + base + R"("discovery": {"prefix": "hubs/ha"}})");
  ASSERT_TRUE(on.ok()) << on.errors[0];
  EXPECT_TRUE(on.config.discovery.enabled);
  EXPECT_EQ(on.config.discovery.prefix, "hubs/ha");
  // Off, the prefix is nobody's business: even the base topic's own.
  auto off = parse_config(file(), "{" + base + R"("discovery": {"enabled": false, "prefix": "kovi"}})");
  ASSERT_TRUE(off.ok()) << off.errors[0];
  // Only enabled is checked; a prefix equal to base_topic, an error when discovery is on (see the
  // problem cases), is accepted here.
  EXPECT_FALSE(off.config.discovery.enabled);
}

TEST_F(ConfigTest, EveryMemberIsRead) {
  // Every member is set to a value other than its default, so each read can be told apart from the
  // default.
  const std::string text = R"({
    "broker": {"host": "broker.lan", "port": 8883, "client_id": "bridge-a", "user": "kovi",
               "password_file": "secret", "tls": {"ca": "ca.pem", "cert": "cert.pem", "key": "key.pem"},
               "keepalive": 60},
    "base_topic": "home/kovi",
    "packs": ["pack.json", ")" + dir_.file("pack.json") + R"("],
    "database": ")" + dir_.file("db.sqlite") + R"(",
    "options": {"use_quirks": false},
    "devices": [{"id": "lamp1", "description": "lamp.json", "options": {"expose_unused": true}},
                {"id": "lamp2", "description": "lamp.json"}],
    "workers": 3, "commit_interval_ms": 0, "max_payload": 1024, "stats_interval_s": 0.5,
    "time_scale": 60, "persistence": false})";
  auto load = parse_config(file(), text);
  ASSERT_TRUE(load.ok()) << load.errors[0];
  const Config& c = load.config;
  EXPECT_EQ(c.broker.host, "broker.lan");
  EXPECT_EQ(c.broker.port, 8883);
  EXPECT_EQ(c.broker.client_id, "bridge-a");
  // user and password are optionals, dereferenced here because the configuration sets both.
  EXPECT_EQ(*c.broker.user, "kovi");
  EXPECT_EQ(*c.broker.password, "s3cret");  // the first line only
  // The TLS file paths are resolved against the folder like the others.
  EXPECT_EQ(c.broker.tls.ca, dir_.file("ca.pem"));
  EXPECT_EQ(c.broker.tls.cert, dir_.file("cert.pem"));
  EXPECT_EQ(c.broker.tls.key, dir_.file("key.pem"));
  EXPECT_EQ(c.broker.keepalive, 60);
  EXPECT_EQ(c.base_topic, "home/kovi");
  // The same pack given relative and absolute resolves to one path and is kept twice, not merged.
  EXPECT_EQ(c.packs, (std::vector<std::string>{dir_.file("pack.json"), dir_.file("pack.json")}));
  EXPECT_EQ(c.database, dir_.file("db.sqlite"));
  EXPECT_EQ(kovi::json::to_json(c.options), R"({"use_quirks":false})");
  ASSERT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(c.devices[0].id, "lamp1");
  EXPECT_EQ(c.devices[0].description_file, dir_.file("lamp.json"));
  EXPECT_EQ(kovi::json::to_json(c.devices[0].description), R"({"id":"bf01lamp","category":"dj"})");
  EXPECT_EQ(kovi::json::to_json(c.devices[0].options), R"({"expose_unused":true})");
  // A device without options gets an empty object.
  EXPECT_EQ(kovi::json::to_json(c.devices[1].options), "{}");
  EXPECT_EQ(c.workers, 3u);
  EXPECT_EQ(c.commit_interval_ms, 0u);
  EXPECT_EQ(c.max_payload, 1024u);
  // stats_interval_s accepts a fraction of a second.
  EXPECT_EQ(c.stats_interval_s, 0.5);
  EXPECT_EQ(c.time_scale, 60.0);
  EXPECT_FALSE(c.persistence);
}

// Each problem is one line "FILE: MEMBER: reason".
TEST_F(ConfigTest, EveryProblemNamesTheFileTheMemberAndTheReason) {
  // Each case adds members to a valid base and must give exactly one error.
  struct Case {
    std::string members;  // added to a valid configuration's members
    std::string error;    // the expected line after "FILE: "
  };
  // Valid on its own; each case's members are appended after a comma.
  const std::string base = R"("packs": ["pack.json"], "database": "db")";
  // The offending value is echoed as JSON, so a string shows with quotes ("1883") and a fraction
  // as written (1883.5).
  const std::vector<Case> cases = {
      {R"("brokr": {})", "brokr: unknown member"},
      {R"("broker": 1)", "broker: expected an object, got 1"},
      {R"("broker": {"hots": "x"})", "broker.hots: unknown member"},
      {R"("broker": {"host": ""})", "broker.host: must not be empty"},
      {R"("broker": {"host": 5})", "broker.host: expected a string, got 5"},
      {R"("broker": {"port": 0})", "broker.port: expected an integer from 1 to 65535, got 0"},
      {R"("broker": {"port": 65536})", "broker.port: expected an integer from 1 to 65535, got 65536"},
      {R"("broker": {"port": "1883"})", "broker.port: expected an integer from 1 to 65535, got \"1883\""},
      {R"("broker": {"port": 1883.5})", "broker.port: expected an integer from 1 to 65535, got 1883.5"},
      {R"("broker": {"port": -1})", "broker.port: expected an integer from 1 to 65535, got -1"},
      {R"("broker": {"keepalive": 2})", "broker.keepalive: expected an integer from 5 to 65535, got 2"},
      {R"("broker": {"client_id": ""})", "broker.client_id: must not be empty"},
      {R"("broker": {"user": 1})", "broker.user: expected a string, got 1"},
      {R"("broker": {"password_file": "missing"})", "broker.password_file: cannot read DIR/missing: No such file or directory"},
      {R"("broker": {"password_file": "secret"})", "broker.password_file: a password needs broker.user"},
      {R"("broker": {"tls": []})", "broker.tls: expected an object, got []"},
      {R"("broker": {"tls": {"ca": "ca.pem", "crt": "x"}})", "broker.tls.crt: unknown member"},
      {R"("broker": {"tls": {"ca": "none.pem"}})", "broker.tls.ca: cannot read DIR/none.pem: No such file or directory"},
      {R"("broker": {"tls": {"ca": "ca.pem", "cert": "cert.pem"}})", "broker.tls: cert and key go together"},
      {R"("broker": {"tls": {"cert": "cert.pem", "key": "key.pem"}})", "broker.tls.ca: a client certificate needs the CA too"},
      {R"("base_topic": "")", "base_topic: the base topic is empty"},
      {R"("base_topic": "kovi/#")", "base_topic: a level of the base topic holds an MQTT wildcard (+ or #)"},
      {R"("base_topic": "$SYS/kovi")", "base_topic: the base topic starts with $ (kept for the broker's own topics)"},
      {R"("base_topic": 3)", "base_topic: expected a string, got 3"},
      {R"("options": [])", "options: expected an object of driver options, got []"},
      {R"("devices": {})", "devices: expected an array, got {}"},
      {R"("devices": [3])", "devices[0]: expected an object, got 3"},
      {R"("devices": [{"description": "lamp.json"}])", "devices[0].id: required"},
      {R"("devices": [{"id": "a/b", "description": "lamp.json"}])", "devices[0].id: the device id holds a /"},
      {R"("devices": [{"id": "bridge", "description": "lamp.json"}])", "devices[0].id: the device id \"bridge\" is reserved for the bridge's own topics"},
      {R"("devices": [{"id": "a", "description": "lamp.json"}, {"id": "a", "description": "lamp.json"}])", "devices[1].id: \"a\" is already the id of another device"},
      {R"("devices": [{"id": "a"}])", "devices[0].description: required"},
      {R"("devices": [{"id": "a", "description": "nope.json"}])", "devices[0].description: cannot read DIR/nope.json: No such file or directory"},
      {R"("devices": [{"id": "a", "description": "broken.json"}])", "devices[0].description: DIR/broken.json: EOF while parsing a value at line 1 column 6"},
      {R"("devices": [{"id": "a", "description": "list.json"}])", "devices[0].description: DIR/list.json: a device description is a JSON object"},
      {R"("devices": [{"id": "a", "description": "lamp.json", "options": 1}])", "devices[0].options: expected an object, got 1"},
      {R"("devices": [{"id": "a", "description": "lamp.json", "name": "x"}])", "devices[0].name: unknown member"},
      {R"("workers": -1)", "workers: expected an integer from 0 to 1024, got -1"},
      {R"("workers": 2000)", "workers: expected an integer from 0 to 1024, got 2000"},
      {R"("commit_interval_ms": 10001)", "commit_interval_ms: expected an integer from 0 to 10000, got 10001"},
      {R"("max_payload": 10)", "max_payload: expected an integer from 64 to 67108864, got 10"},
      {R"("stats_interval_s": -1)", "stats_interval_s: expected a number of seconds from 0 (no stats) to 86400, got -1"},
      {R"("time_scale": 0)", "time_scale: expected a number above 0 and at most 1000000, got 0"},
      {R"("time_scale": "fast")", "time_scale: expected a number above 0 and at most 1000000, got \"fast\""},
      {R"("persistence": "yes")", "persistence: expected true or false, got \"yes\""},
      {R"("discovery": true)", "discovery: expected an object, got true"},
      {R"("discovery": {"enable": false})", "discovery.enable: unknown member"},
      {R"("discovery": {"enabled": "no"})", "discovery.enabled: expected true or false, got \"no\""},
      {R"("discovery": {"prefix": ""})", "discovery.prefix: the prefix is empty"},
      {R"("discovery": {"prefix": "ha/#"})", "discovery.prefix: a level of the prefix holds an MQTT wildcard (+ or #)"},
      {R"("discovery": {"prefix": "$SYS"})", "discovery.prefix: the prefix starts with $ (kept for the broker's own topics)"},
      {R"("discovery": {"prefix": "kovi"})", "discovery.prefix: must differ from base_topic (\"kovi\")"},
      // Nested either way, one side's topics would be the other's.
      {R"("discovery": {"prefix": "kovi/plug1/hub"})",
       "discovery.prefix: must not lie under base_topic (\"kovi\") or hold it"},
      {R"("base_topic": "ha/kovi", "discovery": {"prefix": "ha"})",
       "discovery.prefix: must not lie under base_topic (\"ha/kovi\") or hold it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The case's members come last, after a comma, so the text stays one JSON object.
    auto load = parse_config(file(), "{" + base + ", " + c.members + "}");
    // Asserting the count first guards errors[0] below and stops the case on zero or several
    // errors.
    ASSERT_EQ(load.errors.size(), 1u) << (load.errors.empty() ? "" : load.errors[0]);
    std::string expected = c.error;
    // The errors name the resolved path, so each DIR becomes the temporary folder; "cannot read
    // DIR/missing" becomes that folder joined with "/missing".
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;) expected.replace(at, 3, dir_.path());
    EXPECT_EQ(load.errors[0], file() + ": " + expected);
  }
}

// Unlike the single-problem cases, one text can give several errors, reported in order, or a
// single parse error when the JSON itself is broken.
TEST_F(ConfigTest, TheWholeFileIsChecked) {
  struct Case {
    std::string text;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"", {"EOF while parsing a value at line 1 column 0"}},
      {"{\"packs\": [\"pack.json\"],", {"EOF while parsing an object at line 1 column 24"}},
      {"[]", {"the configuration is a JSON object, not []"}},
      {"{}", {"packs: required: the rule pack files", "database: required: the path of the database file"}},
      {R"({"packs": [], "database": "db"})", {"packs: expected an array of at least one rule pack file, got []"}},
      {R"({"packs": "pack.json", "database": "db"})", {"packs: expected an array of at least one rule pack file, got \"pack.json\""}},
      {R"({"packs": ["pack.json", "gone.json", 3], "database": ""})",
       {"packs[1]: cannot read DIR/gone.json: No such file or directory", "packs[2]: expected a string, got 3",
        "database: must not be empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto load = parse_config(file(), c.text);
    ASSERT_EQ(load.errors.size(), c.errors.size());
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      std::string expected = c.errors[i];
      for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;) expected.replace(at, 3, dir_.path());
      EXPECT_EQ(load.errors[i], file() + ": " + expected);
    }
  }
  // load_config reads the file from disk; when it cannot, the one error names the path with no
  // "FILE: " prefix.
  auto missing = kovi::bridge::load_config(dir_.file("absent.json"));
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0], "cannot read " + dir_.file("absent.json") + ": No such file or directory");
}

// resolve_path keeps absolute paths, puts one slash between folder and name even when the folder
// already ends in one, and drops a "." folder.
TEST(ConfigPaths, RelativePathsAreTheFilesFolders) {
  using kovi::bridge::resolve_path;
  EXPECT_EQ(resolve_path("/etc/kovi", "packs/a.json"), "/etc/kovi/packs/a.json");
  EXPECT_EQ(resolve_path("/etc/kovi/", "a.json"), "/etc/kovi/a.json");
  EXPECT_EQ(resolve_path("/etc/kovi", "/var/lib/a.db"), "/var/lib/a.db");
  EXPECT_EQ(resolve_path(".", "a.json"), "a.json");
  EXPECT_EQ(resolve_path("conf", "a.json"), "conf/a.json");
}

}  // namespace
