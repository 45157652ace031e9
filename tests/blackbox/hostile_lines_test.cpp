// Lines a local user crafts to make matching slow (a message's beginning, then one
// fragment over and over, megabytes long), in the log file and in the journal, under the
// extended set and an operator's rule with two greedy groups: the lines around them are
// counted, scrapes are answered, and SIGHUP and SIGTERM are answered while such lines
// are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "source/journal/journal_fixture.h"

namespace vigilon::blackbox {
namespace {

using source::testing::AppendToJournal;
using source::testing::JournalEntry;
using ::testing::HasSubstr;

constexpr int kAuth = 4;
constexpr std::size_t kHostileBytes = 8 * 1024 * 1024;
constexpr const char* kHeader = "Mar  3 10:15:01 web1 sshd[812]: ";

constexpr const char* kOperatorRule = R"(rules:
  - name: sshPort
    pattern: 'for (?P<user>.*) from (?P<address>.*) port (?P<port>\d+)'
    family: vigilon_ssh_port_total
    help: SSH lines with a port
    labels:
      username: user
)";

std::string Repeated(std::string message, const std::string& fragment) {
  while (message.size() < kHostileBytes) message += fragment;
  return message;
}

// Each would cost minutes if a search went back over the line for every place a run of
// it may end.
const std::vector<std::string>& HostileMessages() {
  static const std::vector<std::string> messages = {
      Repeated("for ", "x from y port z "),
      Repeated("for x port 1 ", "from y "),
      Repeated("alice : PWD=/ ; USER=root ; COMMAND=/bin/true", " : PWD=x ; USER=y"),
      Repeated("Disconnecting invalid user ", "x y port 1 "),
  };
  return messages;
}

std::string Failed(const std::string& user) {
  return "Failed password for " + user + " from 10.0.0.5 port 52144 ssh2";
}

std::string FailedMetric(const std::string& user, int count) {
  return "vigilon_ssh_login_fail_total{ip_address=\"10.0.0.5\",username=\"" + user + "\"} " +
         std::to_string(count) + "\n";
}

enum class Source { kFile, kJournal };

class HostileLines : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    if (kUnderSanitizer) GTEST_SKIP() << kSanitizerSkip;
  }
  // Starts the exporter on a source that holds these messages, in this order.
  void StartWith(const std::vector<std::string>& messages) {
    const std::string rules = exporter_.dir() + "/operator.yml";
    exporter_.WriteFile(rules, kOperatorRule);
    const std::string keys = "vigilon_rule_set: extended\nvigilon_rule_files: [" + rules + "]\n";
    if (GetParam() == Source::kFile) {
      exporter_.WriteStandardConfig(keys);
      Append(messages);
    } else {
      journal_ = exporter_.dir() + "/journal";
      std::filesystem::create_directory(journal_);
      Append(messages);
      exporter_.WriteFixedConfig(
          "port: " + std::to_string(exporter_.port()) +
          "\nlog:\n  level: debug\n  log_path: " + exporter_.DiagnosticLogPath() +
          "\nvigilon_source: journal\nvigilon_journal_dir: " + journal_ + "\n" + keys);
    }
    exporter_.Start();
    ASSERT_TRUE(exporter_.WaitUntilServing());
  }

  void Append(const std::vector<std::string>& messages) {
    if (GetParam() == Source::kFile) {
      std::string lines;
      for (const std::string& message : messages) lines += kHeader + message + "\n";
      exporter_.AppendFile(exporter_.AuthLogPath(), lines);
      return;
    }
    std::vector<JournalEntry> entries;
    for (const std::string& message : messages) entries.push_back({message, kAuth, "sshd"});
    AppendToJournal(journal_ + "/system.journal", entries);
  }

  Exporter exporter_;
  std::string journal_;
};

TEST_P(HostileLines, TheLinesAroundThemAreCountedAndScrapesAnswered) {
  std::vector<std::string> messages = {Failed("alice")};
  for (const std::string& hostile : HostileMessages()) messages.push_back(hostile);
  messages.push_back(Failed("bob"));
  ASSERT_NO_FATAL_FAILURE(StartWith(messages));
  ASSERT_TRUE(exporter_.WaitForMetric(FailedMetric("bob", 1), 30s));
  const HttpResponse scrape = exporter_.Get("/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr(FailedMetric("alice", 1)));
  EXPECT_LT(scrape.body.size(), 1024u * 1024u) << "no hostile line as a label value";
  // And once more after start-up, followed.
  Append({HostileMessages()[0], Failed("bob")});
  EXPECT_TRUE(exporter_.WaitForMetric(FailedMetric("bob", 2), 30s));
  exporter_.Signal(SIGTERM);
  EXPECT_EQ(exporter_.Wait(), 0);
}

// SIGHUP reads the rules again, and SIGTERM ends the process, while such lines are read.
TEST_P(HostileLines, SignalsAreAnsweredWhileTheyAreRead) {
  ASSERT_NO_FATAL_FAILURE(StartWith({Failed("alice")}));
  ASSERT_TRUE(exporter_.WaitForMetric(FailedMetric("alice", 1)));
  ASSERT_TRUE(exporter_.WaitUntilCatchingSignals(10s, {SIGTERM, SIGINT, SIGHUP}));
  std::vector<std::string> messages;
  for (int i = 0; i < 4; ++i) {
    for (const std::string& hostile : HostileMessages()) messages.push_back(hostile);
  }
  Append(messages);
  EXPECT_EQ(exporter_.Get("/metrics").status, 200);
  exporter_.Signal(SIGHUP);
  EXPECT_TRUE(exporter_.WaitForLog("Reloaded the rules: ", 5s));
  Append(messages);
  exporter_.Signal(SIGTERM);
  EXPECT_EQ(exporter_.Wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, HostileLines, ::testing::Values(Source::kFile, Source::kJournal),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.param == Source::kFile ? "File" : "Journal";
                         });

}  // namespace
}  // namespace vigilon::blackbox
