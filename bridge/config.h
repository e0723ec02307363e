// The configuration file: reading it and checking every member, so that a
// bridge that starts has a configuration it can run with. Every problem is
// named with the file, the member and the reason
// ("/etc/kovi/bridge.json: broker.port: expected an integer from 1 to
// 65535, got \"x\""), all of them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace kovi::bridge {

struct TlsConfig {
  std::string ca;  // empty: no TLS
  std::string cert;
  std::string key;
};

struct BrokerConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string client_id = "kovi-bridge";
  std::optional<std::string> user;
  std::string password_file;  // empty: none
  std::optional<std::string> password;  // read from password_file; never logged
  TlsConfig tls;
  int keepalive = 30;
};

struct DeviceConfig {
  std::string id;
  std::string description_file;
  json::Value description;  // the file's object
  json::Value options;      // an object
};

// Hub discovery (discovery.h): on unless switched off, under the prefix
// the hubs read.
struct DiscoveryConfig {
  bool enabled = true;
  std::string prefix = "discovery";
};

struct Config {
  std::string file;    // as given
  std::string folder;  // relative paths are resolved against it
  BrokerConfig broker;
  std::string base_topic = "kovi";
  DiscoveryConfig discovery;
  std::vector<std::string> packs;  // paths, resolved
  std::string database;            // resolved
  json::Value options = json::Value::object();
  std::vector<DeviceConfig> devices;
  unsigned workers = 0;  // 0: the number of cores
  unsigned commit_interval_ms = 5;
  std::size_t max_payload = 262144;
  double stats_interval_s = 10;
  double time_scale = 1.0;
  bool persistence = true;
};

struct ConfigLoad {
  Config config;
  std::vector<std::string> errors;  // "FILE: MEMBER: reason" each
  bool ok() const noexcept { return errors.empty(); }
};

ConfigLoad load_config(const std::string& file);
// The same checks on text already read (for tests); `file` names it.
ConfigLoad parse_config(const std::string& file, std::string_view text);

// A path of the configuration resolved against its folder.
std::string resolve_path(const std::string& folder, const std::string& path);
// The whole file, or nullopt with the system's reason in `error`.
std::optional<std::string> read_file(const std::string& path, std::string& error);

}  // namespace kovi::bridge
