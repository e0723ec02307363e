// The record toolkit on a small fixture: one field list gives reading (from
// objects, arrays and null, by copy or by taking the value over), writing in
// member order, and every reason; enumerations and internally tagged
// records come from one list of names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/read_record.h"
#include "json/record.h"
#include "test_json.h"

namespace {

using kovi::json::Value;
using kovi_test::J;
using kovi_test::W;
namespace json = kovi::json;

// The enumeration the Board fixture reads and writes by name; it has no record_fields of its own,
// only enum_names.
enum class Colour { Red, Green };
// One list serves both directions: the names follow the enumerators in order, so Green is written
// as "green" (checked at the end of the file), and an unknown name is refused with every listed
// name, as in "expected `red` or `green`"; the first argument is the label shown in type errors.
constexpr auto enum_names(json::Tag<Colour>) { return json::enumeration<Colour>("enum Colour", "red", "green"); }

// Read either as an object or, through kArrayForm, as an array in field order; the cases show it
// always written back as an object.
struct Pin {
  std::string name;
  // The -1 initialiser is what a missing optional index leaves behind, so ["pb"] reads back as
  // {"name":"pb","index":-1}.
  std::int64_t index = -1;
};
// Only name is required: {"index":1} fails with "missing field `name`", while a one-element array
// is enough.
constexpr auto record_fields(json::Tag<Pin>) {
  return json::record<Pin>("struct Pin", json::kArrayForm, json::field("name", &Pin::name),
                           json::field("index", &Pin::index, json::kOptional));
}

// Slot has no field list: the MapCodec in the Board and Rack lists writes name as the map key and
// pin as its value, so {"b":["pb"]} becomes the slot named "b".
struct Slot {
  std::string name;
  Pin pin;
};

// Every member except serial keeps its initialiser when the input leaves it out; that is where the
// written defaults such as "powered":true and "width":0.0 come from.
struct Board {
  std::optional<Colour> colour;
  bool powered = true;
  std::vector<std::string> labels;
  std::vector<Slot> slots;
  double width = 0;
  std::uint64_t serial = 0;
  Value extra;
};
// The list order is the written member order, whatever order the input used; unknown members such
// as "zzz" are dropped.
constexpr auto record_fields(json::Tag<Board>) {
  using json::field;
  // kNullIsDefault makes a bare null read as a fully defaulted Board, serial included, even though
  // serial is otherwise required. In the array form, trailing elements may be left out only if
  // they are optional: six elements read, but [null,false] stops before serial and fails with a
  // length error.
  return json::record<Board>("struct Board", json::kArrayForm | json::kNullIsDefault,
                             field("colour", &Board::colour, json::kSkipIfNone),
                             field("powered", &Board::powered, json::kOptional),
                             field("labels", &Board::labels, json::kOptional),
                             field<json::MapCodec<&Slot::name, &Slot::pin>>("slots", &Board::slots, json::kOptional),
                             field("width", &Board::width, json::kOptional),
                             field("serial", &Board::serial), field("extra", &Board::extra, json::kOptional));
}

// An empty alternative: its written form holds only the tag.
struct Start {};
// Unlike Board::colour, times has no kSkipIfNone, so an empty value is written as "times":null
// rather than left out.
struct Move {
  double by = 0;
  std::optional<std::uint64_t> times;
};
using Step = std::variant<Start, Move>;
// kObjectForm alone, so an array input is refused.
constexpr auto record_fields(json::Tag<Start>) { return json::record<Start>("struct Start", json::kObjectForm); }
constexpr auto record_fields(json::Tag<Move>) {
  return json::record<Move>("struct Move", json::kObjectForm, json::field("by", &Move::by),
                            json::field("times", &Move::times, json::kOptional));
}
// The names map to the variant's alternatives by position: "start" to Start and "move" to Move.
// The tag may sit anywhere in the input object, but it is written first, ahead of the
// alternative's own fields.
constexpr auto record_fields(json::Tag<Step>) {
  return json::tagged<Step>("internally tagged enum Step", "type", "start", "move");
}

// Folds both outcomes into one string, so each case compares either the written record or the
// error message.
template <typename T>
std::string round_trip(const std::string& text) {
  auto r = kovi::read_record<T>(J(text));
  return r.ok() ? W(json::to_value(*r)) : r.error().message;
}

// The input text and the single string round_trip is expected to return for it.
struct Case {
  std::string input;
  std::string expected;  // the record written back, or the reason
};

TEST(RecordToolkit, FieldsReadAndWriteFromOneList) {
  const Case cases[] = {
      // Defaults, member order, unknown members ignored, none left out.
      {R"({"serial":7,"zzz":1})",
       R"({"powered":true,"labels":[],"slots":{},"width":0.0,"serial":7,"extra":null})"},
      {R"({"extra":[1],"slots":{"b":["pb"],"a":{"name":"pa","index":-3}},"labels":["x","y"],"colour":"green",
          "powered":false,"width":2,"serial":1})",
       R"({"colour":"green","powered":false,"labels":["x","y"],"slots":{"b":{"name":"pb","index":-1},"a":{"name":"pa","index":-3}},"width":2.0,"serial":1,"extra":[1]})"},
      {R"({"colour":null,"serial":1})", R"({"powered":true,"labels":[],"slots":{},"width":0.0,"serial":1,"extra":null})"},
      // The array form, missing trailing elements taking their defaults.
      {R"(["red",false,[],{},1.5,3])",
       R"({"colour":"red","powered":false,"labels":[],"slots":{},"width":1.5,"serial":3,"extra":null})"},
      {R"([null,false])", "invalid length 2, expected struct Board with 7 elements"},
      {"null", R"({"powered":true,"labels":[],"slots":{},"width":0.0,"serial":0,"extra":null})"},
      // Reasons, the first one in field order.
      {"5", "invalid type: integer `5`, expected struct Board"},
      {R"({})", "missing field `serial`"},
      {R"({"colour":"blue","serial":1})", "unknown variant `blue`, expected `red` or `green`"},
      {R"({"colour":1,"serial":"x"})", "invalid type: integer `1`, expected enum Colour"},
      {R"({"powered":null,"serial":1})", "invalid type: null, expected a boolean"},
      {R"({"labels":["a",2],"serial":1})", "invalid type: integer `2`, expected a string"},
      {R"({"labels":{},"serial":1})", "invalid type: map, expected a sequence"},
      {R"({"slots":[],"serial":1})", "invalid type: sequence, expected a map"},
      {R"({"slots":{"a":{"index":1}},"serial":1})", "missing field `name`"},
      {R"({"slots":{"a":["n",1.5]},"serial":1})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"slots":{"a":["n",9223372036854775808]},"serial":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"width":"1","serial":1})", R"(invalid type: string "1", expected f64)"},
      {R"({"serial":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"serial":true})", "invalid type: boolean `true`, expected u64"},
  };
  // Streaming the input labels a failure with the case that caused it.
  for (const Case& c : cases) EXPECT_EQ(round_trip<Board>(c.input), c.expected) << c.input;
}

