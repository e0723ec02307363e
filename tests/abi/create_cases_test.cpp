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
#include <map>
#include <string>

#include "abi_support.h"
#include "case_files.h"
#include "driver_tables.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rules/fingerprint.h"

namespace {

namespace fs = std::filesystem;
using kovi::json::Value;




void check_created(const Value& driver, const Value& c, const std::string& fingerprint, const std::string& where) {
  EXPECT_EQ(driver.get("rules_fingerprint").as_string(), fingerprint) << where;
  kovi_test::check_driver(driver, c, where);
}

class CreateTable : public ::testing::TestWithParam<fs::path> {};

TEST_P(CreateTable, EveryCaseCreatesAsRecorded) {
  Value base;
  std::map<std::string, std::string> fingerprints;
  int cases = 0;
  kovi_test::for_each_case(GetParam(), [&](const Value& line, const std::string& where) {
    if (const Value* pack_file = line.find("install")) {
      Value pack = kovi_test::read_json_file(GetParam().parent_path() / std::string(pack_file->as_string()));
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
    const Value request = kovi_test::merge_patch(base, line.get("patch"));
    auto response = kovi::json::read(kovi_test::eval(kovi::json::to_json(request)));
    ASSERT_TRUE(response.ok()) << where;
    const Value& answer = response.value;
    if (const Value* error = line.find("error")) {
      EXPECT_EQ(kovi::json::to_json(answer), R"({"ok":false,"error":)" + kovi::json::to_json(*error) + "}") << where;
      return;
    }
    ASSERT_TRUE(answer.get("ok").is_bool() && answer.get("ok").as_bool()) << where << "\n  " << kovi::json::to_json(answer);
    check_created(answer.get("value").get("driver"), line, fingerprints[std::string(request.get("rules_id").as_string())],
                 where);
  });
  EXPECT_GT(cases, 0) << "empty case file";
}

INSTANTIATE_TEST_SUITE_P(Create, CreateTable, ::testing::ValuesIn(kovi_test::jsonl_files(KOVI_CREATE_CASES_DIR)),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
