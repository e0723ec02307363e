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

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kovi_cli::kUsage;
    return kovi_cli::kOk;
  }
  if (command == "check-rules") return kovi_cli::check_rules(args);
  if (command == "read-state") return kovi_cli::read_state(args);
  if (command == "classify") return kovi_cli::classify(args);
  if (command == "describe") return kovi_cli::describe(args);
  if (command == "create") return kovi_cli::create(args);
  if (command == "step") return kovi_cli::step(args);
  if (command == "simulate") return kovi_cli::simulate(args);
  if (command == "record") return kovi_cli::record(args);
  if (command == "replay") return kovi_cli::replay(args);
  if (command == "run") args.erase(args.begin());
  return kovi_cli::run(args);
}
