/*
 * Turns the program's arguments into a Parsed: either an Invocation to run, or texts with an exit
 * status; nothing is printed here. ParseCommandLine deals with the forms that belong to no
 * command, such as help, and looks up the command by its first argument. ParseCommand then gathers
 * files and flags in one pass and has Apply write the flag values into the Invocation. The table
 * from MakeCommands drives both the flags a command accepts and its help text, so the two agree,
 * but a new flag also needs a branch in Apply to have an effect.
 */
#include "ruletool/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "classify/timestamps.h"
#include "cli/help.h"
#include "cli/tokenizer.h"
#include "common/choice.h"
#include "common/error.h"
#include "ruletool/man_page.h"

namespace vigilon::ruletool {
namespace {

// Flag names are without their dashes, as the tokens are compared with them.
constexpr std::string_view kHelpFlag = "help";
// In no command's options, so it is accepted only as the first argument.
constexpr std::string_view kManPageFlag = "help-man";
constexpr std::string_view kRuleSetFlag = "rule-set";
constexpr std::string_view kRuleFilesFlag = "rule-files";  // the one flag that may repeat
constexpr std::string_view kTimestampsFlag = "timestamps";
constexpr std::string_view kUnmatchedFlag = "unmatched";

cli::OptionSpec HelpOption() {
  return {.long_name = std::string(kHelpFlag),
          .help = "Show context-sensitive help (also try --help-man).",
          .kind = cli::ValueKind::Bool};
}

// Shared by both commands. ParseCommand does not read default_text: the default in force is the
// initial value of Invocation::extended, and the two must be changed together. The same goes for
// --timestamps and Invocation::timestamps.
cli::OptionSpec RuleSetOption() {
  return {.long_name = std::string(kRuleSetFlag),
          .help =
              "The rules before the files: standard (the ten built-in rules) or extended "
              "(those and the extended set), as the key vigilon_rule_set.",
          .default_text = "standard"};
}

// The order here is the order of the commands in the help. ParseCommand asks for a value after
// each flag whose kind is not Bool, so a flag without a value must say Bool.
std::vector<CommandInfo> MakeCommands() {
  std::vector<CommandInfo> commands;
  commands.push_back(
      {.kind = CommandKind::kCheck,
       .name = "check",
       .argument = "file",
       .arguments_required = true,
       .argument_help = "Rule files, or globs of them as in vigilon_rule_files (quoted, so that "
                        "the shell leaves them alone), in the order the exporter reads them.",
       .summary = "Check rule files as the exporter does at start-up.",
       .description =
           "Reads the rule files after the ten built-in rules (and the extended set with "
           "--rule-set extended), as the exporter reads the files of vigilon_rule_files at "
           "start-up: each file on its own, then all of them together in the order given. "
           "Every problem is one line on standard error that names the file, the line and the "
           "problem, in the exporter's words, and the status is 1. Without a problem, one line "
           "per file tells its rules and the families they count in, and the status is 0.",
       .options = {HelpOption(), RuleSetOption()}});
  commands.push_back(
      {.kind = CommandKind::kTest,
       .name = "test",
       .argument = "log",
       .arguments_required = false,
       .argument_help = "Logs of syslog lines, as vigilon_path names one, with traditional or "
                        "RFC 3339 time stamps, or as journalctl prints the journal (-o short, "
                        "its default, or -o short-iso), process names such as (systemd) "
                        "included; standard input when none is given, or for -.",
       .summary = "Show which rule counts each line of a log, and under which labels.",
       .description =
           "Classifies every line of the logs as the exporter would count it: by the ten "
           "built-in rules, then the extended set with --rule-set extended, then the rules of "
           "--rule-files, the first rule that matches winning. For each line it prints "
           "LOG:LINE: and either the rule, where the rule is written and the series it counts "
           "in, its labels quoted as /metrics shows them, or why no rule matched. A summary "
           "follows: the lines read, matched and not matched, and the lines each rule matched; "
           "every rule of --rule-files is listed, also when it matched none.",
       .options = {HelpOption(),
                   RuleSetOption(),
                   {.long_name = std::string(kRuleFilesFlag),
                    .help = "A rule file or glob to use after the rule set, as an entry of the "
                            "key vigilon_rule_files; repeat the flag for more, in order."},
                   {.long_name = std::string(kTimestampsFlag),
                    .help = "The time stamps a line's header may begin with: traditional, "
                            "rfc3339 or any, as the key vigilon_timestamps.",
                    .default_text = "any"},
                   {.long_name = std::string(kUnmatchedFlag),
                    .help = "Print only the lines no rule matched, as they are, so that the "
                            "output is a log to write rules for; the summary then goes to "
                            "standard error.",
                    .kind = cli::ValueKind::Bool}}});
  return commands;
}

// The width counts the indent: at width 80 and indent 4 the words are filled to 76 columns and
// four spaces put before them.
std::string Indented(std::string_view text, int width, std::size_t indent) {
  std::string out;
  for (const std::string& line : cli::FillWords(text, width - static_cast<int>(indent))) {
    out += std::string(indent, ' ') + line + "\n";
  }
  return out;
}

std::string OverviewHelp(int width) {
  std::string text = fmt::format("usage: {} <command> [<flags>] [<args> ...]\n\n", kProgramName);
  text += Indented(
      "Checks the rule files of vigilon_exporter and shows which rule counts each line of a log.",
      width, 0);
  text += "\n" + cli::FormatFlags({HelpOption()}, width, false) + "\nCommands:\n";
  // Written by hand because help is not in the table of commands; ParseCommandLine handles it
  // itself.
  text += "  help [<command>]\n    Show help.\n";
  for (const CommandInfo& command : Commands()) {
    text += "\n  " + CommandUsage(command) + "\n" + Indented(command.summary, width, 4);
  }
  return text;
}

std::string CommandHelp(const CommandInfo& command, int width) {
  std::string text = fmt::format("usage: {} {}\n\n", kProgramName, CommandUsage(command));
  text += Indented(command.description, width, 0);
  text += "\n" + cli::FormatFlags(command.options, width, false);
  const std::string argument = fmt::format("<{}>", command.argument);
  text += "\nArgs:\n  " + argument + "  ";
  const std::size_t offset = 2 + argument.size() + 2;
  const std::vector<std::string> lines =
      cli::FillWords(command.argument_help, width - static_cast<int>(offset));
  // The first line continues the one that names the argument, so a command's argument_help must
  // give at least one line.
  text += lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) text += std::string(offset, ' ') + lines[i] + "\n";
  return text;
}

// Leaves `run` empty, which tells the caller to print and end. The message is a fragment without a
// full stop, as ", try --help" is put after it.
Parsed Fail(std::string_view message) {
  return {.status = 1, .err = fmt::format("{}: error: {}, try --help\n", kProgramName, message)};
}

// Matches the whole name only, without abbreviations. The pointer goes into the static table of
// Commands and stays valid.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Sets the flag's value in the invocation.
Status Apply(std::string_view flag, const std::string& value, Invocation& run) {
  // A flag that matches no branch is passed over without an error, so each value flag in the table
  // needs its branch here.
  if (flag == kRuleSetFlag) {
    constexpr std::array<Choice<bool>, 2> kRuleSets = {{{"standard", false}, {"extended", true}}};
    Result<bool> extended = Choose("--" + std::string(flag), value, kRuleSets);
    if (!extended) return extended.error();
    run.extended = *extended;
  } else if (flag == kRuleFilesFlag) {
    // Appends where the other flags overwrite, which is what lets --rule-files repeat.
    run.rule_files.push_back(value);
  } else if (flag == kTimestampsFlag) {
    Result<classify::Timestamps> timestamps =
        Choose("--" + std::string(flag), value, classify::kTimestampsNames);
    if (!timestamps) return timestamps.error();
    run.timestamps = *timestamps;
  } else if (flag == kUnmatchedFlag) {
    // Being given is enough; the value is only the filler ParseCommand puts in.
    run.unmatched_only = true;
  }
  return std::nullopt;
}

// Works in two steps: the loop sorts the tokens into files and flag values, and the values are
// judged only after it. So `check --rule-set bogus --help` still shows the help, whereas an
// unknown flag before --help is an error at once.
Parsed ParseCommand(const CommandInfo& command, const std::vector<std::string>& args, int width) {
  // No command has short flags, so every letter is declared unknown; such a token finds no option
  // below and is reported as an unknown short flag.
  cli::Tokenizer tokens(args, [](std::string_view) { return cli::ShortLetter::Unknown; });
  Invocation run{.command = command.kind};
  std::set<std::string> given;
  std::vector<std::pair<std::string, std::string>> values;  // flag, value, in order
  for (;;) {
    cli::Token token = tokens.Next();
    if (token.kind == cli::Token::Kind::End) break;
    if (token.kind == cli::Token::Kind::Failure) return Fail(token.text);
    // "-" alone is standard input.
    if (token.kind == cli::Token::Kind::Argument ||
        (token.kind == cli::Token::Kind::Short && token.text.empty())) {
      run.files.push_back(token.kind == cli::Token::Kind::Argument ? token.text : "-");
      continue;
    }
    const auto option =
        std::find_if(command.options.begin(), command.options.end(), [&](const cli::OptionSpec& o) {
          // The kind is compared as well, so that a short token whose text equals a long name does
          // not pass for it.
          return token.kind == cli::Token::Kind::Long && o.long_name == token.text;
        });
    if (option == command.options.end()) {
      return Fail(fmt::format("unknown {} flag '{}'",
                              token.kind == cli::Token::Kind::Long ? "long" : "short",
                              token.AsWritten()));
    }
    // The insert has to run first, as its result tells whether the flag was there before;
    // --rule-files alone is let through a second time.
    if (!given.insert(option->long_name).second && option->long_name != kRuleFilesFlag) {
      return Fail(fmt::format("flag '{}' cannot be repeated", option->long_name));
    }
    if (option->long_name == kHelpFlag) return {.out = CommandHelp(command, width)};
    if (option->kind == cli::ValueKind::Bool) {
      values.emplace_back(option->long_name, "true");
      continue;
    }
    // Peek leaves the token in place, so that a flag or the end of the line where a value belongs
    // is reported rather than consumed.
    if (tokens.Peek().kind != cli::Token::Kind::Argument) {
      return Fail(fmt::format("expected argument for flag '{}'", token.AsWritten()));
    }
    values.emplace_back(option->long_name, tokens.Next().text);
  }
  // Applied in the order given, which keeps the rule files in order; the first bad value ends the
  // parsing.
  for (const auto& [flag, value] : values) {
    if (Status error = Apply(flag, value, run)) return Fail(error->message());
  }
  // Checked last, so that help and errors in flags come before it. For test, an empty list passes
  // and stays empty; no "-" is put in for standard input.
  if (command.arguments_required && run.files.empty()) {
    return Fail(fmt::format("{} needs at least one <{}>", command.name, command.argument));
  }
  return {.run = std::move(run)};
}

}  // namespace

