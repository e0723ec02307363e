// The driver step's own limit: inputs nest through "describe" seeds at
// most 63 levels below the host's input. Requests cannot carry an input
// that deep past the request reader, so the step is driven directly.
#include <gtest/gtest.h>

#include "driver/step.h"
#include "test_json.h"

namespace {

namespace driver = kovi::driver;

driver::Input nested(int levels) {
  driver::Input input = driver::in::Connected{};
  for (int i = 0; i < levels; ++i) input = driver::in::Describe{{input}};
  return input;
}

TEST(DriverStep, DescribeSeedsNestAtMost63LevelsDeep) {
  const kovi::json::Value rules = kovi_test::J("{}");
  for (int levels : {0, 1, 63}) {
    driver::Driver d;
    driver::Step step(d, rules, 0.0);
    EXPECT_TRUE(step.run(nested(levels)).ok()) << levels;
    EXPECT_TRUE(d.linked) << levels;
  }
  driver::Driver d;
  driver::Step step(d, rules, 0.0);
  auto failed = step.run(nested(64));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, kovi::ErrorKind::Request);
  EXPECT_EQ(failed.error().message, "input nesting limit exceeded");
  EXPECT_FALSE(d.linked);
}

}  // namespace
