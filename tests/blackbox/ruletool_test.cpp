// The rule tester, vigilon_ruletool, run as operators run it: its check of rule files
// gives the exporter's start-up lines, its test of log lines the series the exporter
// counts them in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "rule_file_problems.h"
#include "support/temp_dir.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the built tool with these arguments and with input as its standard input, and gives back
// its exit status and both outputs, which the tests compare separately.
ProgramRun RuleTool(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(VIGILON_RULETOOL, args, input);
}

// "extended.yml:N", where the rule of that name begins in the extended set's file.
std::string ExtendedOrigin(const std::string& rule) {
  // Origins are looked up in the rules file itself, so adding or moving rules there does not break
  // the expected texts.
  std::ifstream file(VIGILON_EXTENDED_RULES);
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // The whole line is compared, indent included, so a rule whose name merely begins with the one
    // asked for is not taken. Counting starts at 1, as in the tool's messages.
    if (line == "  - name: " + rule) return "extended.yml:" + std::to_string(number);
  }
  // A function that returns a value cannot use a fatal assertion, so the failure is recorded and
  // the caller goes on with an empty origin.
  ADD_FAILURE() << "no rule " << rule << " in " << VIGILON_EXTENDED_RULES;
  return "";
}

const std::string kVpnRules = R"(rules:
  - name: vpnLoginFailed
    pattern: 'login failed for (?P<user>\S+) from (?P<address>\S+)'
    family: vigilon_vpn_login_fail_total
    help: Failed VPN logins
    labels:
      username: user
      ip_address: address
  - name: vpnPasswordFailed
    pattern: 'bad password for (?P<user>\S+) from (?P<address>\S+)'
    family: vigilon_ssh_login_fail_total
    labels:
      username: user
      ip_address: address
  - name: vpnNeverMatches
    pattern: 'Accepted '
    family: vigilon_vpn_login_fail_total
    fixed_labels:
      username: ""
      ip_address: ""
)";

