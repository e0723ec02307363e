// The evaluation context of the rule language: the variable stack, the
// functions table, and the budgets that bound one job.
//
// A binding holds either its own value or a reference to a value the caller
// keeps alive for the whole job (the rule pack, the device description, an
// entity definition), so binding a large value costs nothing; reading a
// path through it copies only what is selected. Bindings live in a deque:
// pushing and popping never moves the others, so references into them stay
// valid.
//
// Finding a variable costs the same however many names are bound and
// whatever they look like: a small stack is scanned, a larger one is
// indexed by name (see RuleContext's private part).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/rule_error.h"
#include "json/value.h"

namespace kovi::expr {

using json::Value;

// Limits of one evaluation context.
inline constexpr std::uint64_t kMaxSteps = 1'000'000;
inline constexpr std::uint32_t kMaxDepth = 64;             // open operations, and value nesting
inline constexpr std::uint64_t kMaxValueNodes = 100'000;    // nodes in one produced value
inline constexpr std::uint64_t kMaxValueText = 1'048'576;   // text bytes in one produced value
inline constexpr std::uint64_t kNodeBudget = 1'000'000;     // nodes produced per context
inline constexpr std::uint64_t kTextBudget = 16'777'216;    // text bytes produced per context

struct Binding {
  std::string name;
  Value owned;
  const Value* ref = nullptr;  // when set, the binding's value lives elsewhere
  const Value& value() const noexcept { return ref ? *ref : owned; }
};

// A value's size as charging sees it.
struct Measure {
  std::uint64_t nodes = 0;
  std::uint64_t text = 0;
};

// Measures a value against the per-value limits: nesting deeper than 64
// levels, more than 100,000 nodes, more than 1,048,576 text bytes.
Result<Measure, RuleError> measure(const Value& v);

class RuleContext {
 public:
  explicit RuleContext(const Value* functions = nullptr) : functions_(functions) {}
  RuleContext(const RuleContext&) = delete;
  RuleContext& operator=(const RuleContext&) = delete;

  // ---- variables ----
  void bind(std::string_view name, Value v);
  // Binds a value the caller keeps alive for the whole job.
  void bind_ref(std::string_view name, const Value& v);
  std::size_t mark() const noexcept { return vars_.size(); }
  void unbind_to(std::size_t height) noexcept;
  const Value* lookup_variable(std::string_view name) const noexcept;
  // The newest binding of that name, or nullptr.
  Binding* find_binding(std::string_view name) noexcept;
  // The newest binding's value for changing it in place; a reference
  // binding first takes its own copy.
  Value* lookup_mutable(std::string_view name);

  // ---- functions table ("call") ----
  const Value& functions() const noexcept { return functions_ ? *functions_ : json::null_value(); }

  // ---- budgets ----
  // Charges a produced value: measures it and pays for it from the node and
  // text budgets.
  RuleStatus charge(const Value& v);
  // Starts an operation: takes a step and opens a nesting level.
  RuleStatus enter();
  void leave() noexcept { --depth_; }

  // Gives the context the budgets of a fresh one, for a caller that runs a
  // second job in a context it built once.
  void renew_budgets() noexcept {
    steps_ = kMaxSteps;
    nodes_ = kNodeBudget;
    text_ = kTextBudget;
  }

  std::uint64_t steps_left() const noexcept { return steps_; }
  std::uint32_t depth() const noexcept { return depth_; }
  std::uint64_t nodes_left() const noexcept { return nodes_; }
  std::uint64_t text_left() const noexcept { return text_; }

 private:
  // Up to this many bindings the stack is scanned from the top, which for
  // the contexts of entities and machines (8 to 20 bindings) costs less
  // than building an index; past it, the stack is indexed by name from
  // then on. A scan compares at most this many names, each comparison no
  // dearer than hashing the name once.
  static constexpr std::size_t kScanLimit = 32;

  // The bindings of each name form a stack of their own: the index finds a
  // name's newest binding, and each binding knows the older one of its
  // name that it hides, so that unbinding restores it.
  struct NameIndex {
    static constexpr std::size_t kNone = ~std::size_t{0};
    // A bound name and the position of its newest binding. Names come from
    // rule packs and requests, so the hash is the keyed text_hash: no set
    // of names can be chosen to share a probe chain.
    struct Entry {
      std::uint64_t hash = 0;
      std::size_t top = kNone;  // kNone: a free entry
    };
    // One per binding, at the binding's position.
    struct Link {
      std::uint64_t hash;
      std::size_t hides;  // the older binding of the same name, or kNone
      bool hidden;        // a newer binding of the same name exists
    };
    // A recent find, by the address of the name's text: an expression
    // read in a loop finds its variable again without hashing the name,
    // which for a long name would cost more than the rest of the read. It
    // is only a hint: it counts when the binding at `pos` still has that
    // name and is its newest, whatever changed in between.
    struct Recent {
      const char* data = nullptr;
      std::size_t size = 0;
      std::size_t pos = kNone;
    };

    std::vector<Entry> table;  // open addressing, linear probing, at most half full
    std::size_t names = 0;
    std::vector<Link> links;
    std::array<Recent, 64> recent{};

    void reserve(std::size_t more_names);
    // Indexes the top binding, whose link is in place.
    void push(const std::deque<Binding>& vars) noexcept;
    // Forgets the top binding, before it leaves the stack.
    void pop() noexcept;
    // Also notes the find among the recent ones, even for a lookup through
    // a const context: a context serves one job on one thread.
    const Binding* find(const std::deque<Binding>& vars, std::string_view name) noexcept;
  };

  void push_indexed(Binding&& binding);
  void build_index();

  std::deque<Binding> vars_;
  const Value* functions_;
  std::uint64_t steps_ = kMaxSteps;
  std::uint32_t depth_ = 0;
  std::uint64_t nodes_ = kNodeBudget;
  std::uint64_t text_ = kTextBudget;
  std::size_t scan_room_ = kScanLimit;  // binds left before the index is built
  std::unique_ptr<NameIndex> index_;    // null while the stack is small
};

// Restores the variable stack to the height it had when the scope began,
// on every way out.
class BindingScope {
 public:
  explicit BindingScope(RuleContext& ctx) noexcept : ctx_(ctx), height_(ctx.mark()) {}
  ~BindingScope() { ctx_.unbind_to(height_); }
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

 private:
  RuleContext& ctx_;
  std::size_t height_;
};

}  // namespace kovi::expr
