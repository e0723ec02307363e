/*
 * Shared plumbing for the kovi commands: reading a file or standard input, turning its text into
 * JSON with each fault reported on standard error at FILE:LINE:COLUMN, reading a command's flags
 * against the options it allows, cutting one command's help out of the usage text, sending a
 * request through the engine's C interface and unwrapping the answer, and printing JSON indented.
 * A command checks its arguments with read_flags and then need before reading any file. Failures
 * are said where they happen, and callers only get false or nothing back, leaving them to choose
 * between kOk, kFailed and kMisused.
 */
#include "cli.h"
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "json/reader.h"
#include "json/writer.h"
#include "kovi/engine.h"
#include "platform/nearest_name.h"
#include "platform/utf8.h"

namespace kovi_cli {

// command_help cuts each command's help out of this text, so a command's lines must keep this
// layout: a synopsis line holding "kovi NAME " and a description that starts with two blanks and
// NAME, whose later lines have a blank as their third character.
const char* const kUsage =
    "usage: kovi [run] [FILE...]\n"
    "       kovi --version\n"
    "       kovi check-rules [--strict] [--watch] FILE\n"
    "       kovi read-state --rules PACK --plan PLAN [--status STATUS] [--total N]\n"
    "       kovi classify --rules PACK --device DEVICE [--env ENV] [--json | --explain]\n"
    "       kovi describe --rules PACK --device DEVICE [--env ENV]\n"
    "       kovi create --rules PACK --device DEVICE [--options OPTIONS] [--summary]\n"
    "       kovi step --rules PACK --driver STATE --now T --input INPUT [--out FILE]\n"
    "       kovi simulate --rules PACK --device DEVICE [--session FILE] [--options OPTIONS] [--json] [--watch]\n"
    "       kovi record --rules PACK --device DEVICE --session FILE [--options OPTIONS] --out RECORDING\n"
    "       kovi replay --rules PACK [--first] RECORDING\n"
    "       kovi schema\n"
    "       kovi eval --rules PACK [--entity NAME] [--args JSON] EXPR\n"
    "       kovi eval --rules PACK --device DEVICE [--options OPTIONS] [--plan N | --entity PLATFORM[:KEY] | --prop NAME] [--args JSON] EXPR\n"
    "  run          evaluates JSON Lines requests from FILEs (or standard input)\n"
    "               and prints one JSON response per line; \"run\" may be left\n"
    "               out when the first FILE is -, holds a /, ends in .json or\n"
    "               .jsonl, or is an existing file (any other word is taken for\n"
    "               a misspelt command); kovi alone at a terminal prints the usage\n"
    "A FILE of - is standard input. Every command takes --help, and --no-color.\n"
    "  check-rules  checks a rule pack file and prints the first problem, or\n"
    "               \"ok\" and the pack's fingerprint; --strict also reads every\n"
    "               program and expression of the pack and prints every unknown\n"
    "               operation, function, statement, statement key and template,\n"
    "               and every call with the wrong number of arguments, each with\n"
    "               its place in the pack; --watch checks again on every save of\n"
    "               FILE, clearing the screen first\n"
    "  read-state   prints the state an entity of PLAN reports for the DP values\n"
    "               in STATUS under the rule pack PACK (all JSON files), with the\n"
    "               delta counter at N (default 0)\n"
    "  classify     prints the entities the rule pack PACK plans for the device\n"
    "               description DEVICE: platform, key, roles (name -> DP code and\n"
    "               kind), the DPs they depend on and the slot kind; --json prints\n"
    "               the plans as the engine returns them; --explain shows, for each\n"
    "               platform and descriptor, every variant tried and why it gave no\n"
    "               plan (its \"when\" was false, a \"require\" stopped it, a required\n"
    "               role found no DP, an evaluation failed) or that it gave the plan\n"
    "  describe     prints the descriptor a host would get for DEVICE: the\n"
    "               properties assembled from those plans\n"
    "  create       creates the driver of DEVICE with the host OPTIONS and prints\n"
    "               the driver state a host stores; --summary prints its\n"
    "               properties (type and source), covers, machines, timers and\n"
    "               size instead\n"
    "  step         feeds INPUT (JSON text, or a file) to the driver STATE at time\n"
    "               T and prints the outputs one per line; --out writes the next\n"
    "               state to FILE (which may be STATE itself)\n"
    "  simulate     acts as a host: creates the driver of DEVICE, feeds the session's\n"
    "               inputs ({\"at\": seconds, \"input\": ...} per line) at their times,\n"
    "               fires the timers the driver sets when the clock passes them, and\n"
    "               prints the timeline; without a session it connects, reports the\n"
    "               device's own status and shows each property with its value;\n"
    "               --json prints JSON Lines; --watch runs it again on every save of\n"
    "               PACK, DEVICE, the session or OPTIONS, clearing the screen first,\n"
    "               and goes on watching after a run that fails\n"
    "  record       writes that simulation to RECORDING: the pack's fingerprint, the\n"
    "               created driver, and every step's time, input, outputs and state\n"
    "  replay       runs RECORDING again with PACK, feeding the recorded inputs at\n"
    "               their times, and prints each step whose outputs or driver state\n"
    "               differ (the created driver too) with the changes by path, then\n"
    "               how many differ (exit 1 when any does); object member order and\n"
    "               the pack's fingerprint are no difference; --first stops at the\n"
    "               first step that differs\n"
    "  schema       prints the JSON Schema of rule packs for editors: the engine's\n"
    "               own schema with the reference's words on every section, key,\n"
    "               operation and statement (packs/rule-pack.schema.json)\n"
    "  eval         evaluates EXPR, an expression of the rule language (JSON text,\n"
    "               - for standard input, or a file), and prints its value as JSON,\n"
    "               or the error and the part of EXPR that failed (EXPR.args[0]),\n"
    "               with what a strict check finds in EXPR; without a device EXPR\n"
    "               sees \"rules\" (and \"entity\", the definition NAME); with DEVICE\n"
    "               the driver is created, the device's status decoded, and EXPR\n"
    "               sees what a layout row's \"read\" of the chosen plan sees:\n"
    "               \"rules\", \"entity\", \"status\", \"key\", \"identity\", \"config\",\n"
    "               \"roles\", \"values\" and \"state\" (the plan: --plan N counted\n"
    "               from 0, --entity PLATFORM[:KEY], or --prop NAME, the plan of\n"
    "               that property, which also binds its \"definition\"; the first\n"
    "               plan otherwise); an EXPR that is an array is a program with\n"
    "               the statements of an entity's actions, and the DP writes it\n"
    "               asks for are printed (nothing is sent); --args binds \"args\", as\n"
    "               an action gets them from a host command\n"
    "Colour: on a terminal the timeline, findings, errors and replay differences\n"
    "are in colour; --no-color, the environment variable NO_COLOR (any value) or\n"
    "output to a file or a pipe turns it off. Long work shows its progress on\n"
    "standard error when that is a terminal.\n"
    "Exit status: 0 when everything succeeded (the pack passed, nothing differs),\n"
    "1 when the engine answered with an error (or the pack failed its check, a\n"
    "replay differs), 2 when a file could not be read or the command was misused.\n";

// Bytes are read as they are, with no newline translation, so the JSON readers see carriage
// returns and report columns in the file's own bytes.
bool read_whole_file(const std::string& name, std::string& out) {
  // Standard input can be drained only once, so a second "-" in one run reads an empty string.
  if (name == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Only a hard read error counts as failure; empty input gives an empty string and true.
    return !std::cin.bad();
  }
  // The error_code overload keeps a missing or inaccessible path from throwing; is_directory is
  // then false and the open below fails instead.
  std::error_code ec;
  // A directory is refused here with EISDIR so that unreadable gives a clear reason for it.
  if (std::filesystem::is_directory(name, ec)) {
    errno = EISDIR;
    return false;
  }
  // Cleared so that unreadable adds a reason only when opening the file set one.
  errno = 0;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not an error; only badbit is.
  return !in.bad();
}

// Reads errno as it stands, so it must be called straight after the failed read. When errno is 0
// the message has no parenthesised reason.
std::string unreadable(const std::string& name) {
  const int e = errno;
  return "kovi: " + name + ": cannot read" + (e != 0 ? std::string(" (") + std::strerror(e) + ")" : std::string());
}

// The text is checked in three stages (read, UTF-8, JSON), and `out` is only replaced once all
// three pass, so on failure it keeps its old value.
bool read_json_file(const std::string& name, kovi::json::Value& out) {
  std::string text;
  if (!read_whole_file(name, text)) {
    std::cerr << unreadable(name) << '\n';
    return false;
  }
  // The encoding is checked before parsing, so a bad byte is reported at its own line and column
  // before the JSON reader sees the text.
  if (auto bad = utf8_fault(text)) {
    std::cerr << "kovi: " << name << ":" << bad->line << ":" << bad->column << ": " << bad->what << '\n';
    return false;
  }
  auto doc = kovi::json::read(text);
  if (!doc.ok()) {
    // "file" is how the fault's wording names the end of the text.
    const TextFault f = json_fault(doc, text, "file");
    std::cerr << "kovi: " << name << ":" << f.line << ":" << f.column << ": " << f.what << '\n';
    return false;
  }
  out = std::move(doc.value);
  return true;
}

// Splits the text on '\n' itself and parses each line alone, so every fault carries its line
// number. Numbering counts every line, blank ones too, so it matches an editor's: for "a\n\nb" the
// lines are 1 "a", 2 skipped and 3 "b".
bool read_json_lines(const std::string& name, const std::function<bool(const kovi::json::Value&, std::size_t)>& each) {
  std::string text;
  if (!read_whole_file(name, text)) {
    std::cerr << unreadable(name) << '\n';
    return false;
  }
  std::size_t line_number = 0;
  std::size_t from = 0;
  // A final '\n' ends the loop without giving an extra empty line, because `from` then equals the
  // size.
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + from, end - from);
    from = end + 1;
    ++line_number;
    // Strips the carriage return of CRLF files before any check, so it is never taken for content.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "kovi: " + name + ":" + std::to_string(line_number) + ": ";
    // A NUL anywhere fails the line, even one that would otherwise count as blank, because this
    // test runs before the blank test.
    if (line.find('\0') != std::string_view::npos) {
      std::cerr << where << "holds a NUL byte\n";
      return false;
    }
    // Lines of only spaces and tabs are skipped, but they still advance line_number.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // The line is checked on its own, so only the fault's column is used; the line number comes
    // from this loop.
    if (auto bad = utf8_fault(line)) {
      std::cerr << "kovi: " << name << ":" << line_number << ":" << bad->column << ": " << bad->what << '\n';
      return false;
    }
    auto doc = kovi::json::read(line);
    if (!doc.ok()) {
      const TextFault f = json_fault(doc, line, "line");
      std::cerr << "kovi: " << name << ":" << line_number << ":" << f.column << ": " << f.what << '\n';
      return false;
    }
    // The first false from `each` stops the reading; by the header's rule, `each` has already said
    // why.
    if (!each(doc.value, line_number)) return false;
  }
  return true;
}

