// kovi: try the engine from the command line.
//
//   kovi [run] [FILE...]   evaluate requests given as JSON Lines (one JSON
//                          request per line) from the files, or from standard
//                          input when none is given, and print one response
//                          per line. Blank lines are skipped.
//   kovi check-rules FILE  check a rule pack file the way the engine checks
//                          every pack it installs or receives, and print the
//                          check's message, or "ok" with the fingerprint.
//   kovi read-state --rules PACK --plan PLAN [--status STATUS] [--total N]
//                          show the state an entity reports: sends a "read"
//                          request built from the files (a rule pack, a
//                          plan, decoded DP values) and prints the state
//                          object, or the engine's error.
//   kovi classify --rules PACK --device DEVICE [--env ENV] [--json]
//                          show the entities the pack plans for the device.
//   kovi describe --rules PACK --device DEVICE [--env ENV]
//                          show the descriptor assembled from those plans.
//   kovi create --rules PACK --device DEVICE [--options OPTIONS] [--summary]
//                          create the device's driver and print its state,
//                          or a summary: properties with their types and
//                          sources, covers, machines, timers and size.
//   kovi step --rules PACK --driver STATE --now T --input INPUT [--out FILE]
//                          one driver step: prints the outputs one per line
//                          and writes the next state to FILE when asked.
//   kovi simulate --rules PACK --device DEVICE [--session FILE] [--options O] [--json]
//                          act as a host over a session of timed inputs.
//   kovi record --rules PACK --device DEVICE --session FILE [--options O] --out R
//   kovi replay --rules PACK R
//                          keep a simulation, and run it again to see what a
//                          change of the pack changed.
//
// Requests go through the same four functions a host uses. The exit status
// is 0 when every request succeeded (or the pack passed), 1 when any
// response reported a failure (or the pack failed its check), and 2 when a
// file could not be read or the command was misused.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "kovi/engine.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

constexpr Command kCommands[] = {
    {"check-rules", kovi_cli::check_rules}, {"read-state", kovi_cli::read_state}, {"classify", kovi_cli::classify},
    {"describe", kovi_cli::describe},       {"create", kovi_cli::create},         {"step", kovi_cli::step},
    {"simulate", kovi_cli::simulate},       {"record", kovi_cli::record},         {"replay", kovi_cli::replay},
};

bool asks_help(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kovi_cli::kUsage;
    return kovi_cli::kOk;
  }
  if (command == "--version") {
    std::cout << "kovi " << KOVI_ENGINE_VERSION << '\n';
    return kovi_cli::kOk;
  }
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    if (asks_help(args)) {
      std::cout << kovi_cli::command_help(c.name);
      return kovi_cli::kOk;
    }
    return c.run(args);
  }
  if (command == "run") {
    if (asks_help(args)) {
      std::cout << kovi_cli::command_help("run");
      return kovi_cli::kOk;
    }
    args.erase(args.begin());
  } else if (!command.empty() && command != "-" && command.rfind("-", 0) == 0) {
    std::cerr << "kovi: unknown option " << command << " (see kovi --help)\n";
    return kovi_cli::kMisused;
  }
  return kovi_cli::run(args);
}
