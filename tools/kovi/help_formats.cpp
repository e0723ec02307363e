/*
 * Reads the tool's plain help text into synopsis lines and blocks, then turns that one reading
 * into a roff man page or a bash completion script. The layout of the help text is what both rely
 * on: lines after "usage: " or indented under it are synopsis, two-space-indented "name text"
 * lines are command entries, deeper-indented lines continue the last block, and other lines make
 * paragraphs, titled when they start with "Word words: ". The man page puts untitled paragraphs
 * first, then the entries, then titled paragraphs as sections. The completion script takes each
 * command's switches, valued options and file arguments from the synopsis words alone.
 */
#include "help_formats.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

namespace kovi_cli {

namespace {

// The help text read into its parts: synopsis lines, then paragraphs and
// command entries in the order they come.
struct Block {
  bool entry = false;   // a command ("  name  what it does"), else a paragraph
  std::string name;     // the command, or a paragraph's title ("Exit status")
  std::string text;     // its lines joined by blanks
};

struct Help {
  std::vector<std::string> synopsis;  // "kovi check-rules [--strict] FILE"
  std::vector<Block> blocks;
};

// Only spaces are trimmed; an all-space line gives "".
std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return "";
  const std::size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// "Exit status" for a line "Exit status: 0 when ...": a capitalised word or
// two, then a colon.
std::string title_of(std::string_view line) {
  // The colon must come within the first 24 characters and not first; "Exit status: 0 when" has it
  // at 11 and gives "Exit status", while "See --help: x" fails on the hyphen.
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0 || colon > 24) return "";
  if (!std::isupper(static_cast<unsigned char>(line[0]))) return "";
  for (char c : line.substr(1, colon - 1))
    if (!std::islower(static_cast<unsigned char>(c)) && c != ' ') return "";
  return std::string(line.substr(0, colon));
}

// Adds a line's words to a text, after a blank.
void append_words(std::string& text, std::string_view line) {
  text += ' ';
  text += trimmed(line);
}

Help read_help(std::string_view usage) {
  Help help;
  std::size_t from = 0;
  bool in_paragraph = false;  // the line before was a paragraph's
  // Setting from to end + 1 steps past the newline; after a last line without one it passes the
  // size and ends the loop.
  while (from < usage.size()) {
    std::size_t end = usage.find('\n', from);
    if (end == std::string_view::npos) end = usage.size();
    const std::string_view line = usage.substr(from, end - from);
    from = end + 1;
    // Any line that is not a paragraph's, a blank one included, ends the paragraph, so the next
    // text line starts a new block.
    const bool was_in_paragraph = in_paragraph;
    in_paragraph = false;
    if (line.rfind("usage: ", 0) == 0) {
      help.synopsis.push_back(trimmed(line.substr(7)));
    } else if (line.rfind("       kovi", 0) == 0) {
      help.synopsis.push_back(trimmed(line));
    } else if (line.size() > 3 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      const std::string rest = trimmed(line);
      const std::size_t blank = rest.find(' ');
      help.blocks.push_back({true, rest.substr(0, blank), blank == std::string::npos ? "" : trimmed(rest.substr(blank))});
    } else if (line.rfind("   ", 0) == 0 && !help.blocks.empty()) {
      append_words(help.blocks.back().text, line);
    } else if (!trimmed(line).empty()) {
      const std::string title = title_of(line);
      in_paragraph = true;
      // A line of a paragraph goes on it, unless it starts a titled one.
      if (was_in_paragraph && title.empty())
        append_words(help.blocks.back().text, line);
      else
        help.blocks.push_back({false, title, trimmed(title.empty() ? line : line.substr(title.size() + 2))});
    }
  }
  return help;
}

// ---- roff -------------------------------------------------------------------

// Text for roff: backslashes escaped, option names (--name) bold with
// their hyphens as such, a leading dot or quote made harmless.
std::string roff_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A word starts at the text's start or after a blank or one of ([,;| so that "[--strict]" is
    // caught but a hyphen inside a word is not.
    const bool starts_word = i == 0 || std::string_view(" ([,;|").find(text[i - 1]) != std::string_view::npos;
    if (c == '-' && starts_word && i + 2 < text.size() && text[i + 1] == '-' &&
        std::islower(static_cast<unsigned char>(text[i + 2]))) {
      std::size_t j = i + 2;
      while (j < text.size() && (std::islower(static_cast<unsigned char>(text[j])) || text[j] == '-')) ++j;
      out += "\\fB";
      // Each hyphen becomes "\-" so roff prints it as a real hyphen; "--strict" gives
      // "\fB\-\-strict\fR".
      for (char o : text.substr(i, j - i)) out += o == '-' ? "\\-" : std::string(1, o);
      out += "\\fR";
      // j - 1 because the loop's increment moves past the last character taken.
      i = j - 1;
      continue;
    }
    // "\e" is roff's escape that prints a backslash.
    if (c == '\\')
      out += "\\e";
    else
      out += c;
  }
  // A line beginning with a dot or quote would be read by roff as a request; "\&" puts a
  // zero-width character before it.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A synopsis line: the program and the command bold, options bold,
