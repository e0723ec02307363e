// The tool's help in other shapes, made from the help text itself (kUsage)
// so that they never drift from it: the manual page and the bash
// completion script the build generates and installs (`kovi --man`,
// `kovi --bash-completion`, neither listed in the usage).
#pragma once

#include <string>
#include <string_view>

namespace kovi_cli {

// kovi(1) in roff: the synopsis lines, the paragraphs, each command with
// its description, and the paragraphs that begin with a title ("Exit
// status: ...") as sections of their own. `version` goes in the footer.
std::string man_page(std::string_view usage, std::string_view version);

// A bash completion script: the commands, each command's options (from
// its synopsis lines), files after an option that takes a file and in a
// command's file arguments, nothing after an option that takes a number
// or a name.
std::string bash_completion(std::string_view usage);

}  // namespace kovi_cli
