// Helpers for tests that drive the engine through its exported functions.
#pragma once

#include <string>
#include <string_view>

#include "kovi/engine.h"
#ifdef KOVI_TEST_CACHE_DIFFERENTIAL
#include <gtest/gtest.h>

#include "driver/config_cache.h"
#endif

namespace kovi_test {

inline std::string eval_once(const char* request) {
  char* response = kovi_engine_eval(request);
  std::string text(response);
  kovi_engine_free(response);
  return text;
}

#ifdef KOVI_TEST_CACHE_DIFFERENTIAL
// Built into the engine's own objects (kovi_cache_tests), every driver
// step is answered first without the configuration cache, then three
// times with it (the state seen, kept, found): the four answers must be
// the same, byte for byte, and the last must come from the cache when the
// step succeeds.
inline std::string eval(const char* request) {
  const bool step = request != nullptr && std::string_view(request).find("\"handle\"") != std::string_view::npos;
  if (!step) return eval_once(request);
  const std::size_t capacity = kovi::driver::config_cache_capacity();
  kovi::driver::set_config_cache_capacity(0);
  const std::string uncached = eval_once(request);
  kovi::driver::set_config_cache_capacity(capacity);
  // The cache keeps the configuration of the state a step wrote; the
  // request's is the same unless the step changed the covers' settings.
  auto covers = [](std::string_view text) {
    const std::size_t from = text.find("\"covers\":"), to = text.find(",\"motions\":");
    return from < to && to != std::string_view::npos ? text.substr(from, to - from) : std::string_view();
  };
  const bool kept = uncached.rfind("{\"ok\":true", 0) == 0 && std::string_view(request).size() > 2048 &&
                    covers(request) == covers(uncached);
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t found = kovi::driver::config_cache_use().found_by_thread;
    const std::string cached = eval_once(request);
    EXPECT_EQ(cached, uncached) << "round " << round << " of " << std::string_view(request).substr(0, 300);
    if (round == 2 && kept) {
      EXPECT_EQ(kovi::driver::config_cache_use().found_by_thread, found + 1)
          << "not found in the cache: " << std::string_view(request).substr(0, 300);
    }
  }
  return uncached;
}
#else
// Sends `request` (may be null) and returns the response text.
inline std::string eval(const char* request) { return eval_once(request); }
#endif

inline std::string eval(const std::string& request) { return eval(request.c_str()); }

}  // namespace kovi_test
