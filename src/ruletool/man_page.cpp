/*
 * Builds the roff source of the manual page as one string, section by section in the order of
 * printing. SYNOPSIS and COMMANDS are generated from the table that Commands() returns, so a
 * change to a command's arguments or options shows up there by itself. The other sections are
 * fixed prose and have to be edited by hand when the output or exit status of a command changes.
 */
#include "ruletool/man_page.h"

#include <string_view>

#include "cli/man_page.h"
#include "ruletool/command_line.h"

namespace vigilon::ruletool {
namespace {

// Square brackets go around the argument when the command also runs without one: an optional LOG
// comes out as [LOG...], a required one as LOG... with no brackets.
std::string Synopsis(const CommandInfo& command) {
  const std::string argument = "\\fI" + cli::RoffText(command.argument) + "\\fR...";
  return "\\fB" + cli::RoffText(kProgramName) + " " + cli::RoffText(command.name) +
         "\\fR [\\fIflags\\fR] " + (command.arguments_required ? argument : "[" + argument + "]") +
         "\n";
}

}  // namespace

std::string ManPage() {
  const std::string name = cli::RoffText(kProgramName);
  // .nh turns hyphenation off and .ad l aligns text to the left only, so that flags and paths are
  // neither split nor spread out.
  std::string page = ".TH \"VIGILON_RULETOOL\" 1\n.nh\n.ad l\n";
  // Name, escaped dash and description stay on one line, the form from which whatis and apropos
  // build their index.
  page += ".SH NAME\n" + name +
          " \\- check the rule files of vigilon_exporter and test them on log lines\n";
  page += ".SH SYNOPSIS\n";
  // Without .br roff would fill the commands into one paragraph. The request has to begin a line,
  // which the line feed at the end of Synopsis ensures.
  for (const CommandInfo& command : Commands()) page += Synopsis(command) + ".br\n";
  page += "\\fB" + name + "\\fR \\fB\\-\\-help\\fR | \\fBhelp\\fR [\\fIcommand\\fR]\n";

  page += ".SH DESCRIPTION\n";
  page += cli::RoffParagraph(
      "vigilon_exporter counts the lines of an authentication log by rules: the ten built-in "
      "ones, the extended set (key vigilon_rule_set: extended) and the operator's rule files "
      "(key vigilon_rule_files). vigilon_ruletool reads rules with the exporter's own loader "
      "and classifies lines with its own matching, so that a rule file can be checked, and a "
      "rule tried on sample lines, before the exporter is given them. It reads no "
      "configuration of its own: the flags stand for the keys.");

  page += ".SH COMMANDS\n";
  for (const CommandInfo& command : Commands()) {
    page += ".SS " + cli::RoffText(CommandUsage(command)) + "\n";
    page += cli::RoffText(command.description) + "\n";
    for (const cli::OptionSpec& option : command.options) page += cli::RoffOption(option);
    // .TP takes the next line as the tag and the text after it as the indented body, so the
    // argument's name needs a line to itself.
    page += ".TP\n\\fI" + cli::RoffText(command.argument) + "\\fR\n" +
            cli::RoffText(command.argument_help) + "\n";
  }

  page += ".SH OUTPUT\n";
  page += cli::RoffParagraph(
      "check prints one line per file when every file is fine: the file, its rules and the "
      "families they count in. Each problem goes to standard error as the exporter logs it "
      "after \"Error loading the rules:\": FILE:LINE: and the problem, for example a pattern "
      "that RE2 refuses, a label taken from a group the pattern lacks, a family that another "
      "rule gives other labels, or a rule name used twice. Each file is checked on its own, "
      "with one line for each rule that has a problem, in the file's order (bad YAML, a tab in "
      "the indentation among it, is the one problem of its file); then all of them together, "
      "which finds the clashes between files.");
  page += cli::RoffParagraph(
      "test prints one line per line read, LOG:LINE: first (LOG is stdin for standard input), "
      "then one of");
  // These forms mirror the format strings in LineTester::Line and TooLong. The 16 MiB is plain
  // text here, whereas TooLong works it out from source::kMaxLineLength, so a new limit has to be
  // entered here as well.
  page += cli::RoffExample(
      "RULE (WHERE) FAMILY{LABEL=\"VALUE\",...}\n"
      "no rule matched: TEXT\n"
      "no syslog header (--timestamps KIND): TEXT\n"
      "skipped: longer than 16 MiB (the exporter skips it too)");
  page += cli::RoffParagraph(
      "WHERE is the rule's file and line (extended.yml for the extended set, \"built-in "
      "rules\" for the ten), and the series is written as /metrics would show it: labels "
      "in the order of their names, values quoted and escaped as the text format does, "
      "bytes that are not UTF-8 replaced by U+FFFD. A line without a header that "
      "--timestamps accepts is never counted, whatever its message. After the lines comes "
      "the summary, each of its lines beginning with a word to grep for:");
  // The square brackets mark a part that LineTester::Summary prints only when at least one line
  // was skipped.
  page += cli::RoffExample(
      "summary: LINES lines, MATCHED matched, UNMATCHED unmatched (NOHEADER without a syslog "
      "header)[, SKIPPED skipped as longer than 16 MiB]\n"
      "matched: COUNT RULE (WHERE) FAMILY");
  // The rules of the files are listed even at 0 because Summary passes over an unmatched rule only
  // when its index is below first_file_rule.
  page += cli::RoffParagraph(
      "There is one matched: line for each rule that matched a line, and for each rule of "
      "--rule-files, also when it matched none, in the order in which rules are tried. With "
      "--unmatched only the unmatched lines are printed, as they were read, and the summary "
      "and the lines skipped go to standard error. Lines are cut as the exporter cuts them: "
      "at line feeds, a last line without one too, and a line longer than 16 MiB is "
      "skipped, held in memory no further.");

  page += ".SH EXIT STATUS\n";
  // RunTest goes on to the next log after one fails, so status 1 can come with results for the
  // others.
  page += cli::RoffParagraph(
      "0 when the rule files are fine (check) or every log was read (test), whether or not "
      "its lines matched; 1 when a rule file has a problem, a log cannot be read, or the "
      "command line is wrong.");

  page += ".SH EXAMPLES\n";
  page += cli::RoffParagraph("Check the rule files the exporter is to read:");
  // The quotes keep the shell from expanding the pattern, so it reaches the tool as one argument.
  page += cli::RoffExample(
      "vigilon_ruletool check --rule-set extended '/etc/kyt-exporter/rules.d/*.yml'");
  page += cli::RoffParagraph("See what the extended set counts of a log, and what it leaves out:");
  // left.log receives nothing but the unmatched lines as they were read, since the summary goes to
  // standard error; that is why the next example can read it as a log.
  page += cli::RoffExample(
      "vigilon_ruletool test --rule-set extended /var/log/auth.log\n"
      "vigilon_ruletool test --rule-set extended --unmatched /var/log/auth.log > left.log");
  page += cli::RoffParagraph("Try a new rule file on those lines, or on the journal:");
  // The second command names no log, and RunTest then reads standard input.
  page += cli::RoffExample(
      "vigilon_ruletool test --rule-set extended --rule-files vpn.yml left.log\n"
      "journalctl -q -o short-iso SYSLOG_FACILITY=4 SYSLOG_FACILITY=10 |\n"
      "    vigilon_ruletool test --rule-files vpn.yml");

  page +=
      ".SH SEE ALSO\n\\fBvigilon_exporter\\fR(1), "
      "/usr/share/vigilon\\-exporter/rules/extended.yml\n";
  return page;
}

}  // namespace vigilon::ruletool
