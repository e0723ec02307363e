// The four exported functions: the only way into the engine.
#include "kovi/engine.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "api/cached_step.h"
#include "api/dispatch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/utf8.h"

namespace {

[[noreturn]] void out_of_memory() { std::abort(); }

// Hands a response text to the host as a NUL-terminated buffer from the C
// allocator (kovi_engine_free returns it there).
char* hand_out(std::string_view text) {
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (buf == nullptr) out_of_memory();
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return buf;
}

// The same for an answer made of pieces: joined once, into the buffer.
char* hand_out(kovi::json::SplicedText& text) {
  const std::size_t size = text.size();
  char* buf = static_cast<char*>(std::malloc(size + 1));
  if (buf == nullptr) out_of_memory();
  text.copy_to(buf);
  buf[size] = '\0';
  return buf;
}

void failure_envelope(std::string_view message, std::string& out) {
  out.append("{\"ok\":false,\"error\":");
  kovi::json::write_string(message, out);
  out.push_back('}');
}

std::string evaluate(std::string_view text) {
  std::string out;
  // Text that reads is valid UTF-8 (the reader checks every string, and
  // any other byte above 0x7F is a syntax error); only a request that does
  // not read is scanned whole, so that malformed UTF-8 is named first.
  kovi::json::ReadResult doc = kovi::json::read(text, kovi::kCarriedThrough);
  if (!doc.ok()) {
    failure_envelope(kovi::valid_utf8(text) ? std::string_view(doc.error) : "invalid UTF-8", out);
    return out;
  }
  kovi::Result<kovi::json::Value> result = kovi::dispatch(doc.value);
  if (!result.ok()) {
    failure_envelope(result.error().envelope_message(), out);
    return out;
  }
  // A driver step answers with about as much text as it was sent: room
  // for that spares growing the answer while it is written.
  out.reserve(text.size() + 64);
  out.append("{\"ok\":true,\"value\":");
  kovi::json::write(result.value(), out);
  out.push_back('}');
  kovi::offer_step_answer(doc.value, out);
  return out;
}

}  // namespace

extern "C" {

KOVI_ENGINE_API unsigned char* kovi_engine_alloc(size_t size) {
  if (size == 0) return nullptr;
  if (size > static_cast<size_t>(PTRDIFF_MAX)) out_of_memory();
  void* p = std::malloc(size);
  if (p == nullptr) out_of_memory();
  return static_cast<unsigned char*>(p);
}

KOVI_ENGINE_API void kovi_engine_dealloc(unsigned char* ptr, size_t len) {
  if (ptr == nullptr || len == 0) return;
  std::free(ptr);
}

KOVI_ENGINE_API char* kovi_engine_eval(const char* request) {
  // The fault guard: an internal fault anywhere in reading, dispatching or
  // writing is answered as "engine panic" and never reaches the host.
  try {
    if (request == nullptr) return hand_out(R"({"ok":false,"error":"null input"})");
    const std::string_view text(request, std::strlen(request));
    // A driver step whose configuration the cache holds reads only the
    // state's run-time members and copies the configuration's text once.
    if (std::optional<kovi::json::SplicedText> answer = kovi::answer_cached_step(text)) return hand_out(*answer);
    std::string response = evaluate(text);
    return hand_out(response);
  } catch (...) {
    return hand_out("{\"ok\":false,\"error\":\"engine panic\"}");
  }
}

KOVI_ENGINE_API void kovi_engine_free(char* response) { std::free(response); }

}  // extern "C"
