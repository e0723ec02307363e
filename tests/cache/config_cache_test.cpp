// The configuration cache on real driver states of the starter pack: what
// it keeps and finds, its bound, and threads stepping devices side by side
// through the host interface with the same answers as without it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "abi_support.h"
#include "driver/config_cache.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;
namespace driver = kovi::driver;

std::string file(const std::string& name) {
  std::ifstream in(std::string(KOVI_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Value answer(const std::string& request) {
  const auto r = kovi::json::read(kovi_test::eval_once(request.c_str()));
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.value.get("ok").is_bool() && r.value.get("ok").as_bool()) << kovi::json::to_json(r.value);
  return r.value.get("value");
}

class ConfigCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    answer(R"({"op":"install_rules","rules_id":"cache-starter","rules":)" + file("packs/starter/starter.json") + "}");
  }
  void SetUp() override { driver::set_config_cache_capacity(std::size_t{64} << 20); }
  void TearDown() override { driver::set_config_cache_capacity(std::size_t{64} << 20); }

  // The created state of an example device under another id and, for
  // another configuration of the same device, other options.
  static std::string state(const std::string& device, const std::string& id, const std::string& options = "null") {
    Value d = kovi::json::read(file("examples/devices/" + device + ".json")).value;
    d.set("id", Value(id));
    return kovi::json::to_json(answer(R"({"op":"create","rules_id":"cache-starter","device":)" +
                                      kovi::json::to_json(d) + R"(,"options":)" + options + "}")
                                   .get("driver"));
  }
};

TEST_F(ConfigCache, KeepsAConfigurationTheSecondTimeItIsWrittenAndFindsItByEveryByte) {
  const std::string s = state("smart_plug", "plug-1");
  driver::remember_configuration(s);
  EXPECT_FALSE(driver::find_configuration(s, 0, 1)) << "kept the first time";
  driver::remember_configuration(s);
  auto found = driver::find_configuration(s, 0, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(s.substr(found->end, 12), R"(,"motions":[)");

  // Another byte anywhere in the configuration is another configuration;
  // the counters are read wherever they stand.
  std::string other_name = s;
  other_name.replace(s.find("Smart Plug"), 5, "Smirt");
  EXPECT_FALSE(driver::find_configuration(other_name, 0, 1));
  std::string other_plan = s;
  other_plan.replace(s.find(R"("platform":"switch")"), 19, R"("platform":"swatch")");
  EXPECT_FALSE(driver::find_configuration(other_plan, 0, 1));
  std::string counted = s;
  const std::size_t total = counted.find(R"("total":0.0)");
  ASSERT_NE(total, std::string::npos);
  counted.replace(total, 11, R"("total": 2.5)");
  counted.replace(counted.find(R"("last_ts":null)", total), 14, R"("last_ts":[1,"t"])");
  auto read = driver::find_configuration(counted, 0, 1);
  ASSERT_TRUE(read);
  bool seen = false;
  for (const driver::BindingCounter& c : read->counters)
    seen = seen || (c.total == 2.5 && kovi::json::to_json(c.last_ts) == R"([1,"t"])");
  EXPECT_TRUE(seen);
  // A counter that is not a number is no state the cache can serve.
  std::string broken = s;
  broken.replace(broken.find(R"("total":0.0)"), 11, R"("total":"0")");
  EXPECT_FALSE(driver::find_configuration(broken, 0, 1));
}

TEST_F(ConfigCache, HoldsNoMoreThanItsBound) {
  // Each of the cache's sixteen parts holds about two curtains.
  const std::size_t bound = 1024 * 1024;
  driver::set_config_cache_capacity(bound);
  std::vector<std::string> states;
  for (int i = 0; i < 60; ++i) states.push_back(state("curtain", "curtain-" + std::to_string(i)));
  for (const std::string& s : states) {
    driver::remember_configuration(s);
    driver::remember_configuration(s);
    EXPECT_LE(driver::config_cache_use().bytes, bound);
  }
  const driver::ConfigCacheUse use = driver::config_cache_use();
  EXPECT_GT(use.configurations, 0u);
  EXPECT_LT(use.configurations, states.size());
  EXPECT_TRUE(driver::find_configuration(states.back(), 0, 1)) << "the newest one is kept";

  driver::set_config_cache_capacity(0);
  EXPECT_EQ(driver::config_cache_use().configurations, 0u);
  driver::remember_configuration(states.back());
  driver::remember_configuration(states.back());
  EXPECT_FALSE(driver::find_configuration(states.back(), 0, 1));
}

// Configurations of one device share their first bytes (its description):
// however many a host sends, the cache keeps two of them, the newest.
TEST_F(ConfigCache, KeepsTwoConfigurationsOfOneDevice) {
  std::vector<std::string> states;
  for (int settle = 1; settle <= 6; ++settle)
    states.push_back(state("curtain", "curtain-x",
                           R"({"overrides":{"curtain-x":{"cover":{"settle":)" + std::to_string(settle) + "}}}}"));
  for (const std::string& s : states) {
    driver::remember_configuration(s);
    driver::remember_configuration(s);
  }
  EXPECT_EQ(driver::config_cache_use().configurations, 2u);
  EXPECT_TRUE(driver::find_configuration(states[5], 0, 1));
  EXPECT_TRUE(driver::find_configuration(states[4], 0, 1));
  EXPECT_FALSE(driver::find_configuration(states[0], 0, 1));
}

// Threads stepping devices side by side, several the same device: every
// answer is the one a single thread gets without the cache.
TEST_F(ConfigCache, ThreadsStepDevicesSideBySide) {
  std::vector<Value> inputs;
  {
    std::ifstream in(std::string(KOVI_SOURCE_DIR) + "/examples/sessions/curtain.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) inputs.push_back(kovi::json::read(line).value);
  }
  const std::vector<std::string> devices = {state("curtain", "shared"), state("curtain", "own-1"),
                                            state("curtain", "own-2")};
  // Each device's session without the cache: the requests and answers.
  struct Session {
    std::vector<std::string> requests, answers;
  };
  driver::set_config_cache_capacity(0);
  std::vector<Session> sessions;
  for (const std::string& d : devices) {
    Session s;
    std::string state_text = d;
    for (const Value& line : inputs) {
      const std::string request = R"({"op":"handle","rules_id":"cache-starter","driver":)" + state_text +
                                  R"(,"now":)" + kovi::json::to_json(line.get("at")) + R"(,"input":)" +
                                  kovi::json::to_json(line.get("input")) + "}";
      const std::string text = kovi_test::eval_once(request.c_str());
      s.requests.push_back(request);
      s.answers.push_back(text);
      const Value a = kovi::json::read(text).value;
      if (a.get("ok").as_bool()) state_text = kovi::json::to_json(a.get("value").get("driver"));
    }
    sessions.push_back(std::move(s));
  }
  driver::set_config_cache_capacity(std::size_t{64} << 20);
  std::vector<int> failures(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const Session& s = sessions[t < 3 ? 0 : 1 + (t - 3) % 2];  // three threads share one device
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < s.requests.size(); ++i)
          if (kovi_test::eval_once(s.requests[i].c_str()) != s.answers[i]) ++failures[t];
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
