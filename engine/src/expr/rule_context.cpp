#include "expr/rule_context.h"

#include "platform/text_hash.h"

namespace kovi::expr {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t s = a + b;
  return s < a ? ~std::uint64_t{0} : s;
}

struct Measurer {
  Measure m;
  const char* fault = nullptr;

  // Depth-first in member order; stops at the first node deeper than the
  // nesting limit or past the node limit, so the native recursion is
  // bounded by the nesting limit whatever the value's real depth.
  bool visit(const Value& v, std::uint32_t level) {
    if (level > kMaxDepth) {
      fault = kNestingLimit;
      return false;
    }
    if (++m.nodes > kMaxValueNodes) {
      fault = kValueSizeLimit;
      return false;
    }
    if (v.is_string()) {
      m.text = sat_add(m.text, v.as_string().size());
    } else if (v.is_array()) {
      for (const Value& e : v.items())
        if (!visit(e, level + 1)) return false;
    } else if (v.is_object()) {
      for (const auto& member : v.members()) {
        m.text = sat_add(m.text, member.key().size());
        if (!visit(member.value, level + 1)) return false;
      }
    }
    return true;
  }
};

}  // namespace

Result<Measure, RuleError> measure(const Value& v) {
  Measurer w;
  if (!w.visit(v, 1)) return rule_error(w.fault);
  if (w.m.text > kMaxValueText) return rule_error(kTextSizeLimit);
  return w.m;
}

void RuleContext::bind(std::string_view name, Value v) {
  if (scan_room_ == 0) {
    push_indexed(Binding{std::string(name), std::move(v), nullptr});
    return;
  }
  vars_.push_back(Binding{std::string(name), std::move(v), nullptr});
  --scan_room_;
}

void RuleContext::bind_ref(std::string_view name, const Value& v) {
  if (scan_room_ == 0) {
    push_indexed(Binding{std::string(name), Value(), &v});
    return;
  }
  vars_.push_back(Binding{std::string(name), Value(), &v});
  --scan_room_;
}

// Pushes a binding onto a stack that is, or from now on will be, indexed.
// Whatever fails (memory only) leaves the stack and its index as they were.
void RuleContext::push_indexed(Binding&& binding) {
  if (!index_) build_index();
  NameIndex& index = *index_;
  index.reserve(1);
  index.links.push_back(NameIndex::Link{text_hash(binding.name), NameIndex::kNone, false});
  try {
    vars_.push_back(std::move(binding));
  } catch (...) {
    index.links.pop_back();
    throw;
  }
  index.push(vars_);
}

void RuleContext::build_index() {
  auto index = std::make_unique<NameIndex>();
  index->reserve(vars_.size() + 1);
  index->links.reserve(2 * vars_.size());
  for (const Binding& b : vars_) {
    index->links.push_back(NameIndex::Link{text_hash(b.name), NameIndex::kNone, false});
    index->push(vars_);
  }
  index_ = std::move(index);
}

void RuleContext::unbind_to(std::size_t height) noexcept {
  if (index_) {
    while (vars_.size() > height) {
      index_->pop();
      vars_.pop_back();
    }
  } else {
    while (vars_.size() > height) {
      vars_.pop_back();
      ++scan_room_;
    }
  }
}

const Value* RuleContext::lookup_variable(std::string_view name) const noexcept {
  if (index_) {
    const Binding* b = index_->find(vars_, name);
    return b ? &b->value() : nullptr;
  }
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
    if (it->name == name) return &it->value();
  return nullptr;
}

