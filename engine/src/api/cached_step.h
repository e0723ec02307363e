// Driver steps whose configuration the cache holds, answered from the
// request's text: the request's members are read one by one, and where
// the driver state's configuration is found in the cache (driver/
// config_cache.h), only its run-time members are read; the answer copies
// the configuration's text and writes the rest. Every other request, and
// every step that does not succeed this way, is answered as usual, with
// the same answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/spliced_text.h"
#include "json/value.h"

namespace kovi {

// The envelope answering `text` when it is a "handle" request whose state
// the cache holds and the step succeeds (its pieces, to be joined where the
// answer is handed out); none otherwise.
std::optional<json::SplicedText> answer_cached_step(std::string_view text);

// After `request` was answered as usual with `envelope`: offers the state
// a successful step wrote to the cache.
void offer_step_answer(const json::Value& request, std::string_view envelope);

}  // namespace kovi
