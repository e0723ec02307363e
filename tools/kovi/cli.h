// What the kovi tool's commands share: reading files, reading flags,
// sending a request through the host interface, and writing JSON for a
// person to read.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace kovi_cli {

// Exit statuses of every command.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the engine answered with an error
inline constexpr int kMisused = 2; // a file could not be read, or bad arguments

extern const char* const kUsage;

bool read_whole_file(const std::string& name, std::string& out);

// A JSON file; false (after saying why on standard error, on one line) when
// it cannot be read, is not UTF-8 or is not JSON, the last two at
// "FILE:LINE:COLUMN: what is wrong" (see json_fault).
bool read_json_file(const std::string& name, kovi::json::Value& out);

// "kovi: NAME: cannot read (reason)", the reason from the system.
std::string unreadable(const std::string& name);

// Where a text failed to read as JSON, for a person: its line (from 1),
// its column (characters from 1) and what was wrong, in words ("expected
// `:` after the member name, found `,`"). `end` names the end of the text
// in those words: "file", "line".
struct TextFault {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string what;
};
TextFault json_fault(const kovi::json::ReadResult& read, std::string_view text, std::string_view end);

// The first byte of `text` that is not well-formed UTF-8, if any.
std::optional<TextFault> utf8_fault(std::string_view text);

// "1 step", "2 steps", "0 steps".
std::string counted(std::size_t n, std::string_view one, std::string_view many);

// Calls `each` with every non-blank line of a JSON Lines file and its line
// number; false (after saying why on standard error, with the file, the
// line and for a text fault the column) when the file cannot be read, a line holds a NUL byte, is not
// UTF-8 or not JSON, or `each` returns false (having said why).
bool read_json_lines(const std::string& name, const std::function<bool(const kovi::json::Value&, std::size_t)>& each);

// "--name value" pairs and bare "--switch" flags of a command (args[0] is
// the command's name). Nothing when an argument is not one of `valued` or
// `switches`, or a valued flag lacks its value.
struct Flags {
  std::string command;  // as the messages name it: "kovi simulate"
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
  std::vector<std::string> positional;  // with `positional` allowed: the other arguments
  const std::string* get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};
// An argument that is none of these is named on standard error ("kovi
// simulate: unknown option --bogus", "--rules needs a value", "unexpected
// argument x").
std::optional<Flags> read_flags(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                const std::set<std::string>& switches = {}, bool positional = false);

// Whether every option of `required` was given, and `positional` other
// arguments (when not 0); otherwise says which is missing, on standard
// error.
bool need(const Flags& flags, std::initializer_list<std::string_view> required, std::size_t positional = 0);

// `status`, once standard output is flushed; kMisused after saying so
// when what the command wrote to it could not all be written.
int written(int status);

// The help of one command: its synopsis and description ("" for none).
std::string command_help(std::string_view command);

// Sends `request` through kovi_engine_eval: the envelope's value, or
// nothing after printing "error: " and the engine's message.
std::optional<kovi::json::Value> evaluate(const kovi::json::Value& request);

// `v` as indented JSON text (two blanks a level), for a person to read.
std::string pretty(const kovi::json::Value& v);

// The commands.
int run(const std::vector<std::string>& files);
int check_rules(const std::vector<std::string>& args);
int read_state(const std::vector<std::string>& args);
int classify(const std::vector<std::string>& args);
int describe(const std::vector<std::string>& args);
int create(const std::vector<std::string>& args);
int step(const std::vector<std::string>& args);
int simulate(const std::vector<std::string>& args);
int record(const std::vector<std::string>& args);
int replay(const std::vector<std::string>& args);
int eval(const std::vector<std::string>& args);
int schema(const std::vector<std::string>& args);

}  // namespace kovi_cli
