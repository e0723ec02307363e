#include "assembly/property_name.h"

#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace kovi::assembly {

std::string property_base(std::string_view text) {
  const std::string lower = unicode_lower(text);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = utf8_decode(lower, i);
    const bool kept = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z');
    out.push_back(kept ? static_cast<char>(c) : '_');
  }
  if (out.empty()) out = "prop";
  return out;
}

std::string PropertyNamer::name(std::string_view text, const json::Value& props) {
  std::string base = property_base(text);
  auto free = [&props](std::string_view candidate) {
    return candidate != "available" && props.find(candidate) == nullptr;
  };
  auto it = next_suffix_.find(base);
  if (it == next_suffix_.end()) {
    if (free(base)) return base;
    it = next_suffix_.emplace(base, 2).first;
  }
  // The remembered suffix is the first not yet seen taken; it is checked
  // again, as a name handed out need not have been added.
  for (std::uint64_t& n = it->second;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (free(candidate)) return candidate;
  }
}

}  // namespace kovi::assembly
