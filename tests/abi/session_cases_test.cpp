// Driver sessions through the exported functions, as tables: a driver is
// created, then fed one input after another as a host would, each step
// checked. Each file under tests/sessions is JSON Lines; every non-blank
// line is one of:
//   {"install": "PACK.json", "rules_id": ID}
//       installs the pack file (relative to the table) under ID; later
//       requests use the last ID installed
//   {"create": {"device": "DEVICE.json", "options": OPTIONS}}
//       creates a driver for the device file (tests/create/devices) and
//       makes it the current state
//   {"step": NAME, "now": NOW, "input": INPUT, "outputs": [...],
//    "expect": {PATH: VALUE}, "absent": [PATH], "rules_id": ID,
//    "patch_driver": PATCH, "describe_depth": N}
//       sends "handle" with the current state (with PATCH merged into it
//       when given; null removes a member) and, when given, another pack;
//       the outputs must be exactly these, the next state must have VALUE
//       at each PATH (members and array positions joined by ".") and
//       nothing at each "absent" PATH. The next state becomes current.
//       With "describe_depth", INPUT is sent as the only seed of a
//       "describe", nested N levels deep (deeper than a table line may
//       nest).
//   {"step": NAME, ..., "error": MESSAGE}
//       the step must fail with that error; the current state stays
//   {"save": NAME}        keeps the current state under NAME
//   {"carry": NAME, "expect": ..., "absent": ...}
//       "carry" from the saved state into the current one; the result
//       becomes current
//   {"settings": VALUE}   the current state's settings block must be VALUE
// Every state a step returns must read back through the driver records,
// pass their check and write back to the same text. Every answer must be
// the one the plain way gives, byte for byte: the request read whole, with
// nothing carried through unread, and dispatched by the engine's code.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "abi_support.h"
#include "api/dispatch.h"
#include "case_files.h"
#include "driver_tables.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/utf8.h"
#include "rules/registry.h"

namespace {

namespace fs = std::filesystem;
using kovi::json::Value;




// The answer the plain way: read whole, then dispatched by the engine's
// code (with its own registry), the envelope as the host interface writes
// it.
std::string plain_eval(const std::string& text) {
  auto doc = kovi::json::read(text);
  std::string out;
  auto fail = [&](std::string_view message) {
    out = R"({"ok":false,"error":)";
    kovi::json::write_string(message, out);
    out += '}';
    return out;
  };
  if (!doc.ok()) return fail(kovi::valid_utf8(text) ? std::string_view(doc.error) : "invalid UTF-8");
  auto result = kovi::dispatch(doc.value);
  if (!result.ok()) return fail(result.error().envelope_message());
  out = R"({"ok":true,"value":)";
  kovi::json::write(result.value(), out);
  out += '}';
  return out;
}

// The host interface's answer, which must be the plain way's.
std::string eval(const Value& request, const std::string& where) {
  const std::string text = kovi::json::to_json(request);
  std::string answer = kovi_test::eval(text);
  EXPECT_EQ(answer, plain_eval(text)) << where << "\n  differs from the plain way";
  return answer;
}

// The answer's value, after checking that the request succeeded.
Value answer(const Value& request, const std::string& where) {
  auto response = kovi::json::read(eval(request, where));
  EXPECT_TRUE(response.ok()) << where;
  const Value& r = response.value;
  EXPECT_TRUE(r.get("ok").is_bool() && r.get("ok").as_bool()) << where << "\n  " << kovi::json::to_json(r);
  return r.get("value");
}


class SessionTable : public ::testing::TestWithParam<fs::path> {};

TEST_P(SessionTable, EveryStepAnswersAsRecorded) {
  const fs::path dir = GetParam().parent_path();
  std::string rules_id;
  Value current;
  std::map<std::string, Value> saved;
  int steps = 0;
  kovi_test::for_each_case(GetParam(), [&](const Value& line, const std::string& where) {
    if (const Value* pack = line.find("install")) {
      rules_id = std::string(line.get("rules_id").as_string());
      Value request = Value::object();
      request.set("op", Value("install_rules"));
      request.set("rules_id", Value(rules_id));
      request.set("rules", kovi_test::read_json_file(dir / std::string(pack->as_string())));
      ASSERT_EQ(kovi_test::eval(kovi::json::to_json(request)), R"({"ok":true,"value":true})") << where;
      // The plain way has its own registry.
      ASSERT_TRUE(kovi::rules::RuleRegistry::process().install(rules_id, request.get("rules")).ok()) << where;
      return;
    }
    if (const Value* create = line.find("create")) {
      Value request = Value::object();
      request.set("op", Value("create"));
      request.set("rules_id", Value(rules_id));
      request.set("device", kovi_test::read_json_file(dir / ".." / "create" / "devices" / std::string(create->get("device").as_string())));
      request.set("options", create->get("options"));
      current = answer(request, where).get("driver");
      return;
    }
    if (const Value* name = line.find("save")) {
      saved[std::string(name->as_string())] = current;
      return;
    }
    if (const Value* name = line.find("carry")) {
      Value request = Value::object();
      request.set("op", Value("carry"));
      request.set("driver", current);
      request.set("old", saved[std::string(name->as_string())]);
      current = answer(request, where).get("driver");
      kovi_test::check_driver(current, line, where);
      return;
    }
    if (const Value* block = line.find("settings")) {
      Value request = Value::object();
      request.set("op", Value("settings"));
      request.set("driver", current);
      EXPECT_EQ(kovi::json::to_json(answer(request, where)), kovi::json::to_json(*block)) << where;
      return;
    }
    ++steps;
    Value request = Value::object();
    request.set("op", Value("handle"));
    const Value* other = line.find("rules_id");
    request.set("rules_id", other ? *other : Value(rules_id));
    request.set("driver", line.find("patch_driver") ? kovi_test::merge_patch(current, line.get("patch_driver")) : current);
    request.set("now", line.get("now"));
    Value input = line.get("input");
    for (std::uint64_t i = 0; i < line.get("describe_depth").as_uint(); ++i) {
      Value seed = Value::array();
      seed.push_back(std::move(input));
      input = Value::object();
      input.set("type", Value("describe"));
      input.set("seed", std::move(seed));
    }
    request.set("input", std::move(input));
    if (const Value* error = line.find("error")) {
      EXPECT_EQ(eval(request, where), R"({"ok":false,"error":)" + kovi::json::to_json(*error) + "}") << where;
      return;
    }
    Value result = answer(request, where);
    EXPECT_EQ(kovi::json::to_json(result.get("outputs")), kovi::json::to_json(line.get("outputs"))) << where;
    current = result.get("driver");
    kovi_test::check_driver(current, line, where);
  });
  EXPECT_GT(steps, 0) << "a session without steps";
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionTable, ::testing::ValuesIn(kovi_test::jsonl_files(KOVI_SESSION_CASES_DIR)),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
