// The systemd journal as the source: a directory of journal files (as a host's
// /var/log/journal mounted into a container), its auth and authpriv entries counted at
// start-up and as they are appended, other facilities left out.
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
constexpr int kAuthPriv = 10;
constexpr int kDaemon = 3;

JournalEntry Entry(std::string message, int facility, std::string identifier = "sshd") {
  return {std::move(message), facility, std::move(identifier)};
}

std::string Accepted(const std::string& user) {
  return "Accepted publickey for " + user + " from 10.0.0.5 port 52144 ssh2";
}

std::string AcceptedMetric(const std::string& user, int count) {
  return "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"" + user + "\"} " +
         std::to_string(count) + "\n";
}

// Without vigilon_path: the journal needs none.
std::string JournalConfig(const Exporter& exporter, const std::string& directory,
                          const std::string& extra = "") {
  return "port: " + std::to_string(exporter.port()) +
         "\nlog:\n  level: debug\n  log_path: " + exporter.DiagnosticLogPath() +
         "\nvigilon_source: journal\nvigilon_journal_dir: " + directory + "\n" + extra;
}

// A journal directory of the exporter's own, its system journal holding the entries.
std::string JournalWith(const Exporter& exporter, const std::vector<JournalEntry>& entries) {
  const std::string directory = exporter.dir() + "/journal";
  std::filesystem::create_directory(directory);
  AppendToJournal(directory + "/system.journal", entries);
  return directory;
}

// The journal's lines carry a header the source writes itself, so the file's header
// setting does not change what counts.
class JournalAsSource : public ::testing::TestWithParam<std::string> {};

TEST_P(JournalAsSource, CountsAuthEntriesAtStartAndAsTheyAreAppended) {
  Exporter exporter;
  const std::string directory = JournalWith(
      exporter,
      {Entry(Accepted("alice"), kAuth),
       Entry(Accepted("mallory"), kDaemon),
       Entry("alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/usr/bin/id", kAuthPriv, "sudo"),
       {std::nullopt, kAuth, "sshd"},  // no MESSAGE
       Entry(Accepted("alice"), kAuthPriv, "sshd-session")});
  exporter.WriteFixedConfig(JournalConfig(exporter, directory, GetParam()));
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  ASSERT_TRUE(exporter.WaitForMetric(AcceptedMetric("alice", 2)));
  EXPECT_THAT(exporter.Get("/metrics").body,
              HasSubstr("vigilon_sudo_success_total{username=\"alice\"} 1\n"));

  // Appended to the file the exporter follows, and written to a new file beside it.
  AppendToJournal(directory + "/system.journal",
                  {Entry(Accepted("mallory"), kDaemon), Entry(Accepted("bob"), kAuth)});
  ASSERT_TRUE(exporter.WaitForMetric(AcceptedMetric("bob", 1)));
  AppendToJournal(directory + "/user-1000.journal",
                  {Entry("FAILED SU (to root) bob on pts/1", kAuth, "su"),
                   Entry(Accepted("mallory"), kDaemon)});
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_su_fail_total{username=\"bob\"} 1\n"));
  AppendToJournal(directory + "/system.journal", {Entry(Accepted("bob"), kAuth)});
  ASSERT_TRUE(exporter.WaitForMetric(AcceptedMetric("bob", 2)));
  // Every entry of another facility came before the last one counted.
  EXPECT_THAT(exporter.Get("/metrics").body, ::testing::Not(HasSubstr("mallory")));
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(HeaderSettings, JournalAsSource,
                         ::testing::Values("", "vigilon_timestamps: rfc3339\n"));