// the names of values (PACK, FILE...) in italics.
std::string roff_synopsis(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  bool first = true;
  while (i < line.size()) {
    // An upper-case run after a delimiter is a value's name: in "[--rules PACK]" PACK goes to
    // italics, and "PLATFORM[:KEY]" gives PLATFORM and KEY in italics with the brackets plain.
    if (std::isupper(static_cast<unsigned char>(line[i])) &&
        (i == 0 || std::string_view(" [|:").find(line[i - 1]) != std::string_view::npos)) {
      std::size_t j = i;
      while (j < line.size() && (std::isupper(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
      out += "\\fI" + std::string(line.substr(i, j - i)) + "\\fR";
      i = j;
      continue;
    }
    // Only the first "kovi" is taken, with the command word when a lower-case word follows: "kovi
    // check-rules [--strict] FILE" gives "\fBkovi check-rules\fR".
    if (first && line.substr(i, 4) == "kovi") {
      std::size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      // "kovi" and the command word, when one follows.
      std::size_t k = j;
      if (j < line.size() && std::islower(static_cast<unsigned char>(line[j + 1]))) {
        k = line.find(' ', j + 1);
        if (k == std::string_view::npos) k = line.size();
      }
      out += "\\fB" + std::string(line.substr(i, k - i)) + "\\fR";
      i = k;
      first = false;
      continue;
    }
    // Other text goes in chunks that end before the next delimiter, each through roff_text; a
    // chunk such as "[--strict]" starts with its delimiter, so the option inside still counts as
    // starting a word.
    const std::size_t j = std::min(line.find_first_of(" [|:", i + 1), line.size());
    out += roff_text(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- bash completion ----------------------------------------------------------

struct Completion {
  std::set<std::string> switches;
  std::map<std::string, bool> valued;  // option -> takes a file
  bool files = false;                  // takes file arguments
};

// Names of values that are no file.
bool names_a_file(std::string_view metavar) {
  // Every metavar not in this set is taken for a file, so FILE or PACK complete file names.
  static const std::set<std::string_view> others = {"N", "T", "NAME", "PLATFORM[:KEY]", "KEY", "JSON"};
  return others.count(metavar) == 0;
}

std::string strip(std::string s, std::string_view chars_front, std::string_view chars_back) {
  while (!s.empty() && chars_front.find(s.front()) != std::string_view::npos) s.erase(0, 1);
  while (!s.empty() && chars_back.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// Runs of spaces split words and give no empty words.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t a = line.find_first_not_of(' ', i);
    if (a == std::string_view::npos) break;
    std::size_t b = line.find(' ', a);
    if (b == std::string_view::npos) b = line.size();
    out.emplace_back(line.substr(a, b - a));
    i = b;
  }
  return out;
}

}  // namespace

std::string man_page(std::string_view usage, std::string_view version) {
  const Help help = read_help(usage);
  std::string out;
  out += ".\\\" kovi(1), made by `kovi --man` from the tool's help text.\n";
  // The date field is left empty.
  out += ".TH KOVI 1 \"\" \"kovi " + std::string(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nkovi \\- try the kovi engine from the command line, and work on rule packs\n";
  out += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& s : help.synopsis) out += roff_synopsis(s) + "\n";
  out += ".fi\n.SH DESCRIPTION\n";
  // The paragraphs without a title say something of all the commands.
  for (const Block& b : help.blocks)
    if (!b.entry && b.name.empty()) out += ".PP\n" + roff_text(b.text) + "\n";
  out += ".SH COMMANDS\n";
  for (const Block& b : help.blocks)
    if (b.entry) out += ".TP\n.B " + b.name + "\n" + roff_text(b.text) + "\n";
  for (const Block& b : help.blocks)
    if (!b.entry && !b.name.empty()) {
      std::string text = b.text;
      // The title took the paragraph's first words, so the rest is capitalised to start the
      // section: "see below" becomes "See below".
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      out += ".SH " + upper(b.name) + "\n" + roff_text(text) + "\n";
    }
  return out;
}

std::string bash_completion(std::string_view usage) {
  const Help help = read_help(usage);
  std::map<std::string, Completion> commands;
  std::vector<std::string> order;
  // Options every invocation accepts before any command; synopsis lines whose second word is an
  // option add more.
  std::set<std::string> top_options = {"--help", "--no-color"};
  for (const std::string& line : help.synopsis) {
    const std::vector<std::string> w = words(line);
    if (w.size() < 2 || w[0] != "kovi") continue;
    std::size_t i = 1;
    // A bracketed first option such as "[--no-color]" loses its brackets before the test below.
    std::string command = strip(w[1], "[", "]");
    if (command.rfind("-", 0) == 0) {
      top_options.insert(command);
      continue;
    }
    // order keeps commands as the help first lists them; the map alone would sort them.
    if (!commands.count(command)) order.push_back(command);
    Completion& c = commands[command];
    for (i = 2; i < w.size(); ++i) {
      const std::string word = strip(w[i], "[|", "");
      if (word.empty()) continue;
      if (word.rfind("--", 0) == 0) {
        // A "]" right after the option name closes its brackets, so "[--strict]" is a switch with
        // no value.
        const std::string name = strip(word, "", "]");
        const bool closed = name.size() != word.size();
        // "[--rules PACK]" takes a value: the next word "PACK]" is no "|", no option and does not
        // open a bracket.
        const bool takes_value =
            !closed && i + 1 < w.size() && w[i + 1] != "|" && w[i + 1].rfind("-", 0) != 0 && w[i + 1][0] != '[';
        if (takes_value) {
          std::string metavar = w[i + 1];
          // "NAME]" closes the option's brackets; "PLATFORM[:KEY]" is whole.
          if (metavar.back() == ']' && std::count(metavar.begin(), metavar.end(), '[') <
                                           std::count(metavar.begin(), metavar.end(), ']'))
            metavar.pop_back();
          // An option met in several synopsis lines completes files if any of its metavars names a
          // file.
          c.valued[name] = c.valued[name] || names_a_file(metavar);
          ++i;
        } else {
          c.switches.insert(name);
        }
      } else if (std::isupper(static_cast<unsigned char>(word[0]))) {
        c.files = true;
      }
    }
  }
  std::string names = "help";
  for (const std::string& n : order) names += " " + n;
  std::string options;
  for (const std::string& o : top_options) options += (options.empty() ? "" : " ") + o;

  // In the script the first word other than --no-color is the command; with none, a word starting
  // with "-" completes top options, else command names and then files.
  std::string out =
      "# bash completion for kovi, made by `kovi --bash-completion` from the tool's help text.\n"
      "_kovi_files() {\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  COMPREPLY=($(compgen -f -- \"$1\"))\n"
      "}\n"
      "_kovi() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command= i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      --no-color) ;;\n"
      "      *) command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"

      "  if [[ -z $command ]]; then\n"
      "    if [[ $cur == -* ]]; then\n"
      "      COMPREPLY=($(compgen -W \"" + options + "\" -- \"$cur\"))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))\n"
      "      # kovi FILE runs the requests of FILE.\n"
      "      [[ ${#COMPREPLY[@]} -eq 0 || $cur == */* ]] && _kovi_files \"$cur\"\n"
      "    fi\n"
      "    return 0\n"
      "  fi\n"
      "  local switches= valued= file_options= takes_files=\n"
      "  case $command in\n"
      "    help) COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\")); return 0 ;;\n";
  // Each command's case sets the four shell variables that the code after the case reads.
  for (const std::string& n : order) {
    const Completion& c = commands[n];
    std::string sw = "--help";
    for (const std::string& s : c.switches) sw += " " + s;
    std::string valued, file_options;
    for (const auto& [o, file] : c.valued) {
      valued += (valued.empty() ? "" : " ") + o;
      if (file) file_options += (file_options.empty() ? "" : " ") + o;
    }
    out += "    " + n + ") switches=\"" + sw + "\" valued=\"" + valued + "\" file_options=\"" + file_options +
           "\" takes_files=" + (c.files ? "1" : "") + " ;;\n";
  }
  // After a valued option, only file options complete file names and the rest complete nothing;
  // otherwise options are offered when the word starts with "-" or the command takes no files.
  out +=
      "    *) _kovi_files \"$cur\"; return 0 ;;\n"
      "  esac\n"
      "  if [[ \" $valued \" == *\" $prev \"* && $COMP_CWORD -gt 1 ]]; then\n"
      "    if [[ \" $file_options \" == *\" $prev \"* ]]; then _kovi_files \"$cur\"; else COMPREPLY=(); fi\n"
      "    return 0\n"
      "  fi\n"
      "  if [[ $cur == -* || -z $takes_files ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$switches $valued --no-color\" -- \"$cur\"))\n"
      "  else\n"
      "    _kovi_files \"$cur\"\n"
      "  fi\n"
      "  return 0\n"
      "}\n"
      "complete -F _kovi kovi\n";
  return out;
}

}  // namespace kovi_cli
