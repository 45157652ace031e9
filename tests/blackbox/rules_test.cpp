// The rule keys of the fixed file: the rule set, operators' rule files, their refusal
// at start-up, and reading them again on SIGHUP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "common/quote.h"
#include "harness.h"
#include "rule_file_problems.h"
#include "source/journal/journal_fixture.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Header shared by the auth log lines below. It must stay defined ahead of them, since constants
// of one file are initialised in the order they are written. Its length also serves to cut the
// bare message out of kAccepted where a run needs another header or none.
const std::string kSshd = "Mar  3 10:15:01 web1 sshd[812]: ";
const std::string kAccepted = kSshd + "Accepted publickey for alice from 10.0.0.5 port 52144 ssh2";
const std::string kReset = kSshd + "Connection reset by 203.0.113.9 port 4022 [preauth]";
const std::string kTimeout = kSshd + "Timeout before authentication for 198.51.100.4 port 50022";

// A rule file: resets per address, and optionally timeouts in a family of their own.
std::string RuleFile(bool timeouts, const std::string& reset_help = "Connections reset") {
  // The help text goes in unquoted, so it has to be a plain YAML scalar. The raw string after it
  // begins with a line feed, which ends the help line.
  std::string text = R"(rules:
  - name: reset
    pattern: 'Connection reset by (?P<address>\S+) port \d+ \[preauth\]'
    family: vigilon_test_reset_total
    help: )" + reset_help +
                     R"(
    labels:
      ip_address: address
)";
  // The second rule is appended at the same two-space indent, as one more item of the same list.
  // Beside the ten built-in rules the file thus makes 12 rules with timeouts and 11 without, the
  // numbers the reload messages give.
  if (timeouts) {
    text += R"(  - name: timeout
    pattern: 'Timeout before authentication for (?P<address>\S+)'
    family: vigilon_test_timeout_total
    help: Timeouts
    labels:
      ip_address: address
)";
  }
  return text;
}

// Gives each test an Exporter of its own. A test writes its rule files first, because they are
// read at start-up, then calls StartWith, and after that changes files and log under the running
// process.
class Rules : public ::testing::Test {
 protected:
  // Creating a directory that exists is no error, so repeated calls do no harm. The exporter's
  // messages call the cfg directory /etc/kyt-exporter, so a.yml in here is rules/a.yml in the
  // config and /etc/kyt-exporter/rules/a.yml in an error.
  std::string RulesDir() {
    std::filesystem::create_directories(exporter.dir() + "/cfg/rules");
    return exporter.dir() + "/cfg/rules";
  }
  // Config and log are on disk before the process starts, so the first counts come from lines
  // already in the log. The fatal assertion needs a void function, and it leaves this helper, not
  // the test that called it.
  void StartWith(const std::string& keys, const std::string& log) {
    exporter.WriteStandardConfig(keys);
    exporter.WriteFile(exporter.AuthLogPath(), log);
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
  }
  // Sends SIGHUP and waits for the reload to be logged.
  bool Reload(const std::string& logged) {
    // The texts that one test waits for differ from reload to reload, so a line logged by an
    // earlier reload cannot pass for the new one.
    exporter.Signal(SIGHUP);
    return exporter.WaitForLog(logged);
  }
  // Runs after a failed assertion too, so a test that stops early still ends its process.
  void TearDown() override {
    exporter.Signal(SIGTERM);
    exporter.Wait();
  }
  Exporter exporter;
};

