// The command line of vigilon_ruletool: a command (check or test), its flags and its
// arguments, and the help texts that describe them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/timestamps.h"
#include "cli/option.h"

namespace vigilon::ruletool {

inline constexpr std::string_view kProgramName = "vigilon_ruletool";

enum class CommandKind { kCheck, kTest };

// One command as its help and the man page describe it.
struct CommandInfo {
  CommandKind kind;
  std::string_view name;
  std::string_view argument;       // "file": written <file>
  bool arguments_required;         // <file>... or [<log>...]
  std::string_view argument_help;  // of the arguments
  std::string_view summary;        // one line, for the list of commands
  std::string_view description;    // a paragraph, for the command's help
  std::vector<cli::OptionSpec> options;
};

// check, then test.
const std::vector<CommandInfo>& Commands();

// "check [<flags>] <file>..."
std::string CommandUsage(const CommandInfo& command);

// What a command line asks for.
struct Invocation {
  CommandKind command = CommandKind::kCheck;
  bool extended = false;                     // --rule-set extended
  std::vector<std::string> rule_files = {};  // --rule-files, in the order given
  classify::Timestamps timestamps = classify::Timestamps::kAny;
  bool unmatched_only = false;          // --unmatched
  std::vector<std::string> files = {};  // rule files (check) or logs (test)
};

// A command to run, or texts to print and a status to end with (help, the man page, an
// error of the command line).
struct Parsed {
  std::optional<Invocation> run = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
};

// Parses the arguments after the program's name. Flags go anywhere after the command,
// as "--name=value" or "--name value"; "--" ends them; "@file" stands for the lines of
// the file. Help is filled to `width` columns.
Parsed ParseCommandLine(const std::vector<std::string>& args, int width);

}  // namespace vigilon::ruletool