// Each argument after args[0] is handled in this order: a switch, a valued option that takes the
// next argument whatever it looks like (so "--out --json" gives --out the value "--json"), a
// positional argument when those are allowed, or otherwise an error. A repeated valued option
// keeps its last value; a repeated switch is the same as one.
std::optional<Flags> read_flags(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                const std::set<std::string>& switches, bool positional) {
  Flags flags;
  // With no arguments the command is named just "kovi ".
  flags.command = "kovi " + (args.empty() ? std::string() : args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (switches.count(args[i])) {
      flags.switches.insert(args[i]);
    } else if (valued.count(args[i])) {
      if (i + 1 >= args.size()) {
        std::cerr << flags.command << ": " << args[i] << " needs a value\n";
        return std::nullopt;
      }
      flags.values[args[i]] = args[i + 1];
      ++i;
    } else if (positional && (args[i] == "-" || args[i].rfind("-", 0) != 0)) {
      flags.positional.push_back(args[i]);
    } else {
      // The option meant, when one is close; the command's help otherwise.
      std::vector<std::string> names(valued.begin(), valued.end());
      names.insert(names.end(), switches.begin(), switches.end());
      names.push_back("--help");
      // A bare word is compared as "--word", so a user who types "summary" for create gets "did
      // you mean `--summary`?".
      const bool option = args[i].rfind("-", 0) == 0;
      const std::string word = option ? args[i] : "--" + args[i];
      // An exact match means the word is a known option that was given without dashes, or it is
      // "--help" reaching here because the caller did not handle it.
      std::string hint = std::find(names.begin(), names.end(), word) != names.end()
                             ? "; did you mean `" + word + "`?"
                             : kovi::did_you_mean(word, names);
      // When did_you_mean finds nothing close, the message points to the command's help.
      if (hint.empty()) hint = " (see " + flags.command + " --help)";
      std::cerr << flags.command << ": " << (option ? "unknown option " : "unexpected argument ") << args[i] << hint
                << '\n';
      return std::nullopt;
    }
  }
  return flags;
}

