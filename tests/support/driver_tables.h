// What the driver tables (creation, sessions) share: requests built from a
// base and a patch, values found by path, and the checks every driver
// state in a table gets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "merge_patch.h"

namespace kovi_test {

using kovi::json::Value;

// A JSON file of the tables.
inline Value read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = kovi::json::read(text);
  EXPECT_TRUE(doc.ok()) << file << ": " << doc.error;
  return std::move(doc.value);
}

// The value at a path of members and array positions joined by ".".
inline const Value* at_path(const Value& root, std::string_view path) {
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

// The checks of a table line on a driver state: VALUE at each PATH of
// "expect", nothing at each PATH of "absent"; and the state reads back
// through the driver records, passes their check and writes back to the
// same text.
inline void check_driver(const Value& driver, const Value& line, const std::string& where) {
  for (const kovi::json::Member& m : line.get("expect").members()) {
    const Value* found = at_path(driver, m.key());
    if (found == nullptr) {
      ADD_FAILURE() << where << "\n  nothing at " << m.key();
      continue;
    }
    EXPECT_EQ(kovi::json::to_json(*found), kovi::json::to_json(m.value)) << where << "\n  at " << m.key();
  }
  for (const Value& path : line.get("absent").items())
    EXPECT_EQ(at_path(driver, path.as_string()), nullptr) << where << "\n  present: " << path.as_string();
  const std::string text = kovi::json::to_json(driver);
  auto read = kovi::driver::read_driver(driver);
  ASSERT_TRUE(read.ok()) << where << "\n  state does not read back: " << read.error().message;
  EXPECT_EQ(kovi::json::to_json(kovi::json::to_value(std::move(read).value())), text) << where;
}

}  // namespace kovi_test
