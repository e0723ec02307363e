// The budgets and limits that bound every evaluation, and the variable
// stack: bindings that refer to values the caller keeps alive, and the
// newest binding of a name found among few or many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expr/evaluate.h"
#include "json/reader.h"
#include "test_json.h"

using kovi::expr::Binding;
using kovi::expr::evaluate;
using kovi::expr::RuleContext;
using kovi::json::Value;

namespace {

Value parse(std::string_view text) { return kovi_test::J(text); }

Value nested_arrays(int depth) {
  Value v = Value(1);
  for (int i = 0; i < depth; ++i) {
    Value a = Value::array();
    a.push_back(std::move(v));
    v = std::move(a);
  }
  return v;
}

}  // namespace

TEST(RuleLimits, StepsRunOutAfterAMillionOperations) {
  // Each "literal" operation costs one step and one node, so steps and the
  // node budget run out together; the step check comes first.
  RuleContext ctx;
  Value op = parse(R"({"op":"literal","value":1})");
  for (int i = 0; i < 1'000'000; ++i) ASSERT_TRUE(evaluate(ctx, op).ok()) << i;
  auto r = evaluate(ctx, op);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rule evaluation limit exceeded");
  // Literals cost no step, but still need the node budget.
  auto lit = evaluate(ctx, Value(5));
  ASSERT_FALSE(lit.ok());
  EXPECT_EQ(lit.error().message, "rule allocation limit exceeded");
}