// The directory replaced under its name (renamed away and made anew, or another journal
// mounted over it) is noticed as the file follower notices a new file under its path:
// the new files are read, no entry twice, and the source is down while there is none.
TEST(JournalAsSourceReplaced, TheNewDirectoryIsReadAndNothingTwice) {
  const struct {
    const char* what;
    bool mount_over;
  } cases[] = {{"renamed away and made anew", false}, {"another journal mounted over it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exporter exporter;
    const std::string directory = exporter.dir() + "/journal";
    std::filesystem::create_directory(directory);
    AppendToJournal(directory + "/system.journal", {Entry(Accepted("alice"), kAuth)});
    exporter.WriteFixedConfig(JournalConfig(exporter, directory, "self_metrics: true\n"));
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
    ASSERT_TRUE(exporter.WaitForMetric(AcceptedMetric("alice", 1)));

    if (c.mount_over) {
      // The same journal, grown since: what was counted stays counted once.
      const std::string other = exporter.dir() + "/other";
      std::filesystem::create_directory(other);
      std::filesystem::copy_file(directory + "/system.journal", other + "/system.journal");
      AppendToJournal(other + "/system.journal", {Entry(Accepted("bob"), kAuth)});
      ASSERT_EQ(exporter.RunInNamespace("mount --bind " + other + " " + directory), 0);
    } else {
      std::filesystem::rename(directory, directory + ".old");
      EXPECT_TRUE(exporter.WaitForMetric("vigilon_exporter_source_up 0\n"));
      std::filesystem::create_directory(directory);
      AppendToJournal(directory + "/system.journal", {Entry(Accepted("bob"), kAuth)});
    }
    EXPECT_TRUE(exporter.WaitForMetric(AcceptedMetric("bob", 1)));
    const std::string body = exporter.Get("/metrics").body;
    EXPECT_THAT(body, HasSubstr(AcceptedMetric("alice", 1)));
    EXPECT_THAT(body, HasSubstr("vigilon_exporter_source_up 1\n"));
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

// One systemd-journal-remote appending tens of thousands of entries a second while the
// exporter follows: after each burst, every entry of it is counted, once.
TEST(JournalAsSourceFastWriter, EveryEntryIsCountedOnce) {
  constexpr int kBursts = 20;
  constexpr int kEntries = 20000;
  constexpr int kBatch = 20;
  Exporter exporter;
  const std::string directory = exporter.dir() + "/journal";
  std::filesystem::create_directory(directory);
  exporter.WriteFixedConfig(JournalConfig(exporter, directory, "self_metrics: true\n"));
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  source::testing::JournalWriter writer(directory + "/system.journal");
  const std::vector<JournalEntry> batch(kBatch, Entry(Accepted("alice"), kAuth));
  for (int burst = 1; burst <= kBursts; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    for (int written = 0; written < kEntries; written += kBatch) writer.Write(batch);
    const std::string marker = "marker" + std::to_string(burst);
    writer.Write({Entry("FAILED SU (to root) " + marker + " on pts/0", kAuth, "su")});
    // The marker, the last entry written, is counted once every entry before it is.
    ASSERT_TRUE(
        exporter.WaitForMetric("vigilon_su_fail_total{username=\"" + marker + "\"} 1\n", 30s));
    const std::string body = exporter.Get("/metrics").body;
    ASSERT_THAT(body, HasSubstr(AcceptedMetric("alice", burst * kEntries)));
    ASSERT_THAT(body, HasSubstr("vigilon_exporter_lines_read_total " +
                                std::to_string(burst * (kEntries + 1)) + "\n"));
  }
  writer.Close();
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

// An entry far longer than any log line (the file source's limit is 16 MiB) never becomes
// a label value: it is skipped, counted as skipped, with a notice.
TEST(JournalAsSourceLimits, AnEntryLongerThanTheLineLimitIsSkipped) {
  Exporter exporter;
  const std::string directory = exporter.dir() + "/journal";
  std::filesystem::create_directory(directory);
  AppendToJournal(
      directory + "/system.journal",
      {Entry(Accepted("alice"), kAuth), Entry(Accepted(std::string(16 * 1024 * 1024, 'x')), kAuth),
       Entry(Accepted("bob"), kAuth)});
  exporter.WriteFixedConfig(JournalConfig(exporter, directory, "self_metrics: true\n"));
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  ASSERT_TRUE(exporter.WaitForMetric(AcceptedMetric("bob", 1), 30s));
  const std::string body = exporter.Get("/metrics").body;
  EXPECT_THAT(body, HasSubstr(AcceptedMetric("alice", 1)));
  EXPECT_EQ(body.find("xxxxxxxx"), std::string::npos) << "no 16 MiB label value";
  EXPECT_THAT(body, HasSubstr("vigilon_exporter_lines_skipped_total 1\n"));
  EXPECT_THAT(body, HasSubstr("vigilon_exporter_lines_read_total 2\n"));
  const std::string notice = "Skipping a journal entry longer than 16 MiB in " + directory;
  EXPECT_TRUE(exporter.WaitForStderr(notice));
  const std::string err = exporter.Stderr();
  EXPECT_EQ(err.find(notice), err.rfind(notice)) << "one notice";
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

TEST(JournalAsSourceStart, AJournalThatCannotBeOpenedEndsStartUpWithStatusOne) {
  Exporter exporter;
  const std::string not_a_directory = exporter.dir() + "/not-a-directory";
  exporter.WriteFile(not_a_directory, "journal files are not here\n");
  exporter.WriteFixedConfig(JournalConfig(exporter, not_a_directory));
  exporter.Start();
  ASSERT_EQ(exporter.Wait(), 1);
  // Logged wherever logging stands when the source thread fails: standard error, or the
  // log file once set-up has switched to it.
  const std::string logged = exporter.Stderr() + exporter.DiagnosticLog();
  EXPECT_THAT(logged, HasSubstr("Error opening the systemd journal: "));
  EXPECT_THAT(logged, HasSubstr(not_a_directory));
}

// The journal's entries name their program by SYSLOG_IDENTIFIER: the lines no rule matched
// are counted per authentication program as a file's are.
TEST(JournalUnmatched, LinesNoRuleMatchedAreCountedByTheirIdentifier) {
  Exporter exporter;
  const std::string directory = JournalWith(
      exporter,
      {Entry(Accepted("alice"), kAuth), Entry("Server listening on :: port 22.", kAuth),
       Entry("Received disconnect from 10.0.0.5 port 52144:11: bye", kAuth, "sshd-session"),
       Entry("pam_unix(sudo:session): session closed for user root", kAuthPriv, "sudo"),
       Entry("pam_unix(systemd-user:session): session opened for user alice", kAuthPriv,
             "(systemd)"),
       Entry("(root) CMD (true)", kAuthPriv, "CRON")});
  exporter.WriteFixedConfig(JournalConfig(exporter, directory, "self_metrics: true\n"));
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_read_total 6\n"));
  const std::string body = exporter.Get("/metrics").body;
  for (const auto& [program, count] : {std::pair{"pam", 1}, std::pair{"sshd", 1},
                                       std::pair{"sshd-session", 1}, std::pair{"sudo", 1}}) {
    EXPECT_THAT(body, HasSubstr("vigilon_exporter_unmatched_lines_total{program=\"" +
                                std::string(program) + "\"} " + std::to_string(count) + "\n"));
  }
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

}  // namespace
}  // namespace vigilon::blackbox