// Built on the first call and kept until the program ends, so references and pointers into it can
// be held.
const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = MakeCommands();
  return commands;
}

// Optional arguments get brackets: for test this gives "test [<flags>] [<log>...]".
std::string CommandUsage(const CommandInfo& command) {
  const std::string arguments = command.arguments_required
                                    ? fmt::format("<{}>...", command.argument)
                                    : fmt::format("[<{}>...]", command.argument);
  return fmt::format("{} [<flags>] {}", command.name, arguments);
}

// The first argument is compared as it stands, before a Tokenizer sees it. So a command's flags
// cannot come before the command, and an "@file" in first place is an unknown command.
Parsed ParseCommandLine(const std::vector<std::string>& args, int width) {
  if (args.empty()) return Fail("a command is wanted: check or test");
  const std::string& first = args[0];
  if (first == "--" + std::string(kHelpFlag)) return {.out = OverviewHelp(width)};
  if (first == "--" + std::string(kManPageFlag)) return {.out = ManPage()};
  if (first == "help") {
    // The count includes the word help itself: 1 is help alone, 2 is help with a command.
    if (args.size() == 1) return {.out = OverviewHelp(width)};
    if (args.size() > 2) return Fail("help takes one command at most");
    const CommandInfo* command = FindCommand(args[1]);
    if (command == nullptr) return Fail(fmt::format("help: unknown command {}", Quote(args[1])));
    return {.out = CommandHelp(*command, width)};
  }
  const CommandInfo* command = FindCommand(first);
  if (command == nullptr) {
    return Fail(fmt::format("unknown command {}; the commands are check and test", Quote(first)));
  }
  // Passes on a copy without the command's name; it lives until ParseCommand returns, longer than
  // the Tokenizer that reads it.
  return ParseCommand(*command, std::vector<std::string>(args.begin() + 1, args.end()), width);
}

}  // namespace vigilon::ruletool