TEST(RuleTool, CheckGivesTheExportersLineForEachKindOfProblem) {
  for (const RuleFileProblem& problem : RuleFileProblems()) {
    SCOPED_TRACE(problem.kind);
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/rules");
    if (!problem.text.empty()) dir.Write("rules/a.yml", problem.text);
    // The tool gets the full path, and MessageFor puts that same path into the expected line,
    // where the exporter's test puts the one under /etc/kyt-exporter.
    const std::string entry = dir.path() + "/" + problem.entry;
    const ProgramRun run = RuleTool({"check", entry});
    EXPECT_EQ(run.status, 1);
    // Standard error is compared whole, so a second message for the same problem would fail the
    // test.
    EXPECT_EQ(run.err, MessageFor(problem, entry) + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// A file with several problems: one line for each rule with one, in the file's order,
// whether the format refuses the rule or the rule does not build beside those before it.
TEST(RuleTool, CheckListsEveryProblemOfAFile) {
  test_support::TempDir dir;
  const std::string file = dir.Write("many.yml", R"(rules:
  - name: noPattern
    family: vigilon_a_total
  - name: badPattern
    pattern: 'login (?P<user>\S+'
    family: vigilon_b_total
    help: B
  - name: good
    pattern: 'vpn failed for (?P<user>\S+)'
    family: vigilon_c_total
    help: C
    labels:
      username: user
  - name: otherLabels
    pattern: 'vpn refused (?P<address>\S+)'
    family: vigilon_c_total
    labels:
      ip_address: address
  - name: unknownKey
    pattern: x
    family: vigilon_d_total
    colour: red
)");
  const ProgramRun run = RuleTool({"check", file});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, file + ":2: rule noPattern: a pattern is wanted (pattern:)\n" + file +
                         ":5: rule badPattern: pattern: missing ): login (?P<user>\\S+\n" + file +
                         ":16: rule otherLabels: family vigilon_c_total has the labels username (" +
                         file + ":8); this rule gives it ip_address\n" + file +
                         ":22: unknown key \"colour\" in a rule; its keys are name, pattern, "
                         "family, help, labels, fixed_labels\n");
}

TEST(RuleTool, CheckSummarisesGoodFilesAndNamesEveryFileWithAProblem) {
  test_support::TempDir dir;
  const std::string vpn = dir.Write("vpn.yml", kVpnRules);
  const std::string empty = dir.Write("empty.yml", "");
  // Correct by itself, but its rule has the name of the first rule in vpn.yml. The clash is
  // reported against the file given later and points back to the earlier one.
  const std::string twin = dir.Write("twin.yml",
                                     "rules:\n  - name: vpnLoginFailed\n    pattern: x\n"
                                     "    family: vigilon_vpn_login_fail_total\n"
                                     "    help: Failed VPN logins\n");
  const std::string broken = dir.Write("broken.yml", "rules:\n  - name: Broken\n");
  // Fine with the ten alone; the extended set counts in that family with other labels.
  const std::string scanner =
      dir.Write("scanner.yml",
                "rules:\n  - name: portScan\n    pattern: 'scan from "
                "(?P<address>\\S+)'\n    family: vigilon_ssh_scanner_total\n"
                "    help: Scans\n    labels:\n      ip_address: address\n");
  // Three rules make two families, since the first and third share one. The families stand in the
  // order in which the file first uses them, not sorted by name.
  const std::string vpn_summary =
      vpn + ": 3 rules in 2 families: vigilon_vpn_login_fail_total, vigilon_ssh_login_fail_total\n";
  // Output and messages exclude each other here: one problem in one file is enough for status 1,
  // and then the good files beside it get no summary line either.
  const struct {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a line of standard error, or its whole text when it ends in "\n"
  } cases[] = {
      {"good files, one line each",
       {"check", vpn, empty},
       0,
       vpn_summary + empty + ": no rules\n",
       ""},
      {"a glob stands for its files in byte order",
       {"check", dir.path() + "/[ve]*.yml"},
       0,
       empty + ": no rules\n" + vpn_summary,
       ""},
      {"files fine alone clash together",
       {"check", vpn, twin},
       1,
       "",
       twin + ":2: rule vpnLoginFailed: a rule of this name is defined already (" + vpn + ":2)\n"},
      {"each file with a problem is named",
       {"check", broken, vpn, dir.path() + "/none*.yml"},
       1,
       "",
       broken + ":2: rule Broken: a pattern is wanted (pattern:)\n" + dir.path() +
           "/none*.yml: no file matches\n"},
      {"the standard set leaves a family free",
       {"check", scanner},
       0,
       scanner + ": 1 rule in 1 family: vigilon_ssh_scanner_total\n",
       ""},
      {"the extended set takes it",
       {"check", "--rule-set", "extended", scanner},
       1,
       "",
       scanner +
           ":4: rule portScan: family vigilon_ssh_scanner_total has the labels ip_address, "
           "reason (" +
           ExtendedOrigin("sshBannerExchangeFailed") + "); this rule gives it ip_address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RuleTool(c.args);
    EXPECT_EQ(run.status, c.status);
    // Both streams are compared whole, so the order of files and messages counts as well as their
    // text.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Real lines of Debian 12 and 13 (tests/daemons/corpus), each with what the tester says.
const struct {
  std::string line;
  std::string rule;  // "" for a built-in rule
  // Filled in where rule is empty, since a built-in rule has no line in the extended set's file to
  // point to.
  std::string builtin;
  // The series without a count, as the tool prints it for a single line; label names stand in
  // alphabetical order.
  std::string series;
} kExtendedLines[] = {
    {"2026-12-31T19:13:48.747643+00:00 vigilon-debian13 sshd-session[287]: Accepted password "
     "for alice from 127.0.0.1 port 52972 ssh2",
     "", "authAccepted",
     R"(vigilon_ssh_login_success_total{ip_address="127.0.0.1",username="alice"})"},
    {"Dec 31 19:15:52 vigilon-debian12 sshd[1143]: Failed keyboard-interactive/pam for alice from "
     "127.0.0.1 port 46980 ssh2",
     "sshFailedOtherMethod", "",
     R"(vigilon_ssh_login_fail_total{ip_address="127.0.0.1",username="alice"})"},
    {"2026-12-31T19:15:57.290978+00:00 vigilon-debian13 sshd-session[1250]: error: PAM: "
     "Authentication failure for illegal user oracle from 127.0.0.1",
     "sshPamAuthFailure", "",
     R"(vigilon_ssh_pam_auth_failure_total{ip_address="127.0.0.1",username="oracle"})"},
    {"2026-12-31T19:13:50.737289+00:00 vigilon-debian13 sshd-session[328]: pam_unix(sshd:auth): "
     "authentication failure; logname= uid=0 euid=0 tty=ssh ruser= rhost=127.0.0.1  user=alice",
     "pamAuthFailure", "",
     R"(vigilon_pam_auth_failure_total{ip_address="127.0.0.1",service="sshd",username="alice"})"},
    {"Dec 31 19:18:17 vigilon-debian12 sudo: pam_unix(sudo:auth): authentication failure; "
     "logname= uid=1000 euid=0 tty=/dev/pts/1 ruser=alice rhost=  user=alice",
     "pamAuthFailure", "",
     R"(vigilon_pam_auth_failure_total{ip_address="",service="sudo",username="alice"})"},
    {"Dec 31 19:14:04 vigilon-debian12 sshd[321]: PAM 2 more authentication failures; logname= "
     "uid=0 euid=0 tty=ssh ruser= rhost=127.0.0.1  user=alice",
     "pamMoreAuthFailures", "",
     R"(vigilon_pam_auth_failure_total{ip_address="127.0.0.1",service="",username="alice"})"},
    {"2026-12-31T19:14:22.087586+00:00 vigilon-debian13 sshd-session[438]: Connection closed by "
     "invalid user oracle 127.0.0.1 port 35424 [preauth]",
     "sshClosedBeforeAuthentication", "",
     R"(vigilon_ssh_preauth_disconnect_total{ip_address="127.0.0.1",reason="closed",username="oracle"})"},
    {"2026-12-31T19:14:30.655321+00:00 vigilon-debian13 sshd-session[471]: error: maximum "
     "authentication attempts exceeded for invalid user oracle from 127.0.0.1 port 50092 ssh2 "
     "[preauth]",
     "sshMaxAuthTriesExceeded", "",
     R"(vigilon_ssh_max_auth_tries_total{ip_address="127.0.0.1",username="oracle"})"},
    {"Dec 31 19:16:54 vigilon-debian12 sshd[1586]: banner exchange: Connection from 127.0.0.1 "
     "port 41408: invalid format",
     "sshBannerExchangeFailed", "",
     R"(vigilon_ssh_scanner_total{ip_address="127.0.0.1",reason="banner_exchange"})"},
    {"2026-12-31T19:19:03.750208+00:00 vigilon-debian13 sshd[2523]: drop connection #0 from "
     "[::1]:43188 on [::1]:2260 penalty: failed authentication",
     "sshPenaltyFailedAuthentication", "",
     R"(vigilon_ssh_dropped_connection_total{ip_address="::1",reason="penalty_failed_authentication"})"},
    {"2026-12-31T19:19:35.651209+00:00 vigilon-debian13 sudo:    alice : PWD=/home/alice ; "
     "USER=root ; COMMAND=/usr/bin/id",
     "sudoSuccessWithoutTerminal", "", R"(vigilon_sudo_success_total{username="alice"})"},
    {"Dec 31 19:18:19 vigilon-debian12 sudo:    alice : 1 incorrect password attempt ; TTY=pts/1 "
     "; PWD=/ ; USER=root ; COMMAND=/usr/bin/id",
     "sudoIncorrectPasswordOther", "",
     R"(vigilon_sudo_incorrect_password_total{username="alice"})"},
    {"Dec 31 19:19:01 vigilon-debian12 sudo:      bob : command not allowed ; PWD=/home/bob ; "
     "USER=root ; COMMAND=/bin/sh -c true",
     "sudoCommandNotAllowed", "",
     R"(vigilon_sudo_refused_total{reason="command_not_allowed",username="bob"})"},
    // A name chosen by an attacker: quoted and escaped as /metrics has it, an invalid byte
    // replaced.
    {"Mar  3 10:15:01 web1 sshd[812]: Invalid user a\"b\\c\xff from 203.0.113.9 port 41234", "",
     "invalidUser",
     "vigilon_ssh_invalid_user_total{ip_address=\"203.0.113.9\",username="
     "\"a\\\"b\\\\c\xEF\xBF\xBD\"}"},
};

// Every line of the table read from standard input: one line of output each, then the
// summary with the rules in the order they are tried.
TEST(RuleTool, TestShowsTheRuleItsOriginAndTheSeriesOfEachLine) {
  // Input and expected output grow together in one pass, so a line added to the table needs no
  // change here, only in the totals of the summary below.
  std::string input;
  std::string expected;
  int number = 0;
  for (const auto& line : kExtendedLines) {
    input += line.line + "\n";
    // The origin of a rule depends on where it is defined: the fixed words for a built-in one,
    // file and line for one of the extended set.
    const std::string where = line.rule.empty() ? "built-in rules" : ExtendedOrigin(line.rule);
    const std::string rule = line.rule.empty() ? line.builtin : line.rule;
    expected += "stdin:" + std::to_string(++number) + ": " + rule + " (" + where + ") " +
                line.series + "\n";
  }
  // The table mixes traditional and RFC 3339 stamps, which works because the tool takes both when
  // --timestamps is not given.
  const ProgramRun run = RuleTool({"test", "--rule-set", "extended"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Fatal on purpose of what follows: substr throws when the output is shorter than the expected
  // part, so the test has to stop here.
  ASSERT_THAT(run.out, StartsWith(expected));
  const std::string summary = run.out.substr(expected.size());
  // Order here is that of the rules and not of the input: invalidUser matched the fourteenth line,
  // yet it comes second, as the built-in rules are tried before the extended ones.
  EXPECT_THAT(summary, StartsWith("\nsummary: 14 lines, 14 matched, 0 unmatched (0 without a "
                                  "syslog header)\n"
                                  "matched: 1 authAccepted (built-in rules) "
                                  "vigilon_ssh_login_success_total\n"
                                  "matched: 1 invalidUser (built-in rules) "
                                  "vigilon_ssh_invalid_user_total\n"
                                  "matched: 1 sshFailedOtherMethod"));
  // Two lines of the table, the fourth from sshd and the fifth from sudo, fall to the same rule
  // and are added up.
  EXPECT_THAT(summary, HasSubstr("matched: 2 pamAuthFailure (" + ExtendedOrigin("pamAuthFailure") +
                                 ") vigilon_pam_auth_failure_total\n"));
  // Without the extended set the same lines are the ten's or none.
  const ProgramRun standard = RuleTool({"test"}, input);
  // Index 3 is the fourth line, hence stdin:4. Of the 14 lines only the accepted login and the
  // invalid user belong to built-in rules, which leaves 12 unmatched.
  EXPECT_THAT(standard.out,
              HasSubstr("stdin:4: no rule matched: " + kExtendedLines[3].line + "\n"));
  EXPECT_THAT(standard.out, HasSubstr("\nsummary: 14 lines, 2 matched, 12 unmatched (0 without a "
                                      "syslog header)\n"));
}

TEST(RuleTool, TestSaysWhyALineIsNotCounted) {
  const std::string rfc3339 =
      "2026-12-31T19:13:48.749397+00:00 vigilon-debian13 sshd-session[287]: "
      "pam_unix(sshd:session): "
      "session opened for user alice(uid=1000) by alice(uid=0)";
  const std::string traditional = "Mar  3 10:15:01 web1 sshd[812]: Server listening on :: port 22.";
  // The message is an ordinary failed login, but without stamp and host it is not tried against
  // the rules at all.
  const std::string no_header = "sshd[812]: Failed password for root from 203.0.113.9 port 1 ssh2";
  const std::string input = rfc3339 + "\n" + traditional + "\n" + no_header + "\n";
  // The same three lines under two settings. With any, only the third lacks a header; with
  // traditional the RFC 3339 line lacks one too, so that number goes from 1 to 2 and sshd-session
  // drops out of the tally by program, which covers lines with a header.
  const struct {
    std::string timestamps;
    std::string out;
  } cases[] = {
      {"any", "stdin:1: no rule matched: " + rfc3339 + "\nstdin:2: no rule matched: " +
                  traditional + "\nstdin:3: no syslog header (--timestamps any): " + no_header +
                  "\n\nsummary: 3 lines, 0 matched, 3 unmatched (1 without a syslog header)\n"
                  "unmatched: 1 sshd\nunmatched: 1 sshd-session\n"},
      {"traditional",
       "stdin:1: no syslog header (--timestamps traditional): " + rfc3339 +
           "\nstdin:2: no rule matched: " + traditional +
           "\nstdin:3: no syslog header (--timestamps traditional): " + no_header +
           "\n\nsummary: 3 lines, 0 matched, 3 unmatched (2 without a syslog header)\n"
           "unmatched: 1 sshd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamps);
    const ProgramRun run = RuleTool({"test", "--timestamps", c.timestamps}, input);
    // Unmatched lines are a result and not an error, so the status stays 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
  }
}

// journalctl prints a process name in parentheses where an entry has no syslog
// identifier, as the user manager's "(systemd)" has: such a line has a header, and its
// message counts as the journal source would count it.
TEST(RuleTool, TestReadsWhatJournalctlPrints) {
  // The header is read despite the parentheses, so the line counts as unmatched and not as one
  // without a header. The summary lists it under pam, not under the name in parentheses.
  const std::string session =
      "Jan 04 21:00:01 web1 (systemd)[1234]: pam_unix(systemd-user:session): session opened "
      "for user alice(uid=1000) by alice(uid=0)";
  // Here the name in parentheses is sshd, and the built-in rule takes the message just as it would
  // from a plain sshd header.
  const std::string accepted =
      "2027-01-04T21:00:02+00:00 web1 (sshd)[812]: Accepted publickey for alice from 10.0.0.5 "
      "port 52144 ssh2";
  // A line journalctl puts between boots; it has neither stamp nor program, and so makes up the
  // one line without a header.
  const std::string boot = "-- Boot 0123456789abcdef0123456789abcdef --";
  const ProgramRun run = RuleTool({"test"}, session + "\n" + accepted + "\n" + boot + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "stdin:1: no rule matched: " + session +
                         "\nstdin:2: authAccepted (built-in rules) "
                         "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username="
                         "\"alice\"}\nstdin:3: no syslog header (--timestamps any): " +
                         boot +
                         "\n\nsummary: 3 lines, 1 matched, 2 unmatched (1 without a syslog "
                         "header)\nunmatched: 1 pam\nmatched: 1 authAccepted (built-in rules) "
                         "vigilon_ssh_login_success_total\n");
}

// Logs are read in the order given, "-" for standard input, each numbered from 1; the
// summary counts them all.
TEST(RuleTool, TestReadsFilesAndStandardInputInOrder) {
  test_support::TempDir dir;
  const std::string accepted = kExtendedLines[0].line;
  const std::string a = dir.Write("a.log", accepted + "\nnot a log line\n");
  // The last line still counts in full, although the input ends without a line feed.
  const std::string b = dir.Write("b.log", accepted);  // no line feed at its end
  const std::string accepted_out =
      " authAccepted (built-in rules) " + kExtendedLines[0].series + "\n";
  // Standard input holds a single line feed, which is one empty line: it gets number 1 and is
  // reported as having no header. With two lines from the first log and one from the last that
  // makes 4, of which the two accepted logins match.
  const ProgramRun run = RuleTool({"test", a, "-", b}, "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, a + ":1:" + accepted_out + a +
                         ":2: no syslog header (--timestamps any): not a log line\n"
                         "stdin:1: no syslog header (--timestamps any): \n" +
                         b + ":1:" + accepted_out +
                         "\nsummary: 4 lines, 2 matched, 2 unmatched (2 without a syslog "
                         "header)\nmatched: 2 authAccepted (built-in rules) "
                         "vigilon_ssh_login_success_total\n");
}

// Rule files come after the rule set: a rule whose lines an earlier rule takes counts
// none, and the summary lists every rule of the files.
TEST(RuleTool, TestTriesTheRuleFilesAfterTheRuleSet) {
  test_support::TempDir dir;
  dir.Write("vpn.yml", kVpnRules);
  const std::string vpn = dir.path() + "/vpn.yml";
  // The second line also fits the pattern 'Accepted ' of vpnNeverMatches, but the built-in
  // authAccepted is tried first and takes it. A line goes to one rule only, so vpnNeverMatches
  // ends with 0.
  const std::string input =
      "Mar  3 10:15:01 web1 vpnd[7]: login failed for alice from 192.0.2.7\n" +
      kExtendedLines[0].line + "\n";
  const ProgramRun run = RuleTool({"test", "--rule-files", dir.path() + "/*.yml"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  // Rules from the files are listed even with a count of 0, while a built-in rule shows up only
  // when it matched. The origins 2, 9 and 15 are the lines of kVpnRules where the rules begin.
  EXPECT_EQ(run.out,
            "stdin:1: vpnLoginFailed (" + vpn +
                ":2) vigilon_vpn_login_fail_total{ip_address=\"192.0.2.7\",username=\"alice\"}\n"
                "stdin:2: authAccepted (built-in rules) " +
                kExtendedLines[0].series +
                "\n\nsummary: 2 lines, 2 matched, 0 unmatched (0 without a syslog header)\n"
                "matched: 1 authAccepted (built-in rules) vigilon_ssh_login_success_total\n"
                "matched: 1 vpnLoginFailed (" +
                vpn + ":2) vigilon_vpn_login_fail_total\nmatched: 0 vpnPasswordFailed (" + vpn +
                ":9) vigilon_ssh_login_fail_total\nmatched: 0 vpnNeverMatches (" + vpn +
                ":15) vigilon_vpn_login_fail_total\n");
}

// The lines no rule matched, as they were read, so that they can be tested again; the
// summary goes to standard error, with the unmatched lines of each authentication program.
TEST(RuleTool, UnmatchedPrintsOnlyTheLinesLeft) {
  const std::string left = "Mar  3 10:15:01 web1 sshd[812]: Server listening on :: port 22.";
  // The carriage return in the last line is there to show that lines are given back byte for byte.
  const std::string input = kExtendedLines[0].line + "\n" + left + "\nno header\r\n";
  const ProgramRun run = RuleTool({"test", "--unmatched"}, input);
  EXPECT_EQ(run.status, 0);
  // Without prefixes or numbers the output is itself a log, and can be fed to the tool again.
  EXPECT_EQ(run.out, left + "\nno header\r\n");
  // Here the summary begins without the empty line that sets it off from the results when both go
  // to standard output.
  EXPECT_EQ(run.err,
            "summary: 3 lines, 1 matched, 2 unmatched (1 without a syslog header)\n"
            "unmatched: 1 sshd\n"
            "matched: 1 authAccepted (built-in rules) vigilon_ssh_login_success_total\n");
}

// Lines are cut as the exporter cuts them: one longer than 16 MiB is skipped, said in its
// place (on standard error with --unmatched, whose output holds whole lines only), and the
// lines after it keep their numbers.
TEST(RuleTool, TestSkipsALineLongerThanTheExporterReads) {
  const std::string left = "Mar  3 10:15:01 web1 sshd[812]: Server listening on :: port 22.";
  // One byte above 16 MiB, 16777217 in all, is the shortest line that has to be skipped. The line
  // after it has no line feed and must still come out as number 3.
  const std::string input =
      left + "\n" + std::string(16 * 1024 * 1024 + 1, 'x') + "\n" + kExtendedLines[0].line;
  const std::string skipped = "stdin:2: skipped: longer than 16 MiB (the exporter skips it too)\n";
  // The skipped line is part of the 3 but neither matched nor unmatched, so the figures add up as
  // 1 + 1 + 1.
  const std::string summary =
      "summary: 3 lines, 1 matched, 1 unmatched (0 without a syslog header), 1 skipped as longer "
      "than 16 MiB\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"test"},
       "stdin:1: no rule matched: " + left + "\n" + skipped + "stdin:3: authAccepted",
       ""},
      {{"test", "--unmatched"}, left + "\n", skipped + summary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramRun run = RuleTool(c.args, input);
    EXPECT_EQ(run.status, 0);
    // A case without text for standard error is one where everything goes to standard output:
    // results first, then the summary after an empty line. In the other case the output has to be
    // exactly the line left over, with the notice and the summary on standard error.
    if (c.err.empty()) {
      EXPECT_THAT(run.out, StartsWith(c.out));
      EXPECT_THAT(run.out, HasSubstr("\n" + summary));
    } else {
      EXPECT_EQ(run.out, c.out);
      EXPECT_THAT(run.err, StartsWith(c.err));
    }
  }
}

// However long a line, memory stays within the bound: a 600 MiB line (a sparse file, read
// through) under a 1 GiB address-space limit is skipped, and the line after it counted.
TEST(RuleTool, TestHoldsNoMoreThanTheBoundOfALine) {
  // Sanitizers such as AddressSanitizer reserve far more address space than the limit set below
  // allows, so the program could not even start under them.
  if (kUnderSanitizer) GTEST_SKIP() << kSanitizerSkip;
  test_support::TempDir dir;
  const std::string log = dir.path() + "/zeros.log";
  {
    // The inner block closes the file before the tool runs; otherwise the end of the log could
    // still sit in the stream's buffer.
    std::ofstream file(log, std::ios::binary);
    // Seeking past the end and then writing leaves a hole that reads as zero bytes. The first line
    // is thus 600 MiB long while the file takes up hardly any disk space.
    file.seekp(600 * 1024 * 1024);
    file << "\n" << kExtendedLines[0].line << "\n";
  }
  // ulimit -v counts in KiB, so 1048576 is 1 GiB. The limit set in the shell carries over through
  // exec, which also makes the tool's exit status that of the run. The two arguments after the
  // script arrive as $0 and $1, so the paths need no quoting of their own.
  const ProgramRun run = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" test \"$1\"", VIGILON_RULETOOL, log});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith(log + ":1: skipped: longer than 16 MiB"));
  EXPECT_THAT(run.out, HasSubstr(log + ":2: authAccepted"));
  // Neither matched nor unmatched accounts for the other line: it is the skipped one.
  EXPECT_THAT(run.out, HasSubstr("summary: 2 lines, 1 matched, 0 unmatched"));
}

TEST(RuleTool, ExitStatusAndMessages) {
  test_support::TempDir dir;
  const std::string log = dir.Write("auth.log", kExtendedLines[0].line + "\n");
  // Valid YAML, but a rule without a pattern, so loading it for a test run has to fail with the
  // same line that check gives.
  const std::string broken = dir.Write("broken.yml", "rules:\n  - name: broken\n");
  // A path that is not created, to see how an unreadable log is reported.
  const std::string missing = dir.path() + "/missing.log";
  // Wrong usage and broken rule files end the run before a log is read. A log that cannot be
  // opened or read also gives status 1, but there the summary still appears, with the lines of the
  // other logs in it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--help"}, 0, "usage: vigilon_ruletool <command> [<flags>] [<args> ...]\n", ""},
      {{"help", "test"}, 0, "usage: vigilon_ruletool test [<flags>] [<log>...]\n", ""},
      {{"check", "--help"}, 0, "usage: vigilon_ruletool check [<flags>] <file>...\n", ""},
      {{"--help-man"}, 0, ".TH \"VIGILON_RULETOOL\" 1\n", ""},
      {{}, 1, "", "vigilon_ruletool: error: a command is wanted: check or test, try --help\n"},
      {{"help", "lint"}, 1, "", "vigilon_ruletool: error: help: unknown command \"lint\""},
      {{"lint", log},
       1,
       "",
       "vigilon_ruletool: error: unknown command \"lint\"; the commands are check and test, try "
       "--help\n"},
      {{"check"}, 1, "", "vigilon_ruletool: error: check needs at least one <file>, try --help\n"},
      {{"test", "--rule-set=full", log},
       1,
       "",
       "error: --rule-set: unknown value \"full\"; allowed values: standard, extended, try "
       "--help\n"},
      {{"test", "--timestamps", "iso", log},
       1,
       "",
       "allowed values: traditional, rfc3339, any, try --help\n"},
      {{"test", "--rule-set", "extended", "--rule-set", "standard", log},
       1,
       "",
       "error: flag 'rule-set' cannot be repeated, try --help\n"},
      {{"test", "--unknown", log}, 1, "", "error: unknown long flag '--unknown', try --help\n"},
      {{"test", log, "--rule-files"}, 1, "", "error: expected argument for flag '--rule-files'"},
      {{"test", "--rule-files", broken, log},
       1,
       "",
       broken + ":2: rule broken: a pattern is wanted (pattern:)\n"},
      // A log that cannot be read fails the run; the others are still read.
      {{"test", missing, log},
       1,
       log + ":1: authAccepted",
       "open " + missing + ": no such file or directory\n"},
      {{"test", dir.path(), log},
       1,
       "summary: 1 line, 1 matched,",
       "read " + dir.path() + ": is a directory\n"},
      // After "--" a flag's name is a log's.
      {{"test", "--", "--help"}, 1, "summary: 0 lines", "open --help: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramRun run = RuleTool(c.args);
    EXPECT_EQ(run.status, c.status);
    // A part left empty is found in every text, so such a column checks nothing; where it matters,
    // the case gives the words to look for.
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
}

// What the tester says each line counts in is what the exporter serves after counting the
// same log: every line the real daemons of Debian 11, 12 and 13 wrote to auth.log, but for
// those of a program name the file's header does not take ("sshd(pam_google_authenticator)"):
// the tester reads such a name as journalctl writes it, the exporter's file source not.
TEST(RuleTool, TestAgreesWithTheExporterOnTheDaemonsCorpus) {
  std::string log;
  int lines = 0;
  // Has to match the whole name, so one with parentheses or dots is left out, while sshd-session
  // passes with its hyphen.
  const std::regex header_program("[a-zA-Z0-9_-]+");
  for (const char* release : {"debian11", "debian12", "debian13"}) {
    std::ifstream corpus(std::string(VIGILON_CORPUS_DIR) + "/" + release + ".jsonl");
    // Without this check a corpus that cannot be opened would just add no lines.
    ASSERT_TRUE(corpus) << release;
    for (std::string row; std::getline(corpus, row);) {
      const nlohmann::json entry = nlohmann::json::parse(row);
      // An entry without an auth.log form has no string here, and there is nothing to feed to
      // either program.
      if (!entry["auth_log_rfc3339"].is_string()) continue;
      // The type is tested first because reading a value that is not a string as one throws; the
      // second half runs only when the first has found a string.
      if (!entry["program"].is_string() ||
          !std::regex_match(entry["program"].get<std::string>(), header_program)) {
        continue;
      }
      log += entry["auth_log_rfc3339"].get<std::string>() + "\n";
      // Counts exactly the lines put into the log, as the wait for the exporter's total below
      // depends on it.
      ++lines;
    }
  }
  Exporter exporter;
  // Rule set and timestamps have to be the same as in the tool's arguments below, or the two would
  // differ for reasons of their settings. The self metrics supply the total of lines read.
  exporter.WriteStandardConfig(
      "vigilon_rule_set: extended\nvigilon_timestamps: rfc3339\nself_metrics: true\n");
  exporter.WriteFile(exporter.AuthLogPath(), log);
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  // Waiting for the total of lines, not for a series, makes sure that the whole log is through,
  // including the lines at its end that no rule counts.
  ASSERT_TRUE(
      exporter.WaitForMetric("vigilon_exporter_lines_read_total " + std::to_string(lines) + "\n"));
  std::vector<std::string> served;
  std::istringstream scrape(exporter.Get("/metrics").body);
  for (std::string line; std::getline(scrape, line);) {
    // Leaves the sample lines of the rules' families: help and type lines begin with a hash sign,
    // and the exporter's own metrics have no counterpart in the tool's output.
    if (line.starts_with("vigilon_") && !line.starts_with("vigilon_exporter_")) {
      served.push_back(line);
    }
  }
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);

  const ProgramRun run =
      RuleTool({"test", "--rule-set", "extended", "--timestamps", "rfc3339", "-"}, log);
  ASSERT_EQ(run.status, 0) << run.err;
  // Takes the series from a result such as "stdin:1: authAccepted (built-in rules) vigilon_...". A
  // line reported as unmatched does not fit, as after its first word comes another word and not a
  // parenthesis, and summary lines do not begin with stdin.
  const std::regex matched(R"(^stdin:\d+: \w+ \([^)]*\) (.*)$)");
  std::map<std::string, int> counted;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    std::smatch found;
    // The tool names a series once for each line, so adding up equal ones gives the value a
    // counter reaches after the same log.
    if (std::regex_match(line, found, matched)) ++counted[found[1]];
  }
  std::vector<std::string> told;
  // Written as the exporter serves a sample: series, space, value. The map hands out its keys in
  // sorted order, so it is the served list that has to be sorted for the comparison.
  for (const auto& [series, count] : counted) told.push_back(series + " " + std::to_string(count));
  std::sort(served.begin(), served.end());
  // Two empty lists would be equal as well; this makes sure that the comparison has something to
  // compare.
  EXPECT_GT(told.size(), 30u);
  // Equality works both ways: a series that only one side knows fails the test, and so does a
  // count that differs by one.
  EXPECT_EQ(told, served);
}

}  // namespace
}  // namespace vigilon::blackbox