// Checks the required options in the order given and reports only the first one missing. A
// `positional` of 0 skips the count check entirely; otherwise the count must be exact.
bool need(const Flags& flags, std::initializer_list<std::string_view> required, std::size_t positional) {
  for (std::string_view r : required)
    if (flags.get(std::string(r)) == nullptr) {
      std::cerr << flags.command << ": " << r << " is required (see " << flags.command << " --help)\n";
      return false;
    }
  if (positional != 0 && flags.positional.size() != positional) {
    std::cerr << flags.command << ": " << (flags.positional.empty() ? "a file is required" : "one file only")
              << " (see " << flags.command << " --help)\n";
    return false;
  }
  return true;
}

std::string command_help(std::string_view command) {
  const std::string_view usage(kUsage);
  std::string out;
  const std::string synopsis = "kovi " + std::string(command);
  const std::string entry = "  " + std::string(command) + " ";
  std::size_t from = 0;
  bool describing = false;
  while (from < usage.size()) {
    std::size_t end = usage.find('\n', from);
    if (end == std::string_view::npos) end = usage.size();
    const std::string_view line = usage.substr(from, end - from);
    from = end + 1;
    const std::size_t at = line.find(synopsis);
    // The character after the synopsis must be a blank, so a command "read" does not match "kovi
    // read-state", where a '-' follows.
    if (at != std::string_view::npos && line.size() > at + synopsis.size() &&
        (line[at + synopsis.size()] == ' ' || line[at + synopsis.size()] == '\n')) {
      // Kept from "kovi" onward with "usage: " in front; "kovi eval" matches two synopsis lines
      // and so gets two usage lines.
      out += "usage: " + std::string(line.substr(at)) + "\n";
      continue;
    }
    if (line.rfind(entry, 0) == 0) {
      describing = true;
    } else if (describing && !(line.size() > 2 && line[2] == ' ')) {
      describing = false;
    }
    if (describing) out += std::string(line) + "\n";
  }
  return out;
}

