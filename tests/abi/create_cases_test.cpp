// Driver creation through the exported functions, as tables. Each file
// under tests/create is JSON Lines; every non-blank line is one of:
//   {"install": "PACK.json", "rules_id": ID}
//       installs the pack file (beside the table) under ID
//   {"base": REQUEST}
//       the request the following cases start from
//   {"case": NAME, "patch": PATCH, "expect": {PATH: VALUE, ...}, "absent": [PATH, ...]}
//       sends the base request with PATCH applied as a merge patch (objects
//       merge, null removes a member the base has and is sent as null
//       anywhere else); the answer must be a driver
//       whose value at each PATH ("driver." left out; members and array
//       positions joined by ".") is VALUE written compactly, and which has
//       nothing at each "absent" PATH
//   {"case": NAME, "patch": PATCH, "error": MESSAGE}
//       the answer must be that error
// Every driver created must carry the installed pack's fingerprint, read
// back through the driver records, pass their consistency check and write
// back to the same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "abi_support.h"
#include "base/read_record.h"
#include "case_files.h"
#include "driver/driver.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "rules/fingerprint.h"

namespace {

namespace fs = std::filesystem;
using kovi::json::Value;

Value merge_patch(const Value& target, const Value& patch) {
  if (!patch.is_object()) return patch;
  Value out = target.is_object() ? target : Value::object();
  for (const kovi::json::Member& m : patch.members()) {
    if (m.value.is_null() && out.find(m.key()) != nullptr)
      out.erase(m.key());
    else
      out.set(m.key(), merge_patch(out.get(m.key()), m.value));
  }
  return out;
}

// The value at a path of members and array positions joined by ".".
const Value* at_path(const Value& root, std::string_view path) {
  const Value* v = &root;
  while (!path.empty() && v != nullptr) {
    const std::size_t dot = path.find('.');
    const std::string_view step = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (v->is_array()) {
      std::size_t i = 0;
      for (char c : step) i = i * 10 + static_cast<std::size_t>(c - '0');
      v = i < v->size() ? &(*v)[i] : nullptr;
    } else {
      v = v->find(step);
    }
  }
  return v;
}

Value read_file(const fs::path& file) {
  std::string text;
  std::ifstream in(file, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  auto doc = kovi::json::read(text);
  EXPECT_TRUE(doc.ok()) << file << ": " << doc.error;
  return std::move(doc.value);
}

void check_driver(const Value& driver, const Value& c, const std::string& fingerprint, const std::string& where) {
  for (const kovi::json::Member& m : c.get("expect").members()) {
    const Value* found = at_path(driver, m.key());
    if (found == nullptr) {
      ADD_FAILURE() << where << "\n  nothing at " << m.key();
      continue;
    }
    EXPECT_EQ(kovi::json::to_json(*found), kovi::json::to_json(m.value)) << where << "\n  at " << m.key();
  }
  for (const Value& path : c.get("absent").items())
    EXPECT_EQ(at_path(driver, path.as_string()), nullptr) << where << "\n  present: " << path.as_string();

  EXPECT_EQ(driver.get("rules_fingerprint").as_string(), fingerprint) << where;
  const std::string text = kovi::json::to_json(driver);
  auto read = kovi::driver::read_driver(driver);
  ASSERT_TRUE(read.ok()) << where << "\n  created state does not read back: " << read.error().message;
  EXPECT_EQ(kovi::json::to_json(kovi::json::to_value(std::move(read).value())), text) << where;
}

class CreateTable : public ::testing::TestWithParam<fs::path> {};

TEST_P(CreateTable, EveryCaseCreatesAsRecorded) {
  Value base;
  std::map<std::string, std::string> fingerprints;
  int cases = 0;
  kovi_test::for_each_case(GetParam(), [&](const Value& line, const std::string& where) {
    if (const Value* pack_file = line.find("install")) {
      Value pack = read_file(GetParam().parent_path() / std::string(pack_file->as_string()));
      const std::string id(line.get("rules_id").as_string());
      fingerprints[id] = kovi::rules::rule_fingerprint(pack);
      Value request = Value::object();
      request.set("op", Value("install_rules"));
      request.set("rules_id", Value(id));
      request.set("rules", std::move(pack));
      ASSERT_EQ(kovi_test::eval(kovi::json::to_json(request)), R"({"ok":true,"value":true})") << where;
      return;
    }
    if (const Value* b = line.find("base")) {
      base = *b;
      return;
    }
    ++cases;
    const Value request = merge_patch(base, line.get("patch"));
    auto response = kovi::json::read(kovi_test::eval(kovi::json::to_json(request)));
    ASSERT_TRUE(response.ok()) << where;
    const Value& answer = response.value;
    if (const Value* error = line.find("error")) {
      EXPECT_EQ(kovi::json::to_json(answer), R"({"ok":false,"error":)" + kovi::json::to_json(*error) + "}") << where;
      return;
    }
    ASSERT_TRUE(answer.get("ok").is_bool() && answer.get("ok").as_bool()) << where << "\n  " << kovi::json::to_json(answer);
    check_driver(answer.get("value").get("driver"), line, fingerprints[std::string(request.get("rules_id").as_string())],
                 where);
  });
  EXPECT_GT(cases, 0) << "empty case file";
}

INSTANTIATE_TEST_SUITE_P(Create, CreateTable, ::testing::ValuesIn(kovi_test::jsonl_files(KOVI_CREATE_CASES_DIR)),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
