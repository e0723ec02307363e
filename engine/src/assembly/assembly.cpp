/*
 * Implements the lookups on Assembly's binding list, the replace-or-append of put, the TotalCodec
 * writer and plan_of. Both lookups scan bindings from the front, so each costs linear time and the
 * first entry with a name wins.
 */
#include "assembly/assembly.h"

#include <cmath>
#include <utility>

namespace kovi::assembly {

json::Value TotalCodec::write(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

const Binding* Assembly::binding(std::string_view name) const noexcept {
  for (const NamedBinding& b : bindings)
    if (b.name == name) return &b.binding;
  return nullptr;
}

// The mutable lookup mirrors the const one, so put can overwrite a binding it finds in place.
Binding* Assembly::binding(std::string_view name) noexcept {
  for (NamedBinding& b : bindings)
    if (b.name == name) return &b.binding;
  return nullptr;
}

void Assembly::put(std::string_view name, Binding b) {
  if (Binding* existing = binding(name)) {
    *existing = std::move(b);
    return;
  }
  bindings.push_back({std::string(name), std::move(b)});
}

std::optional<std::uint64_t> plan_of(const Binding& b) noexcept {
  if (const auto* l = std::get_if<LayoutSource>(&b.source)) return l->plan;
  if (const auto* d = std::get_if<DpSource>(&b.source)) return d->plan;
  return std::nullopt;
}

}  // namespace kovi::assembly