TEST(RecordToolkit, TaggedRecordsChooseTheirAlternativeByTag) {
  // Members that belong to no alternative, such as "by" beside "start", are ignored; a tag that is
  // not a string is reported before any field is looked at.
  const Case cases[] = {
      {R"({"type":"start","by":1})", R"({"type":"start"})"},
      {R"({"by":2,"type":"move"})", R"({"type":"move","by":2.0,"times":null})"},
      {R"({"times":3,"type":"move","by":-1.5})", R"({"type":"move","by":-1.5,"times":3})"},
      {R"({"type":"move"})", "missing field `by`"},
      {R"({"type":"jump"})", "unknown variant `jump`, expected `start` or `move`"},
      {R"({"by":1})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected a string"},
      {R"(["start"])", "invalid type: sequence, expected internally tagged enum Step"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<Step>(c.input), c.expected) << c.input;
}

TEST(RecordToolkit, ReadingAnOwnedValueTakesItsMembersOver) {
  Value v = J(R"({"serial":1,"labels":["a"],"extra":{"long member text":[1,2,3]}})");
  // The pointer is taken before the move, while v still owns the object.
  const Value* extra = v.find("extra");
  // The address of the member storage serves as the identity checked after the move.
  const void* block = extra->members().data();
  // Passing an rvalue selects the reading that takes values over instead of copying them.
  auto moved = kovi::read_record<Board>(std::move(v));
  ASSERT_TRUE(moved.ok());
  // The member's block now belongs to the record: nothing was copied.
  EXPECT_EQ(moved->extra.members().data(), block);

  // A const source forces the copying path.
  const Value kept = J(R"({"serial":1,"extra":{"k":[1]}})");
  auto copied = kovi::read_record<Board>(kept);
  ASSERT_TRUE(copied.ok());
  EXPECT_NE(copied->extra.members().data(), kept.get("extra").members().data());
  // Reading by copy leaves the source text exactly as it was.
  EXPECT_EQ(W(kept), R"({"serial":1,"extra":{"k":[1]}})");
}

// The shell member keeps the object the record was read from, so that writing back can reuse it.
struct Kept {
  std::string name;
  Value extra;
  json::Shell shell;
};
// shell() registers the member as the holder of the source object; it adds no JSON field.
constexpr auto record_fields(json::Tag<Kept>) {
  return json::record<Kept>("struct Kept", json::kObjectForm, json::field("name", &Kept::name),
                            json::field("extra", &Kept::extra), json::shell(&Kept::shell));
}

TEST(RecordToolkit, AnOwnedRecordIsWrittenBackIntoItsOwnObject) {
  Value v = J(R"({"name":"a","extra":[1]})");
  // This is the top-level object's storage, which the write-back is expected to reuse.
  const void* block = v.members().data();
  auto kept = kovi::read_record<Kept>(std::move(v));
  ASSERT_TRUE(kept.ok());
  // A field changed after reading is still written into the reused object.
  kept->name = "b";
  Value back = json::to_value(std::move(kept).value());
  EXPECT_EQ(back.members().data(), block);
  EXPECT_EQ(W(back), R"({"name":"b","extra":[1]})");
  // Written from a copy, or when the object holds other members, it is
  // built anew.
  auto copied = kovi::read_record<Kept>(J(R"({"extra":2,"name":"c","more":0})"));
  // The extra member "more" prevents reuse: the result is rebuilt in field order and "more" is
  // dropped.
  EXPECT_EQ(W(json::to_value(std::move(copied).value())), R"({"name":"c","extra":2})");
}

struct Rack {
  std::vector<std::string> labels;
  std::vector<Slot> slots;
  Step step;
  // Value-initialised, so a Rack made without reading holds an empty shell.
  json::Shell shell{};
};
constexpr auto record_fields(json::Tag<Rack>) {
  using json::field;
  return json::record<Rack>("struct Rack", json::kObjectForm, field("labels", &Rack::labels),
                            field<json::MapCodec<&Slot::name, &Slot::pin>>("slots", &Rack::slots),
                            field("step", &Rack::step), json::shell(&Rack::shell));
}

// Lists, maps and variants written back over what they were read from keep
// what still fits and rebuild what changed shape.
TEST(RecordToolkit, ChangesAreWrittenOverTheShell) {
  // Slot "x" uses the array form and "y" leaves index out, so the first case shows both normalised
  // to objects.
  const std::string source =
      R"({"labels":["a","b"],"slots":{"x":["p",1],"y":{"name":"q"}},"step":{"type":"move","by":1.5,"times":null}})";
  // Each edit is paired with a fragment that must appear in the written text, not the whole text.
  const std::pair<std::function<void(Rack&)>, std::string> cases[] = {
      {[](Rack&) {},
       R"({"labels":["a","b"],"slots":{"x":{"name":"p","index":1},"y":{"name":"q","index":-1}},)"
       R"("step":{"type":"move","by":1.5,"times":null}})"},
      {[](Rack& r) { r.labels[1] = "c"; }, R"({"labels":["a","c"],)"},
      {[](Rack& r) { r.labels.push_back("c"); }, R"({"labels":["a","b","c"],)"},
      {[](Rack& r) { r.labels.clear(); }, R"({"labels":[],)"},
      {[](Rack& r) { r.slots[0].pin.index = 5; }, R"("slots":{"x":{"name":"p","index":5},"y")"},
      {[](Rack& r) { r.slots[1].name = "z"; }, R"("slots":{"x":{"name":"p","index":1},"z")"},
      {[](Rack& r) { std::swap(r.slots[0], r.slots[1]); }, R"("slots":{"y":{"name":"q","index":-1},"x")"},
      {[](Rack& r) { r.slots.pop_back(); }, R"("slots":{"x":{"name":"p","index":1}},)"},
      {[](Rack& r) { std::get<Move>(r.step).by = 2; }, R"("step":{"type":"move","by":2.0,"times":null}})"},
      {[](Rack& r) { std::get<Move>(r.step).times = 3; }, R"("step":{"type":"move","by":1.5,"times":3}})"},
      {[](Rack& r) { r.step = Start{}; }, R"("step":{"type":"start"}})"},
  };
  for (const auto& [edit, expected] : cases) {
    // The source is read again for every case, so edits never build on one another; the rvalue
    // keeps the shell filled.
    auto rack = kovi::read_record<Rack>(J(source));
    ASSERT_TRUE(rack.ok()) << rack.error().message;
    edit(*rack);
    // Moving the record out lets the write reuse its shell.
    const std::string text = W(json::to_value(std::move(rack).value()));
    // On failure, the message shows the whole text and the missing fragment.
    EXPECT_NE(text.find(expected), std::string::npos) << text << "\n  lacks " << expected;
    // Read again, the text gives the same record.
    EXPECT_EQ(round_trip<Rack>(text), text);
  }
  // A variant whose object holds a member of another alternative is
  // written anew.
  auto odd = kovi::read_record<Rack>(J(R"({"labels":[],"slots":{},"step":{"type":"start","by":1}})"));
  ASSERT_TRUE(odd.ok());
  // "by" belongs to Move, not to Start, so the step object is built anew without it.
  EXPECT_EQ(W(json::to_value(std::move(odd).value())), R"({"labels":[],"slots":{},"step":{"type":"start"}})");
}

TEST(RecordToolkit, FailuresAreRequestErrors) {
  // An empty array is short of the first required field, serial, so the length check fails with
  // length 0.
  auto r = kovi::read_record<Board>(J("[]"));
  ASSERT_FALSE(r.ok());
  // Every read failure is reported as a Request error, not only the message text.
  EXPECT_EQ(r.error().kind, kovi::ErrorKind::Request);
  EXPECT_EQ(r.error().message, "invalid length 0, expected struct Board with 7 elements");
  EXPECT_EQ(json::enum_name(Colour::Green), "green");
}

}  // namespace
