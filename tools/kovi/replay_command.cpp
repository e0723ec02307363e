// kovi replay: a recording run again with a rule pack, step by step, and
// the first place where the driver now differs from the recording.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "json/writer.h"
#include "recording.h"

namespace kovi_cli {

int replay(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules"}, {}, true);
  if (!flags || !need(*flags, {"--rules"}, 1)) return kMisused;
  const std::string& file = flags->positional[0];
  kovi::json::Value rules;
  if (!read_json_file(*flags->get("--rules"), rules)) return kMisused;
  auto recording = read_recording(file);
  if (!recording) return kMisused;

  const kovi::json::Value& header = recording->header;
  auto host = Host::start(std::move(rules), header.get("device"), header.get("options"));
  if (!host) return kFailed;
  if (host->fingerprint() != header.get("fingerprint").as_string())
    std::cout << file << ": replaying with another pack than the one recorded\n";
  if (auto d = first_difference(header.get("driver"), host->created(), "rules_fingerprint")) {
    std::cout << file << ":1: the created driver differs\n  " << *d << '\n';
    return kFailed;
  }
  host->keep_states(true);
  for (std::size_t i = 0; i < recording->steps.size(); ++i) {
    const kovi::json::Value& recorded = recording->steps[i];
    std::optional<std::string> difference;
    host->feed_exactly(recorded.get("at").as_double(), recorded.get("input"), [&](const HostStep& s) {
      const kovi::json::Value now = recording_step(s);
      if (recorded.find("error") || now.find("error")) {
        difference = first_difference(recorded.get("error"), now.get("error"));
        if (difference) difference = "error " + *difference;
        return;
      }
      difference = first_difference(recorded.get("outputs"), now.get("outputs"));
      if (difference) {
        difference = "outputs" + *difference;
        return;
      }
      difference = first_difference(recorded.get("driver"), now.get("driver"), "rules_fingerprint");
      if (difference) difference = "state " + *difference;
    });
    if (difference) {
      std::cout << file << ":" << recording->lines[i] << ": step " << i + 1 << " at " << kovi::json::to_json(recorded.get("at"))
                << " (" << describe_input(recorded.get("input")) << ") differs\n  " << *difference << '\n';
      return kFailed;
    }
  }
  std::cout << file << ": " << recording->steps.size() << " steps replay identically\n";
  return kOk;
}

}  // namespace kovi_cli
