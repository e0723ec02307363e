// kovi replay: a recording run again with a rule pack, step by step, and
// every step where the driver now answers otherwise, each with its changes
// by path. The replay goes on after a difference from the state the pack
// now produces, feeding the recorded inputs at the recorded times, so that
// one run shows everything a change of the pack did to the device. A state
// difference is named at the step that made it (or at the created driver),
// not again at every later step that carries it along.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "json/writer.h"
#include "recording.h"
#include "terminal.h"

namespace kovi_cli {

namespace {

using kovi::json::Value;

// The member of a driver state that names the pack it was made with: any
// change of the pack changes it, so it is no difference.
constexpr std::string_view kFingerprint = "rules_fingerprint";

// An input as a step line names it, cut short when long.
std::string input_text(const Value& input) {
  std::string text = describe_input(input);
  if (text.size() > 72) {
    std::size_t cut = 69;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

// The changes from a recorded step's outputs (none for a step that failed)
// and error to those of the step now.
std::vector<Change> output_changes(const Value& recorded, const HostStep& now) {
  auto view = [](const Value* outputs, const Value* error) {
    Value v = Value::object(2);
    v.append("outputs", outputs ? *outputs : Value::array());
    if (error) v.append("error", *error);
    return v;
  };
  const Value error_now = now.error.empty() ? Value() : Value(now.error);
  std::vector<Change> changes;
  collect_changes(view(recorded.find("outputs"), recorded.find("error")),
                  view(&now.outputs, now.error.empty() ? nullptr : &error_now), "", changes);
  return changes;
}

// What a step did to the state otherwise than recorded: the differences
// between the states after it that were not there before it. A difference
// carried from an earlier step is that step's, not this one's, and one
// that a step ends (both states agree again) is no new difference.
std::vector<Change> state_changes(const std::vector<Change>& before, const std::vector<Change>& after) {
  std::vector<Change> changes;
  for (const Change& c : after)
    if (std::find(before.begin(), before.end(), c) == before.end()) changes.push_back(c);
  return changes;
}

}  // namespace

int replay(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules"}, {"--first"}, true);
  if (!flags || !need(*flags, {"--rules"}, 1)) return kMisused;
  const std::string& file = flags->positional[0];
  const bool first_only = flags->switches.count("--first") > 0;
  Value rules;
  if (!read_json_file(*flags->get("--rules"), rules)) return kMisused;
  // A long recording takes a while: its progress, on a terminal.
  Progress progress("replaying " + file);
  progress.phase("reading");
  auto recording = read_recording(file);
  if (!recording) return kMisused;
  progress.phase("step");

  const Value& header = recording->header;
  auto host = Host::start(std::move(rules), header.get("device"), header.get("options"));
  if (!host) return kFailed;
  if (host->fingerprint() != header.get("fingerprint").as_string())
    progress.print(file + ": replaying with another pack than the one recorded\n");

  std::vector<Change> created;
  collect_changes(header.get("driver"), host->created(), "", created, kFingerprint);
  if (!created.empty()) {
    progress.print(paint(Paint::Heading, "created driver:") + " " + changes_text(created) + '\n');
    if (first_only) {
      progress.print(file + ": stopped at the first difference, the created driver\n");
      return kFailed;
    }
  }

  // The state differences so far, and the recorded state they are from (a
  // step that failed left the state as it was).
  std::vector<Change> carried;
  collect_changes(header.get("driver"), host->created(), "driver", carried, kFingerprint);
  const Value* recorded_state = &header.get("driver");
  const std::size_t total = recording->steps.size();
  std::size_t differing = 0;
  for (std::size_t i = 0; i < total; ++i) {
    progress.count(i, total);
    const Value& recorded = recording->steps[i];
    std::vector<Change> changes;
    host->feed_exactly(recorded.get("at").as_double(), recorded.get("input"),
                       [&](const HostStep& s) { changes = output_changes(recorded, s); });
    if (const Value* state = recorded.find("driver")) recorded_state = state;
    std::vector<Change> now;
    collect_changes(*recorded_state, host->driver(), "driver", now, kFingerprint);
    for (Change& c : state_changes(carried, now)) changes.push_back(std::move(c));
    carried = std::move(now);
    if (changes.empty()) continue;
    ++differing;
    progress.print(paint(Paint::Heading, "step " + std::to_string(i + 1) + " at " +
                                             kovi::json::to_json(recorded.get("at")) + " (" +
                                             input_text(recorded.get("input")) + "):") +
                   " " + changes_text(changes) + '\n');
    if (first_only) {
      progress.print(file + ": stopped at the first difference, step " + std::to_string(i + 1) + " of " +
                     std::to_string(total) + '\n');
      return kFailed;
    }
  }

  const std::string steps = counted(total, "step", "steps");
  std::string summary = file + ": " + (created.empty() ? "" : "the created driver differs; ");
  if (differing == 0)
    summary += paint(created.empty() ? Paint::Good : Paint::Bad,
                     steps + (total == 1 ? " replays" : " replay") + " identically") + '\n';
  else
    summary += paint(Paint::Bad, steps + ", " + std::to_string(differing) + (differing == 1 ? " differs" : " differ")) +
               '\n';
  progress.print(summary);
  return created.empty() && differing == 0 ? kOk : kFailed;
}

}  // namespace kovi_cli