// Meant as a command's last step: both the C++ stream and C stdio are flushed and checked, because
// output may have gone through either. A write failure, such as a closed pipe or a full disk,
// turns any status into kMisused.
int written(int status) {
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return status;
  // Read at once, before the message is written to std::cerr, which could change it.
  const int e = errno;
  std::cerr << "kovi: standard output: cannot write" << (e != 0 ? std::string(" (") + std::strerror(e) + ")" : "")
            << '\n';
  return kMisused;
}

std::optional<kovi::json::Value> evaluate(const kovi::json::Value& request) {
  // The engine's response string is freed through kovi_engine_free as soon as it has been parsed,
  // and it is not touched after that.
  char* response = kovi_engine_eval(kovi::json::to_json(request).c_str());
  auto envelope = kovi::json::read(response);
  kovi_engine_free(response);
  if (!envelope.ok()) {
    // A response that is not JSON goes to standard error, while an error the engine reports goes
    // to standard output (below), next to the command's other output.
    std::cerr << "kovi: unreadable response: " << envelope.error << '\n';
    return std::nullopt;
  }
  const kovi::json::Value& ok = envelope.value.get("ok");
  // Only an "ok" that is boolean true counts as success; any other value, or none, takes the error
  // path. The value is moved out of the envelope, which is discarded.
  if (ok.is_bool() && ok.as_bool()) return std::move(*envelope.value.find("value"));
  std::cout << error_line(envelope.value.get("error").as_string()) << '\n';
  return std::nullopt;
}

namespace {

// `level` is the depth of `v`: its members are indented (level + 1) * 2 blanks and its closing
// bracket level * 2. Scalars and empty containers go through json::write, so [] and {} stay on one
// line. For example, {"a":[1]} becomes "{\n  \"a\": [\n    1\n  ]\n}".
void pretty_into(const kovi::json::Value& v, int level, std::string& out) {
  const std::string indent(static_cast<std::size_t>(level + 1) * 2, ' ');
  if (v.is_array() && !v.empty()) {
    out += "[\n";
    bool first = true;
    for (const kovi::json::Value& e : v.items()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      pretty_into(e, level + 1, out);
    }
    out += '\n' + std::string(static_cast<std::size_t>(level) * 2, ' ') + ']';
  } else if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (const kovi::json::Member& m : v.members()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      kovi::json::write_string(m.key(), out);
      out += ": ";
      pretty_into(m.value, level + 1, out);
    }
    out += '\n' + std::string(static_cast<std::size_t>(level) * 2, ' ') + '}';
  } else {
    kovi::json::write(v, out);
  }
}

}  // namespace

// No newline is added at the end; callers add one.
std::string pretty(const kovi::json::Value& v) {
  std::string out;
  pretty_into(v, 0, out);
  return out;
}

}  // namespace kovi_cli
