// kovi: try the engine from the command line.
//
//   kovi [run] [FILE...]   evaluate requests given as JSON Lines (one JSON
//                          request per line) from the files, or from standard
//                          input when none is given, and print one response
//                          per line. Blank lines are skipped. Without "run",
//                          the first FILE must look like one (see
//                          names_a_file), so that a misspelt command is not
//                          read as a file; bare "kovi" at a terminal prints
//                          the usage.
//   kovi check-rules FILE  check a rule pack file the way the engine checks
//                          every pack it installs or receives, and print the
//                          check's message, or "ok" with the fingerprint
//                          (--watch: again on every save, see watch.h).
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
//                          act as a host over a session of timed inputs
//                          (--watch: again on every save of the files).
//   kovi record --rules PACK --device DEVICE --session FILE [--options O] --out R
//   kovi replay --rules PACK [--first] R
//   kovi schema            print the JSON Schema of rule packs for editors
//                          keep a simulation, and run it again to see what a
//                          change of the pack changed: every step that now
//                          differs, with its changes by path.
//   kovi eval --rules PACK [--device DEVICE ...] EXPR
//                          one expression (or action program) run with the
//                          bindings an entity's programs see.
//   --no-color anywhere turns colour off (see terminal.h); the hidden
//   --man and --bash-completion print the manual page and the completion
//   script the build installs (see help_formats.h).
//
// Requests go through the same four functions a host uses. The exit status
// is 0 when every request succeeded (or the pack passed), 1 when any
// response reported a failure (or the pack failed its check), and 2 when a
// file could not be read or the command was misused.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "help_formats.h"
#include "terminal.h"
#include "kovi/engine.h"
#include "platform/nearest_name.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

constexpr Command kCommands[] = {
    {"check-rules", kovi_cli::check_rules}, {"read-state", kovi_cli::read_state}, {"classify", kovi_cli::classify},
    {"describe", kovi_cli::describe},       {"create", kovi_cli::create},         {"step", kovi_cli::step},
    {"simulate", kovi_cli::simulate},       {"record", kovi_cli::record},         {"replay", kovi_cli::replay},
    {"schema", kovi_cli::schema},           {"eval", kovi_cli::eval},
};

bool asks_help(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") return true;
  return false;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether a first argument that is no command names a file of requests:
// standard input ("-"), a path with a directory in it, a name ending in
// .json or .jsonl, or a file that is there. Any other word is taken for a
// misspelt command rather than a missing file.
bool names_a_file(const std::string& arg) {
  if (arg == "-" || arg.find('/') != std::string::npos || ends_with(arg, ".json") || ends_with(arg, ".jsonl"))
    return true;
  std::error_code ec;
  return std::filesystem::exists(arg, ec);
}

std::vector<std::string> command_names() {
  std::vector<std::string> names{"run", "help"};
  for (const Command& c : kCommands) names.emplace_back(c.name);
  return names;
}

int run_command(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --no-color is every command's, wherever it stands.
  if (std::erase(args, std::string("--no-color")) > 0) kovi_cli::disable_colour();
  const std::string command = args.empty() ? "" : args[0];
  // Typed at a terminal with nothing to read: the usage, not a silent wait.
  if (args.empty() && isatty(STDIN_FILENO)) {
    std::cerr << kovi_cli::kUsage;
    return kovi_cli::kMisused;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    if (command == "help" && args.size() > 1 && !kovi_cli::command_help(args[1]).empty()) {
      std::cout << kovi_cli::command_help(args[1]);
      return kovi_cli::kOk;
    }
    std::cout << kovi_cli::kUsage;
    return kovi_cli::kOk;
  }
  // The manual page and the bash completion, made from the help at build
  // time (not in the usage: they are for the build, not for people).
  if (command == "--man" && args.size() == 1) {
    std::cout << kovi_cli::man_page(kovi_cli::kUsage, KOVI_ENGINE_VERSION);
    return kovi_cli::kOk;
  }
  if (command == "--bash-completion" && args.size() == 1) {
    std::cout << kovi_cli::bash_completion(kovi_cli::kUsage);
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
    const std::string hint = kovi::did_you_mean(command, std::vector<std::string>{"--help", "--version"});
    std::cerr << "kovi: unknown option " << command << (hint.empty() ? " (see kovi --help)" : hint) << '\n';
    return kovi_cli::kMisused;
  } else if (!command.empty() && !names_a_file(command)) {
    const std::string hint = kovi::did_you_mean(command, command_names());
    if (hint.empty())
      std::cerr << "kovi: " << command << ": no such command or file (see kovi --help)\n";
    else
      std::cerr << "kovi: unknown command " << command << hint << '\n';
    return kovi_cli::kMisused;
  }
  return kovi_cli::run(args);
}

}  // namespace

// What could not be written is a failure too: output to a full disk, say,
// is not reported as success.
int main(int argc, char** argv) { return kovi_cli::written(run_command(argc, argv)); }
