// kovi record: a simulation kept as a recording (see recording.h).
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "json/writer.h"
#include "recording.h"

namespace kovi_cli {

// Starts a Host from the rules, device and options, feeds it every session input, and writes a
// recording to --out: the header line first, then one JSON line per step the host reports.
int record(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--device", "--session", "--options", "--out"});
  if (!flags || !need(*flags, {"--rules", "--device", "--session", "--out"})) return kMisused;
  kovi::json::Value rules, device, options;
  if (!read_json_file(*flags->get("--rules"), rules) || !read_json_file(*flags->get("--device"), device))
    return kMisused;
  if (const std::string* o = flags->get("--options"))
    if (!read_json_file(*o, options)) return kMisused;
  std::vector<SessionInput> session;
  if (!read_session(*flags->get("--session"), session)) return kMisused;

  auto host = Host::start(std::move(rules), device, options);
  if (!host) return kFailed;
  host->keep_states(true);
  std::string out = kovi::json::to_json(recording_header(*host, options)) + '\n';
  std::size_t steps = 0;
  // Every step reported by feed or run_out goes through this callback, which appends it as its own
  // line and counts it.
  auto seen = [&](const HostStep& s) {
    out += kovi::json::to_json(recording_step(s));
    out += '\n';
    ++steps;
  };
  for (SessionInput& in : session) host->feed(in.at, std::move(in.input), seen);
  // Called once all inputs are fed, so the steps it reports follow the last input's steps in the
  // file.
  host->run_out(seen);

  const std::string& file = *flags->get("--out");
  // The whole text is built in memory before the file is opened, so --out is truncated only after
  // the run; a failed write shows up in the stream state, checked after close.
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << out;
  f.close();
  if (!f) {
    std::cerr << "kovi: " << file << ": cannot write\n";
    return kMisused;
  }
  std::cout << file << ": " << counted(steps, "step", "steps") << " recorded\n";
  // A recording that was written still gives kFailed when the host failed during the run.
  return host->failed() ? kFailed : kOk;
}

}  // namespace kovi_cli