Binding* RuleContext::find_binding(std::string_view name) noexcept {
  if (index_) return const_cast<Binding*>(index_->find(vars_, name));
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

// Makes room for `more_names` new names.
void RuleContext::NameIndex::reserve(std::size_t more_names) {
  const std::size_t wanted = 2 * (names + more_names);
  if (wanted <= table.size()) return;
  std::size_t capacity = table.empty() ? 64 : 2 * table.size();
  while (capacity < wanted) capacity *= 2;
  std::vector<Entry> grown(capacity);
  const std::size_t mask = capacity - 1;
  for (const Entry& e : table) {
    if (e.top == kNone) continue;
    std::size_t i = e.hash & mask;
    while (grown[i].top != kNone) i = (i + 1) & mask;
    grown[i] = e;
  }
  table.swap(grown);
}

// The binding at the last link's position becomes its name's newest and
// hides the one before it, if any.
void RuleContext::NameIndex::push(const std::deque<Binding>& vars) noexcept {
  const std::size_t pos = links.size() - 1;
  Link& link = links[pos];
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = link.hash & mask;; i = (i + 1) & mask) {
    Entry& e = table[i];
    if (e.top == kNone) {
      e = Entry{link.hash, pos};
      ++names;
      return;
    }
    if (e.hash == link.hash && vars[e.top].name == vars[pos].name) {
      link.hides = e.top;
      links[e.top].hidden = true;
      e.top = pos;
      return;
    }
  }
}

// The binding the last one hid becomes its name's newest again, or the
// name leaves the table.
void RuleContext::NameIndex::pop() noexcept {
  const std::size_t pos = links.size() - 1;
  const Link link = links[pos];
  links.pop_back();
  const std::size_t mask = table.size() - 1;
  std::size_t i = link.hash & mask;
  while (table[i].top != pos) i = (i + 1) & mask;
  if (link.hides != kNone) {
    table[i].top = link.hides;
    links[link.hides].hidden = false;
    return;
  }
  // Emptying the entry would cut the probe runs through it: each later
  // entry of the run that may sit at the gap moves into it.
  for (std::size_t j = (i + 1) & mask; table[j].top != kNone; j = (j + 1) & mask) {
    const std::size_t home = table[j].hash & mask;
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table[i] = table[j];
      i = j;
    }
  }
  table[i].top = kNone;
  --names;
}

const Binding* RuleContext::NameIndex::find(const std::deque<Binding>& vars, std::string_view name) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(name.data());
  static_assert(std::tuple_size_v<decltype(recent)> == 64);
  Recent& hint = recent[(address * 0x9e3779b97f4a7c15ull) >> 58];
  if (hint.data == name.data() && hint.size == name.size() && hint.pos < links.size() && !links[hint.pos].hidden &&
      vars[hint.pos].name == name)
    return &vars[hint.pos];
  const std::uint64_t hash = text_hash(name);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = hash & mask; table[i].top != kNone; i = (i + 1) & mask) {
    const Entry& e = table[i];
    if (e.hash == hash && vars[e.top].name == name) {
      hint = Recent{name.data(), name.size(), e.top};
      return &vars[e.top];
    }
  }
  return nullptr;
}

Value* RuleContext::lookup_mutable(std::string_view name) {
  Binding* b = find_binding(name);
  if (b == nullptr) return nullptr;
  if (b->ref != nullptr) {
    b->owned = *b->ref;
    b->ref = nullptr;
  }
  return &b->owned;
}

RuleStatus RuleContext::charge(const Value& v) {
  // Scalars are by far the most common results: one node, no nesting.
  Measure m;
  if (!v.is_container()) {
    m.nodes = 1;
    m.text = v.as_string().size();
    if (m.text > kMaxValueText) return rule_error(kTextSizeLimit);
  } else {
    auto r = measure(v);
    if (!r.ok()) return std::move(r).error();
    m = r.value();
  }
  if (nodes_ < m.nodes || text_ < m.text) return rule_error(kAllocationLimit);
  nodes_ -= m.nodes;
  text_ -= m.text;
  return rule_ok();
}

RuleStatus RuleContext::enter() {
  if (steps_ == 0) return rule_error(kEvaluationLimit);
  --steps_;
  if (depth_ >= kMaxDepth) return rule_error(kNestingLimit);
  ++depth_;
  return rule_ok();
}

}  // namespace kovi::expr
