#include "recording.h"
#include "terminal.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "cli.h"
#include "json/writer.h"

namespace kovi_cli {

using kovi::json::Value;

namespace {

constexpr std::size_t kShownValue = 64;
// Arrays longer than this (both sides) are compared element by element in
// place rather than aligned: the alignment costs their product.
constexpr std::size_t kAlignedCells = 1 << 16;
constexpr int kDeepest = 256;

// A value's text as a change shows it, cut short (at a character
// boundary) when long.
std::string shortened(std::string text) {
  if (text.size() <= kShownValue) return text;
  std::size_t cut = kShownValue - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

std::string shown(const Value& v) { return shortened(kovi::json::to_json(v)); }

bool plain_name(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string member_path(const std::string& path, std::string_view key) {
  if (plain_name(key)) return path.empty() ? std::string(key) : path + "." + std::string(key);
  std::string quoted;
  kovi::json::write_string(key, quoted);
  return path + "[" + quoted + "]";
}

std::string element_path(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

struct Differ {
  std::string_view ignore;
  std::vector<Change>& out;

  static std::string text(const Value& v) { return kovi::json::to_json(v); }

  static bool differ_in_type(const Value& a, const Value& b) {
    const Value& x = a.get("type");
    const Value& y = b.get("type");
    return x.is_string() && y.is_string() && x.as_string() != y.as_string();
  }

  void change(const std::string& path, std::string was, std::string now) {
    out.push_back({path.empty() ? std::string("(the whole value)") : path, std::move(was), std::move(now)});
  }

  void compare(const Value& a, const Value& b, const std::string& path, int depth) {
    // Records of two different types (an output that is now another kind
    // of output) are two different things, not a list of member changes.
    if (a.is_object() && b.is_object() && depth < kDeepest && !differ_in_type(a, b)) return objects(a, b, path, depth);
    if (a.is_array() && b.is_array() && depth < kDeepest) return arrays(a, b, path, depth);
    if (!kovi::json::same(a, b)) change(path, text(a), text(b));
  }

  void objects(const Value& a, const Value& b, const std::string& path, int depth) {
    for (const kovi::json::Member& m : a.members()) {
      if (!ignore.empty() && m.key() == ignore) continue;
      const Value* other = b.find(m.key());
      if (other == nullptr)
        change(member_path(path, m.key()), text(m.value), "absent");
      else
        compare(m.value, *other, member_path(path, m.key()), depth + 1);
    }
    for (const kovi::json::Member& m : b.members()) {
      if ((!ignore.empty() && m.key() == ignore) || a.find(m.key()) != nullptr) continue;
      change(member_path(path, m.key()), "absent", text(m.value));
    }
  }

  // Arrays of one length are compared in place. Otherwise the elements
  // both keep in the same order are matched first (a longest common
  // subsequence), so that one element put in or taken out is shown as that
  // and not as a change of every element after it; between two matches,
  // the elements are compared in place and the rest are put in or taken
  // out. An element put in or compared is named by its place now, one
  // taken out by its recorded place.
  void arrays(const Value& a, const Value& b, const std::string& path, int depth) {
    const std::size_t n = a.size(), m = b.size();
    if (n == m || n * m > kAlignedCells) {
      for (std::size_t i = 0; i < std::min(n, m); ++i) compare(a[i], b[i], element_path(path, i), depth + 1);
      for (std::size_t i = m; i < n; ++i) change(element_path(path, i), text(a[i]), "absent");
      for (std::size_t j = n; j < m; ++j) change(element_path(path, j), "absent", text(b[j]));
      return;
    }
    // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
    std::vector<std::size_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return lcs[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        at(i, j) = kovi::json::same(a[i], b[j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    auto gap = [&](std::size_t i_end, std::size_t j_end) {
      for (; i < i_end && j < j_end; ++i, ++j) compare(a[i], b[j], element_path(path, j), depth + 1);
      for (; i < i_end; ++i) change(element_path(path, i), text(a[i]), "absent");
      for (; j < j_end; ++j) change(element_path(path, j), "absent", text(b[j]));
    };
    while (i < n && j < m) {
      if (kovi::json::same(a[i], b[j])) {
        ++i;
        ++j;
        continue;
      }
      // The run of elements until the next match.
      std::size_t i_end = i, j_end = j;
      while (i_end < n && j_end < m && !kovi::json::same(a[i_end], b[j_end])) {
        if (at(i_end + 1, j_end) >= at(i_end, j_end + 1))
          ++i_end;
        else
          ++j_end;
      }
      // Past the last match, the rest of both is one gap.
      if (i_end == n || j_end == m) i_end = n, j_end = m;
      gap(i_end, j_end);
    }
    gap(n, m);
  }
};

// A device as the messages name it: "device ID (NAME)".
std::string device_named(const Value& device) {
  const Value& id = device.get("id");
  std::string text = "device " + (id.is_string() ? std::string(id.as_string()) : shown(id));
  if (device.get("name").is_string() && !device.get("name").as_string().empty())
    text += " (" + std::string(device.get("name").as_string()) + ")";
  return text;
}

}  // namespace

Value recording_header(const Host& host, const Value& options) {
  Value h = Value::object(5);
  h.append("recording", Value(1));
  h.append("fingerprint", Value(host.fingerprint()));
  h.append("device", host.device());
  h.append("options", options);
  h.append("driver", host.created());
  return h;
}

Value recording_step(const HostStep& s) {
  Value line = Value::object(4);
  line.append("at", Value(s.at));
  line.append("input", s.input);
  if (s.error.empty()) {
    line.append("outputs", s.outputs);
    line.append("driver", s.driver);
  } else {
    line.append("error", Value(s.error));
  }
  return line;
}

std::optional<Recording> read_recording(const std::string& name) {
  Recording r;
  bool ok = read_json_lines(name, [&](const Value& line, std::size_t n) {
    const std::string where = "kovi: " + name + ":" + std::to_string(n) + ": ";
    if (r.header.is_null()) {
      if (!line.get("recording").is_number() || !line.get("fingerprint").is_string() ||
          !line.get("driver").is_object() || line.find("device") == nullptr) {
        std::cerr << where << "not a recording: the first line must be its header\n";
        return false;
      }
      const Value& created_for = line.get("driver").get("device");
      if (!kovi::json::same(created_for.get("id"), line.get("device").get("id"))) {
        std::cerr << where << "the header names " << device_named(line.get("device"))
                  << ", but its recorded driver belongs to " << device_named(created_for) << '\n';
        return false;
      }
      if (line.get("driver").get("rules_fingerprint").as_string() != line.get("fingerprint").as_string()) {
        std::cerr << where << "the recorded driver was made with another pack than the recording names\n";
        return false;
      }
      r.header = line;
      return true;
    }
    const Value& at = line.get("at");
    const Value& input = line.get("input");
    const bool failed = line.get("error").is_string();
    if (!at.is_number() || !std::isfinite(at.as_double()) || !input.is_object() ||
        (!failed && (!line.get("outputs").is_array() || !line.get("driver").is_object()))) {
      std::cerr << where << "not a recorded step: expected {\"at\", \"input\", \"outputs\", \"driver\"}\n";
      return false;
    }
    // The steps of one device glued under the header of another.
    const Value& stepped = line.get("driver").get("device");
    if (!failed && !kovi::json::same(stepped.get("id"), r.header.get("device").get("id"))) {
      std::cerr << where << "this step belongs to " << device_named(stepped) << ", but the header names "
                << device_named(r.header.get("device")) << '\n';
      return false;
    }
    if (!failed && line.get("driver").get("rules_fingerprint").as_string() != r.header.get("fingerprint").as_string()) {
      std::cerr << where << "the recorded driver was made with another pack than the recording names\n";
      return false;
    }
    r.steps.push_back(line);
    r.lines.push_back(n);
    return true;
  });
  if (!ok) return std::nullopt;
  if (r.header.is_null()) {
    std::cerr << "kovi: " << name << ": not a recording: it is empty\n";
    return std::nullopt;
  }
  return r;
}

void collect_changes(const Value& recorded, const Value& now, const std::string& path, std::vector<Change>& out,
                     std::string_view ignore) {
  Differ{ignore, out}.compare(recorded, now, path, 0);
}

std::string changes_text(const std::vector<Change>& changes, std::size_t shown_at_most) {
  std::string text;
  for (std::size_t i = 0; i < changes.size() && i < shown_at_most; ++i) {
    if (i > 0) text += "; ";
    const Change& c = changes[i];
    text += paint(Paint::Place, c.path) + " " + paint(Paint::Bad, shortened(c.was)) + " \xe2\x86\x92 " +
            paint(Paint::Good, shortened(c.now));
  }
  if (changes.size() > shown_at_most) text += "; and " + std::to_string(changes.size() - shown_at_most) + " more";
  return text;
}

}  // namespace kovi_cli
