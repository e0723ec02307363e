// Suggestions for misspelt names: which known name is offered, and when
// none is.
#include "platform/nearest_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(NearestName, SuggestsOnlyCloseNames) {
  const std::vector<std::string_view> ops = {"get", "add", "eq", "str_concat", "round_half_even", "Integer", "Enum"};
  const struct {
    std::string_view word;
    std::string expected;
  } cases[] = {
      {"gett", "; did you mean `get`?"},                     // one insertion
      {"ad", "; did you mean `add`?"},                        // one deletion
      {"eqq", "; did you mean `eq`?"},                        // short word, one edit
      {"str_conact", "; did you mean `str_concat`?"},         // two neighbours swapped
      {"round_half_evn", "; did you mean `round_half_even`?"},
      {"integer", "; did you mean `Integer`?"},               // case only
      {"Number", ""},                                         // nothing close
      {"xyz", ""},
      {"", ""},
      {"get", ""},                                            // known names need no suggestion
      {std::string_view("gxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxet"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(kovi::did_you_mean(c.word, ops), c.expected);
  }
}

TEST(NearestName, PrefersFewerEditsThenTheFirstOffered) {
  EXPECT_EQ(kovi::NearestName("sett").consider_all(std::vector<std::string_view>{"setup", "set"}).best(), "set");
  EXPECT_EQ(kovi::NearestName("ab").consider_all(std::vector<std::string_view>{"abc", "abd"}).best(), "abc");
  EXPECT_EQ(kovi::edit_distance("kitten", "sitting", 10), 3u);
  EXPECT_EQ(kovi::edit_distance("kitten", "sitting", 1), 2u);  // stops beyond the limit
}

}  // namespace