TEST(RuleLimits, ProducedValuesAreMeasured) {
  struct Case {
    Value literal;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {nested_arrays(63), nullptr},  // 64 levels with the inner scalar
      {nested_arrays(64), "rule nesting limit exceeded"},
      {Value(std::string(1'048'576, 'x')), nullptr},
      {Value(std::string(1'048'577, 'x')), "rule text size limit exceeded"},
  };
  for (auto& c : cases) {
    RuleContext ctx;
    auto r = evaluate(ctx, c.literal);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  Value wide = Value::array();
  for (int i = 0; i < 100'000; ++i) wide.push_back(Value(i));
  RuleContext ctx;
  auto r = evaluate(ctx, wide);  // 100,001 nodes with the array itself
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rule value size limit exceeded");
  // A key's bytes count as text.
  Value keyed = Value::object();
  keyed.set(std::string(1'048'576, 'k'), Value("v"));
  RuleContext ctx2;
  auto k = evaluate(ctx2, keyed);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().message, "rule text size limit exceeded");
}

TEST(RuleLimits, BudgetsArePerContextAndNeverRefilled) {
  Value big = Value::array();
  for (int i = 0; i < 99'999; ++i) big.push_back(Value(i));  // 100,000 nodes
  RuleContext ctx;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(evaluate(ctx, big).ok()) << i;
  auto r = evaluate(ctx, Value(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rule allocation limit exceeded");

  RuleContext text_ctx;
  Value text(std::string(1'048'576, 't'));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(evaluate(text_ctx, text).ok()) << i;
  auto t = evaluate(text_ctx, Value("x"));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "rule allocation limit exceeded");
}

// A parameter without an argument is bound to a null that is paid for, so
// a function with many parameters cannot be called into binding without
// end: 2,000 calls of a 1,000-parameter function need 2,000,000 nulls.
TEST(RuleLimits, MissingArgumentsArePaidFor) {
  Value params = Value::array();
  for (int i = 0; i < 1'000; ++i) params.push_back(Value("p" + std::to_string(i)));
  Value functions = Value::object();
  Value& f = functions.set("f", Value::object());
  f.set("params", std::move(params));
  f.set("body", Value(1));
  RuleContext ctx(&functions);
  auto r = evaluate(ctx, parse(R"({"op":"count","args":[{"op":"range","args":[2000]}],
                                   "do":{"op":"call","fn":"f","args":[]}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rule allocation limit exceeded");

  RuleContext few(&functions);
  auto one = evaluate(few, parse(R"({"op":"call","fn":"f","args":[7]})"));
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(one.value().as_uint(), 1u);
}

// A bound value is not charged or copied; only what a path selects is.
TEST(RuleContextBindings, ReferencesCostOnlyWhatIsSelected) {
  Value pack = Value::object();
  Value& section = pack.slot("functions");
  for (int i = 0; i < 50'000; ++i) section.set(std::string("f").append(std::to_string(i)), parse(R"({"body":[1,2,3]})"));
  RuleContext ctx;
  ctx.bind_ref("rules", pack);
  std::uint64_t before = ctx.nodes_left();
  auto r = evaluate(ctx, parse(R"({"op":"get","path":"rules.functions.f49999.body"})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().size(), 3u);
  EXPECT_EQ(before - ctx.nodes_left(), 4u);  // the selected array and its three elements
}

TEST(RuleContextBindings, StackHeightIsRestoredOnEveryPath) {
  RuleContext ctx;
  ctx.bind("x", Value(1));
  const char* exprs[] = {
      R"({"op":"let","bind":{"a":1,"b":2},"in":{"op":"error","message":"fail"}})",
      R"({"op":"let","bind":{"a":1,"b":{"op":"error","message":"fail"}},"in":1})",
      R"({"op":"map","args":[[1,2,3]],"do":{"op":"error","message":"fail"}})",
      R"({"op":"find","args":[[1,2,3]],"do":true})",
  };
  for (const char* e : exprs) {
    (void)evaluate(ctx, parse(e));
    EXPECT_EQ(ctx.mark(), 1u) << e;
    EXPECT_EQ(ctx.depth(), 0u) << e;
  }
  Value* x = ctx.lookup_mutable("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->as_uint(), 1u);
}

TEST(RuleContextBindings, MutatingAReferenceBindingCopiesFirst) {
  Value shared = parse(R"({"a":1})");
  RuleContext ctx;
  ctx.bind_ref("state", shared);
  Value* s = ctx.lookup_mutable("state");
  s->set("a", Value(2));
  EXPECT_EQ(shared.get("a").as_uint(), 1u);
  EXPECT_EQ(ctx.lookup_variable("state")->get("a").as_uint(), 2u);
}

// The stack against a plain list scanned from its newest end, through a
// walk of binds, reference binds, unbinds to any height and in-place
// changes, over names that hide each other (short ones, long ones sharing
// their first 300 bytes, the empty name), with the stack passing the
// height where it starts to be indexed. A binding's address stays the
// same for as long as it lives.
TEST(RuleContextBindings, TheNewestBindingWinsThroughAnyWalk) {
  std::vector<std::string> names{""};
  for (int i = 0; i < 60; ++i) names.push_back("n" + std::to_string(i));
  for (char c = 'a'; c < 'a' + 20; ++c) names.push_back(std::string(300, 'p') + c);
  std::vector<Value> shared;
  for (int i = 0; i < 8; ++i) shared.push_back(Value(-1 - i));

  struct Expected {
    std::string name;
    std::int64_t value;
    const Binding* at;
  };
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    RuleContext ctx;
    std::vector<Expected> model;
    std::int64_t next = 0;
    auto check = [&](const std::string& name) {
      const Expected* newest = nullptr;
      for (auto it = model.rbegin(); it != model.rend() && newest == nullptr; ++it)
        if (it->name == name) newest = &*it;
      const Value* v = ctx.lookup_variable(name);
      ASSERT_EQ(ctx.find_binding(name), newest ? newest->at : nullptr) << seed << " '" << name << "'";
      ASSERT_EQ(v != nullptr, newest != nullptr);
      if (newest) {
        ASSERT_EQ(v->as_int(), newest->value) << seed << " '" << name << "'";
      }
    };
    for (int step = 0; step < 4'000; ++step) {
      const std::string& name = names[rng() % names.size()];
      const bool growing = step < 2'000;  // climbs past a hundred, then falls back
      std::uint32_t op = rng() % 100;
      if (op < (growing ? 45u : 25u)) {
        ctx.bind(name, Value(++next));
        model.push_back({name, next, ctx.find_binding(name)});
      } else if (op < (growing ? 60u : 35u)) {
        const Value& v = shared[rng() % shared.size()];
        ctx.bind_ref(name, v);
        model.push_back({name, v.as_int(), ctx.find_binding(name)});
      } else if (op < 80) {
        // Mostly a few, now and then down to any height.
        std::size_t drop = rng() % 50 == 0 ? rng() % (model.size() + 1)
                                           : std::min<std::size_t>(model.size(), rng() % 4);
        model.resize(model.size() - drop);
        ctx.unbind_to(model.size());
      } else if (op < 90) {
        // A reference binding takes its own copy and stays the same binding.
        Value* v = ctx.lookup_mutable(name);
        Binding* b = ctx.find_binding(name);
        ASSERT_EQ(v != nullptr, b != nullptr);
        if (v != nullptr) {
          EXPECT_EQ(b->ref, nullptr);
          EXPECT_EQ(v, &b->owned);
          *v = Value(++next);
          for (auto it = model.rbegin(); it != model.rend(); ++it)
            if (it->name == name) {
              it->value = next;
              break;
            }
        }
      }
      ASSERT_EQ(ctx.mark(), model.size());
      for (const std::string& n : names) check(n);
      if (HasFailure()) return;  // the first wrong find says it all
    }
    // Values bound by reference are never written through.
    for (std::size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(shared[i].as_int(), -1 - static_cast<std::int64_t>(i));
  }
}

// The forms that bind (let, call, the iterations) read the same over a few
// bindings as over many, and leave the stack as they found it.
TEST(RuleContextBindings, FormsReadTheSameOverManyBindings) {
  Value functions = parse(R"({"twice":{"params":["x"],"body":{"op":"mul","args":[{"op":"get","path":"x"},2]}}})");
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {R"({"op":"get","path":"x"})", R"("outer")"},
      {R"({"op":"let","bind":{"x":1,"y":{"op":"get","path":"x"}},"in":{"op":"get","path":"y"}})", "1"},
      {R"({"op":"map","args":[[1,2]],"as":"x","do":
          {"op":"let","bind":{"x":{"op":"mul","args":[{"op":"get","path":"x"},10]}},"in":{"op":"get","path":"x"}}})",
       "[10,20]"},
      {R"({"op":"call","fn":"twice","args":[{"op":"count","args":[[1,2,3]],"as":"x","do":{"op":"get","path":"x"}}]})",
       "6"},
      {R"({"op":"let","bind":{"v3":"mine"},"in":{"op":"get","path":"v3","default":"none"}})", R"("mine")"},
  };
  for (int extra : {0, 40}) {
    RuleContext ctx(&functions);
    ctx.bind("x", Value("outer"));
    for (int i = 0; i < extra; ++i) ctx.bind("v" + std::to_string(i), Value(i));
    for (const Case& c : cases) {
      auto r = evaluate(ctx, parse(c.expr));
      ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message;
      EXPECT_EQ(kovi_test::W(r.value()), c.expected) << extra << " " << c.expr;
      EXPECT_EQ(ctx.mark(), 1u + extra);
      EXPECT_EQ(kovi_test::W(*ctx.lookup_variable("x")), R"("outer")");
    }
  }
}
