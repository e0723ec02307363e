// Every example of the host protocol reference (docs/protocol.md) is run:
// each "json request" block is sent, in the order of the page, and the
// answer must be the "json response" block that follows it.
#include <gtest/gtest.h>

#include <string>

#include "abi_support.h"
#include "driver_tables.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// The text of the next fenced block opened by `fence` from `at` on.
bool next_block(const std::string& doc, std::size_t& at, const std::string& fence, std::string& out) {
  const std::size_t open = doc.find(fence, at);
  if (open == std::string::npos) return false;
  const std::size_t body = open + fence.size();
  const std::size_t close = doc.find("\n```", body);
  if (close == std::string::npos) return false;
  out = doc.substr(body, close - body);
  at = close + 4;
  return true;
}

TEST(ProtocolReference, EveryExampleAnswersAsShown) {
  std::ifstream in(KOVI_SOURCE_DIR "/docs/protocol.md", std::ios::binary);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  int examples = 0;
  std::string request, response;
  while (next_block(doc, at, "```json request\n", request)) {
    ASSERT_TRUE(next_block(doc, at, "```json response\n", response)) << "a request without its answer: " << request;
    auto expected = kovi::json::read(response);
    ASSERT_TRUE(expected.ok()) << response;
    EXPECT_EQ(kovi_test::eval(request), kovi::json::to_json(expected.value)) << request.substr(0, 200);
    ++examples;
  }
  EXPECT_EQ(examples, 22) << "one example per operation";
}

}  // namespace