// Start-up ends with status 1 and one line that names what is wrong.
TEST_F(Rules, AProblemWithTheRuleKeysOrFilesEndsStartUp) {
  // The quotes round full are escaped twice: once for C++, and once because the exporter's log
  // line quotes its message and so shows them with backslashes.
  const struct {
    std::string keys;
    std::string file;  // written to rules/a.yml
    std::string message;
  } cases[] = {
      {"vigilon_rule_set: full\n", "",
       "Error loading config file: vigilon_rule_set: unknown value \\\"full\\\"; allowed values: "
       "standard, extended"},
      {"vigilon_rule_files: [rules/*.yml]\n", "",
       "Error loading the rules: /etc/kyt-exporter/rules/*.yml: no file matches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // A new exporter for each case, as the process ends with the refusal.
    Exporter instance;
    // The directory exists even when no file goes into it, so a glob fails for want of a match and
    // not for want of its directory.
    std::filesystem::create_directories(instance.dir() + "/cfg/rules");
    if (!c.file.empty()) instance.WriteFile(instance.dir() + "/cfg/rules/a.yml", c.file);
    instance.WriteStandardConfig(c.keys);
    instance.Start();
    EXPECT_EQ(instance.Wait(), 1);
    EXPECT_THAT(instance.Stderr(), HasSubstr(c.message));
    EXPECT_THAT(instance.Stdout(), Not(HasSubstr("Listening")));
  }
}

// Every kind of problem a rule file can have, in the loader's words (the rule tester's
// check gives the same lines: ruletool_test.cpp).
TEST_F(Rules, EachProblemOfARuleFileEndsStartUpWithTheLoadersLine) {
  for (const RuleFileProblem& problem : RuleFileProblems()) {
    SCOPED_TRACE(problem.kind);
    Exporter instance;
    std::filesystem::create_directories(instance.dir() + "/cfg/rules");
    // Where the table gives no text, a.yml is not created and the entry alone has to bring the
    // problem out.
    if (!problem.text.empty())
      instance.WriteFile(instance.dir() + "/cfg/rules/a.yml", problem.text);
    instance.WriteStandardConfig("vigilon_rule_files: [" + problem.entry + "]\n");
    instance.Start();
    EXPECT_EQ(instance.Wait(), 1);
    // The log line quotes the message.
    EXPECT_THAT(instance.Stderr(),
                HasSubstr(Quote("Error loading the rules: " +
                                MessageFor(problem, "/etc/kyt-exporter/" + problem.entry))));
    EXPECT_THAT(instance.Stdout(), Not(HasSubstr("Listening")));
  }
}

TEST_F(Rules, OperatorRulesCountInTheirOwnFamilies) {
  exporter.WriteFile(RulesDir() + "/a.yml", RuleFile(true));
  StartWith("vigilon_rule_files: [rules/*.yml]\n",
            kAccepted + "\n" + kReset + "\n" + kReset + "\n" + kTimeout + "\n");
  // The timeout is the last line of the log, so once it is counted the lines before it are too,
  // and a single scrape can be checked for everything.
  ASSERT_TRUE(
      exporter.WaitForMetric("vigilon_test_timeout_total{ip_address=\"198.51.100.4\"} 1\n"));
  const std::string body = exporter.Get("/metrics").body;
  // Help, type and sample are matched as one text, which also shows that no other series stands
  // ahead of this one in the family.
  EXPECT_THAT(body, HasSubstr("# HELP vigilon_test_reset_total Connections reset\n"
                              "# TYPE vigilon_test_reset_total counter\n"
                              "vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 2\n"));
  EXPECT_THAT(body, HasSubstr("vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\","
                              "username=\"alice\"} 1\n"));
}

// Families whose name and labels stay keep their counts; a family no rule counts in any
// more goes; a broken file leaves the rules in use as they are.
TEST_F(Rules, SighupReadsTheRuleFilesAgain) {
  const std::string file = RulesDir() + "/a.yml";
  exporter.WriteFile(file, RuleFile(true));
  // Here the key holds a single name, not a list. The self metrics are needed below, to see that a
  // line was read although no rule counts it.
  StartWith("vigilon_rule_files: rules/a.yml\nself_metrics: true\n",
            kReset + "\n" + kTimeout + "\n");
  ASSERT_TRUE(
      exporter.WaitForMetric("vigilon_test_timeout_total{ip_address=\"198.51.100.4\"} 1\n"));
  // Until the exporter has set its handlers, SIGHUP has its default action and would end the
  // process.
  ASSERT_TRUE(exporter.WaitUntilCatchingSignals(10s, {SIGTERM, SIGINT, SIGHUP}));

  exporter.WriteFile(file, RuleFile(false, "Connections reset before authentication"));
  ASSERT_TRUE(Reload("Reloaded the rules: 11 rules in 11 families"));
  exporter.AppendFile(exporter.AuthLogPath(), kReset + "\n" + kTimeout + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 2\n"));
  // Only the total of lines read shows that the uncounted timeout line has been handled; without
  // this wait the checks for its absence could pass too early.
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_read_total 4\n"));
  std::string body = exporter.Get("/metrics").body;
  EXPECT_THAT(body, HasSubstr("# HELP vigilon_test_reset_total Connections reset before "
                              "authentication\n"));
  EXPECT_THAT(body, Not(HasSubstr("vigilon_test_timeout_total")));
  EXPECT_THAT(body, Not(HasSubstr("rule=\"timeout\"")));
  EXPECT_THAT(body, HasSubstr("vigilon_exporter_rule_matches_total{rule=\"reset\"} 2\n"));

  exporter.WriteFile(file, "rules:\n  - name: Broken\n");
  const std::string failed =
      "Reloading the rules failed, the rules in use stay: "
      "/etc/kyt-exporter/rules/a.yml:2: rule Broken: a pattern is wanted";
  ASSERT_TRUE(Reload(failed));
  EXPECT_TRUE(exporter.WaitForStderr(failed));
  // The count going from 2 to 3 shows that the old reset rule still works after the refused file.
  exporter.AppendFile(exporter.AuthLogPath(), kReset + "\n");
  EXPECT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 3\n"));

  exporter.WriteFile(file, RuleFile(true));
  ASSERT_TRUE(Reload("Reloaded the rules: 12 rules in 12 families"));
  // The log now holds three timeout lines, but the family starts anew: the first count went with
  // the dropped family, the second line was read while no rule wanted it, and the third gives 1.
  exporter.AppendFile(exporter.AuthLogPath(), kTimeout + "\n");
  EXPECT_TRUE(
      exporter.WaitForMetric("vigilon_test_timeout_total{ip_address=\"198.51.100.4\"} 1\n"));
  EXPECT_THAT(exporter.Get("/metrics").body,
              HasSubstr("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 3\n"));
}

// With the ten built-in rules alone there is nothing to reload: SIGHUP says so, on
// standard error and in the log, and the exporter goes on.
TEST_F(Rules, WithOnlyTheBuiltInRulesSighupSaysThereIsNothingToReload) {
  StartWith("", kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitUntilCatchingSignals(10s, {SIGTERM, SIGINT, SIGHUP}));
  const std::string said =
      "SIGHUP: nothing to reload, neither vigilon_rule_set nor vigilon_rule_files asks for more "
      "than the ten built-in rules";
  ASSERT_TRUE(Reload(said));
  EXPECT_TRUE(exporter.WaitForStderr(said));
  exporter.AppendFile(exporter.AuthLogPath(), kAccepted + "\n");
  EXPECT_TRUE(exporter.WaitForMetric(
      "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 2\n"));
}

// SIGHUP reads the rule keys of the fixed file again: rule files named there since the
// start count from the next line. A change of where the lines come from waits for a
// restart, and says so; a fixed file that no longer reads leaves the rules as they are.
TEST_F(Rules, SighupReadsTheRuleKeysOfTheFixedFileAgain) {
  // The file is there from the start, but no key names it yet, so the first reset line is not
  // counted.
  exporter.WriteFile(RulesDir() + "/a.yml", RuleFile(false));
  StartWith("", kReset + "\n");
  ASSERT_TRUE(exporter.WaitUntilCatchingSignals(10s, {SIGTERM, SIGINT, SIGHUP}));

  // Two changes in one reload: the rule files take effect at once, the timestamps key is the one
  // that has to wait for a restart.
  exporter.WriteStandardConfig("vigilon_rule_files: [rules/*.yml]\nvigilon_timestamps: any\n");
  ASSERT_TRUE(Reload("Reloaded the rules: 11 rules in 11 families"));
  EXPECT_TRUE(exporter.WaitForStderr(
      "SIGHUP: where the lines come from changed in /etc/kyt-exporter/vigilon-exporter.yaml, "
      "which takes effect at a restart"));
  // The count is 1 and not 2, because the reset line read before the reload is not gone through
  // again.
  exporter.AppendFile(exporter.AuthLogPath(), kReset + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 1\n"));

  // One bad entry refuses the whole list, although the glob beside it is good.
  exporter.WriteStandardConfig("vigilon_rule_files: [rules/*.yml, '']\n");
  const std::string failed =
      "Reloading the rules failed, the rules in use stay: vigilon_rule_files: an empty name";
  ASSERT_TRUE(Reload(failed));
  EXPECT_TRUE(exporter.WaitForStderr(failed));
  exporter.AppendFile(exporter.AuthLogPath(), kReset + "\n");
  EXPECT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 2\n"));
}

// A family whose label names change starts again from zero, and the reload says so.
TEST_F(Rules, SighupSaysWhichFamiliesLostTheirCounts) {
  const std::string file = RulesDir() + "/a.yml";
  exporter.WriteFile(file, RuleFile(true));
  StartWith("vigilon_rule_files: rules/a.yml\n", kReset + "\n" + kTimeout + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 1\n"));
  ASSERT_TRUE(exporter.WaitUntilCatchingSignals(10s, {SIGTERM, SIGINT, SIGHUP}));

  std::string relabelled = RuleFile(false);
  // 19 is the length of "ip_address: address" (10 + 2 + 7). The label becomes address, while the
  // captured group and the family stay as they were.
  relabelled.replace(relabelled.find("ip_address: address"), 19, "address: address");
  exporter.WriteFile(file, relabelled);
  // The signal is sent directly, as one reload has to give three messages, where Reload waits for
  // one.
  exporter.Signal(SIGHUP);
  for (const std::string& said :
       {std::string("Reloaded the rules: family vigilon_test_reset_total has other label names "
                    "now, its counts start again from zero"),
        std::string("Reloaded the rules: no rule counts in family vigilon_test_timeout_total any "
                    "more, it is dropped"),
        std::string("Reloaded the rules: 11 rules in 11 families")}) {
    SCOPED_TRACE(said);
    EXPECT_TRUE(exporter.WaitForLog(said));
    EXPECT_TRUE(exporter.WaitForStderr(said));
  }
}

// Counts of operator families are kept across a restart with state_path set.
TEST_F(Rules, OperatorFamiliesAreRestoredAfterARestart) {
  exporter.WriteFile(RulesDir() + "/a.yml", RuleFile(true));
  // The state lies in the exporter's own directory, and the same Exporter object is started twice,
  // so the second run finds the config, log and state of the first.
  const std::string keys =
      "vigilon_rule_files: rules/a.yml\nstate_path: " + exporter.dir() + "/state\n";
  StartWith(keys, kReset + "\n" + kReset + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 2\n"));
  // A SIGTERM that came before the handlers were set would kill the process, and its status would
  // not be 0.
  ASSERT_TRUE(exporter.WaitUntilCatchingSignals());
  exporter.Signal(SIGTERM);
  ASSERT_EQ(exporter.Wait(), 0);

  exporter.AppendFile(exporter.AuthLogPath(), kReset + "\n");
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  // 3 is the two resets of the first run plus the one added while no exporter ran. Restoring 2 and
  // reading the whole log again would give 5.
  EXPECT_TRUE(exporter.WaitForMetric("vigilon_test_reset_total{ip_address=\"203.0.113.9\"} 3\n"));
}

// Real messages of Debian 13 (tests/daemons/corpus) that only the extended set counts,
// with their program, and the series each gives.
const struct {
  std::string program;
  std::string message;
  // A whole sample line with its value; the part before the brace is the family name, which the
  // standard runs look for.
  std::string series;
} kExtendedForms[] = {
    {"sudo", "   alice : PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id",
     "vigilon_sudo_success_total{username=\"alice\"} 1\n"},
    {"sudo",
     "   alice : 1 incorrect password attempt ; TTY=pts/1 ; PWD=/ ; USER=root ; "
     "COMMAND=/usr/bin/id",
     "vigilon_sudo_incorrect_password_total{username=\"alice\"} 1\n"},
    {"sshd-session",
     "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
     "rhost=127.0.0.1  user=alice",
     "vigilon_pam_auth_failure_total{ip_address=\"127.0.0.1\",service=\"sshd\",username=\"alice\"} "
     "1\n"},
    {"sshd-session", "Connection closed by invalid user oracle 127.0.0.1 port 35424 [preauth]",
     "vigilon_ssh_preauth_disconnect_total{ip_address=\"127.0.0.1\",reason=\"closed\",username="
     "\"oracle\"} 1\n"},
    {"sshd",
     "drop connection #0 from [127.0.0.1]:47346 on [127.0.0.1]:2252 penalty: failed authentication",
     "vigilon_ssh_dropped_connection_total{ip_address=\"127.0.0.1\",reason=\"penalty_failed_"
     "authentication\"} 1\n"},
};

// The same messages count the same from Debian's auth.log (RFC 3339 stamps) and from the
// journal; without the key, none of them counts.
TEST(ExtendedSet, CountsTheFormsTheTenLeaveOutFromTheFileAndTheJournal) {
  for (const bool journal : {false, true}) {
    for (const std::string rule_set : {"extended", "standard"}) {
      SCOPED_TRACE(std::string(journal ? "journal, " : "file, ") + rule_set);
      Exporter exporter;
      // The standard run leaves the key out, so it covers the default as well.
      const std::string keys = rule_set == "extended" ? "vigilon_rule_set: extended\n" : "";
      std::string log;
      std::vector<source::testing::JournalEntry> entries;
      for (const auto& form : kExtendedForms) {
        log += "2026-12-31T19:13:48.747643+00:00 vigilon-debian13 " + form.program +
               "[287]: " + form.message + "\n";
        entries.push_back({form.message, 10, form.program});
      }
      // The accepted login comes last and counts under both rule sets. It is the mark the wait
      // below relies on: once it shows, the forms before it have been handled.
      log += "2026-12-31T19:13:48.747643+00:00 vigilon-debian13 sshd[287]: " +
             kAccepted.substr(kSshd.size()) + "\n";
      entries.push_back({kAccepted.substr(kSshd.size()), 4, "sshd"});
      if (journal) {
        const std::string directory = exporter.dir() + "/journal";
        std::filesystem::create_directory(directory);
        source::testing::AppendToJournal(directory + "/system.journal", entries);
        // The journal run writes its whole config itself, port and diagnostic log included, as it
        // has no auth log to name.
        exporter.WriteFixedConfig("port: " + std::to_string(exporter.port()) +
                                  "\nlog:\n  log_path: " + exporter.DiagnosticLogPath() +
                                  "\nvigilon_source: journal\nvigilon_journal_dir: " + directory +
                                  "\n" + keys);
      } else {
        exporter.WriteStandardConfig("vigilon_timestamps: rfc3339\n" + keys);
        exporter.WriteFile(exporter.AuthLogPath(), log);
      }
      exporter.Start();
      ASSERT_TRUE(exporter.WaitUntilServing());
      ASSERT_TRUE(
          exporter.WaitForMetric("vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\""));
      const std::string body = exporter.Get("/metrics").body;
      for (const auto& form : kExtendedForms) {
        if (rule_set == "extended") {
          EXPECT_THAT(body, HasSubstr(form.series));
        } else {
          // The bare family name must be absent, so not even a help line may be served for it.
          EXPECT_THAT(body, Not(HasSubstr(form.series.substr(0, form.series.find('{')))));
        }
      }
      exporter.Signal(SIGTERM);
      EXPECT_EQ(exporter.Wait(), 0);
    }
  }
}

}  // namespace
}  // namespace vigilon::blackbox
