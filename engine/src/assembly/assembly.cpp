#include "assembly/assembly.h"

#include <cmath>

namespace kovi::assembly {

json::Value TotalCodec::write(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

const Binding* Assembly::binding(std::string_view name) const noexcept {
  for (const NamedBinding& b : bindings)
    if (b.name == name) return &b.binding;
  return nullptr;
}

Binding* Assembly::binding(std::string_view name) noexcept {
  for (NamedBinding& b : bindings)
    if (b.name == name) return &b.binding;
  return nullptr;
}

}  // namespace kovi::assembly
