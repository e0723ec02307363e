/*
 * Checks the names that go into topics and sorts an incoming topic into a kind. level_problem is
 * the shared check on one level (length, well-formed UTF-8, no control characters, wildcards or
 * slash); id_problem and property_problem add their reserved words, and base_problem runs it over
 * every level. Topics::parse strips the base prefix, splits the rest with levels, and picks a kind
 * by the number of levels and their words, filling `problem` when a name fails; subscriptions
 * lists the filters that cover those shapes.
 */
#include "topics.h"

#include <array>

namespace kovi::bridge {

namespace {

constexpr std::array<std::string_view, 2> kReservedIds = {"bridge", "device"};
constexpr std::array<std::string_view, 6> kDeviceSubtopics = {"event",        "reject", "descriptor",
                                                               "availability", "error",  "hub"};

// The length of the well-formed UTF-8 sequence at p, 0 when none starts
// there (overlong forms, surrogates, values above U+10FFFF and truncated
// sequences are not well-formed); its code point in `cp`.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length, its payload bits and the smallest code point that length may
  // carry. A lower value is an overlong form: 0xC0 0x80 decodes to 0, below 0x80, and is refused.
  std::size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before any continuation byte past `end`
  // is read.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The checks every name in a topic level passes.
std::string level_problem(std::string_view text, std::string_view what) {
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > kMaxNameBytes)
    return std::string(what) + " is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(p, end, cp);
    if (n == 0) return std::string(what) + " is not valid UTF-8";
    // Tests code points, not bytes: C0 controls, DEL and the C1 range, which only appears here
    // when encoded as two bytes.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::string(what) + " holds a control character";
    if (cp == '+' || cp == '#') return std::string(what) + " holds an MQTT wildcard (+ or #)";
    if (cp == '/') return std::string(what) + " holds a /";
    p += n;
  }
  return {};
}

// Splits at '/' into at most `max` levels; more levels give max + 1.
std::vector<std::string_view> levels(std::string_view text, std::size_t max) {
  std::vector<std::string_view> out;
  // Pushes at most max + 1 parts and drops the rest. With max 4, "a/b/c/d/e/f" gives a, b, c, d,
  // e, so callers read max + 1 as "too many". An empty text or a trailing slash yields an empty
  // part.
  while (out.size() <= max) {
    const std::size_t slash = text.find('/');
    out.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::string id_problem(std::string_view id) {
  std::string problem = level_problem(id, "the device id");
  if (!problem.empty()) return problem;
  for (std::string_view r : kReservedIds)
    if (id == r) return "the device id \"" + std::string(id) + "\" is reserved for the bridge's own topics";
  return {};
}

std::string property_problem(std::string_view name) {
  std::string problem = level_problem(name, "the property name");
  if (!problem.empty()) return problem;
  for (std::string_view r : kDeviceSubtopics)
    if (name == r) return "the property name \"" + std::string(name) + "\" is one of the device's own subtopics";
  return {};
}

std::string base_problem(std::string_view base) {
  if (base.empty()) return "the base topic is empty";
  if (base.front() == '$') return "the base topic starts with $ (kept for the broker's own topics)";
  std::size_t count = 0;
  // A 33rd part means more than 32 levels. An empty level, as in "a//b", fails level_problem.
  for (std::string_view level : levels(base, 32)) {
    if (++count > 32) return "the base topic has more than 32 levels";
    std::string problem = level_problem(level, "a level of the base topic");
    if (!problem.empty()) return problem;
  }
  return {};
}

InboundTopic Topics::parse(std::string_view topic) const {
  InboundTopic in;
  // Tested before the base prefix, since this topic lives under the discovery prefix.
  if (!discovery_.empty() && topic == hub_status()) {
    in.kind = Inbound::HubStatus;
    return in;
  }
  // The topic must continue past the base with a slash, so "<base>x/..." and the bare base are
  // Unknown.
  if (topic.size() <= base_.size() || topic.compare(0, base_.size(), base_) != 0 || topic[base_.size()] != '/')
    return in;
  // Five or more levels give 5 parts and fall through to Unknown.
  const std::vector<std::string_view> parts = levels(topic.substr(base_.size() + 1), 4);
  if (parts.size() == 4) {
    // <id>/hub/<key>/set: a hub's command, with discovery on.
    if (discovery_.empty() || parts[1] != "hub" || parts[3] != "set") return in;
    in.kind = Inbound::HubCommand;
    in.device = parts[0];
    in.property = parts[2];
    in.problem = id_problem(in.device);
    if (in.problem.empty()) in.problem = level_problem(in.property, "the hub entity's key");
    return in;
  }
  if (parts.size() != 3) return in;
  // Reaches the generic "set" branch only when not one of these. For "<base>/device/x/set" that
  // branch takes "device" as the id, and id_problem then reports it reserved, so the message is
  // refused, not ignored.
  if (parts[0] == "device" && parts[2] == "input") {
    in.kind = Inbound::DeviceInput;
    in.device = parts[1];
    in.problem = id_problem(in.device);
  } else if (parts[0] == "bridge" && parts[1] == "devices" && (parts[2] == "add" || parts[2] == "remove")) {
    in.kind = parts[2] == "add" ? Inbound::AddDevice : Inbound::RemoveDevice;
  } else if (parts[2] == "set") {
    in.kind = Inbound::Command;
    in.device = parts[0];
    in.property = parts[1];
    in.problem = id_problem(in.device);
    if (in.problem.empty()) in.problem = property_problem(in.property);
  }
  return in;
}

std::vector<std::string> Topics::subscriptions() const {
  // These filters match more than parse accepts; parse decides what each message is.
  std::vector<std::string> out = {base_ + "/device/+/input", base_ + "/+/+/set", bridge_add(), bridge_remove()};
  if (!discovery_.empty()) {
    out.push_back(base_ + "/+/hub/+/set");
    out.push_back(hub_status());
  }
  return out;
}

}  // namespace kovi::bridge
