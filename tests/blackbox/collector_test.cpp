// Following the authentication log and counting its events, seen through scrapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Without its line feed, which each test adds itself; with it the line is 91 bytes long.
const std::string kAccepted =
    "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2";

// Each test gets its own exporter process; the log has to be written through StartWith() or,
// later, through AppendFile() and WriteFile() on the exporter.
class Collector : public ::testing::Test {
 protected:
  // The log is filled before the process starts, so its content counts as lines present at start.
  // The ASSERT only returns from this helper: a test goes on after a failed start, and its own
  // waits then fail.
  void StartWith(const std::string& log_content, const std::vector<std::string>& args = {}) {
    exporter.WriteStandardConfig();
    exporter.WriteFile(exporter.AuthLogPath(), log_content);
    exporter.Start(args);
    ASSERT_TRUE(exporter.WaitUntilServing());
  }
  void TearDown() override {
    exporter.Signal(SIGTERM);
    exporter.Wait();
  }
  Exporter exporter;
};

TEST_F(Collector, LinesPresentAtStartAreCounted) {
  StartWith(kAccepted + "\n" + kAccepted + "\n" + kAccepted + "\n");
  // The line feed after the value makes the match exact: "3" alone would also be found in 30.
  EXPECT_TRUE(exporter.WaitForMetric(
      "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 3\n"));
  const std::string body = exporter.Get("/metrics").body;
  EXPECT_THAT(body,
              HasSubstr("# HELP vigilon_ssh_login_success_total Total number of successful "
                        "SSH login attempts\n# TYPE vigilon_ssh_login_success_total counter\n"));
  EXPECT_THAT(body, Not(HasSubstr("vigilon_su_fail_total"))) << "empty families stay out";
}

TEST_F(Collector, EveryKindReachesItsFamily) {
  const std::string h = "Mar  3 10:15:01 web1 ";
  // The inputs include the awkward forms: an empty user name, which leaves two spaces after
  // "user", and a sudo line ending in CR LF, which must still count as a success.
  StartWith(
      h + "sshd[1]: Failed password for invalid user admin from 203.0.113.9 port 1 ssh2\n" + h +
      "sshd[1]: Invalid user  from 203.0.113.9 port 22\n" + h +
      "sshd[1]: User bob from 203.0.113.9 not allowed because not listed\n" + h +
      "sshd[1]: Connection closed by authenticating user root 1.1.1.1 port 1 [preauth]\n" + h +
      "sshd[1]: Connection closed by authenticating user root 2.2.2.2 port 1 [preauth]\n" + h +
      "sudo:    alice : TTY=pts/0 ; PWD=/h ; USER=root ; COMMAND=/usr/bin/id\r\n" + h +
      "sudo:    alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/h ; USER=root ; "
      "COMMAND=/usr/bin/id\n" +
      h +
      "sudo:      eve : user NOT in sudoers ; TTY=pts/1 ; PWD=/h ; USER=root ; "
      "COMMAND=/bin/bash\n" +
      h + "su[731]: (to root) alice on pts/0\n" + h + "su: FAILED SU (to root) mallory on pts/0\n");
  // The failed su is the last line written, so its count is the sign that the lines before it have
  // been read and that a single scrape can check the rest.
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_su_fail_total{username=\"mallory\"} 1"));
  const std::string body = exporter.Get("/metrics").body;
  // Each value counts log lines, not numbers inside them: "3 incorrect password attempts" adds 1.
  // The two closed connections come from different addresses but share one series with the value
  // 2, because that family is labelled by user name only.
  for (const char* line : {
           "vigilon_ssh_login_fail_total{ip_address=\"203.0.113.9\",username=\"admin\"} 1\n",
           "vigilon_ssh_invalid_user_total{ip_address=\"203.0.113.9\",username=\"\"} 1\n",
           "vigilon_ssh_not_allowed_user_total{ip_address=\"203.0.113.9\",username=\"bob\"} 1\n",
           "vigilon_connections_closed_total{username=\"root\"} 2\n",
           "vigilon_sudo_success_total{username=\"alice\"} 1\n",
           "vigilon_sudo_incorrect_password_total{username=\"alice\"} 1\n",
           "vigilon_sudo_not_in_sudoers_total{username=\"eve\"} 1\n",
           "vigilon_su_success_total{username=\"alice\"} 1\n",
       }) {
    EXPECT_THAT(body, HasSubstr(line));
  }
}

TEST_F(Collector, AppendedLinesAreCounted) {
  StartWith("");
  exporter.AppendFile(exporter.AuthLogPath(), kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("username=\"alice\"} 1\n"));
  // Counters go on from the earlier value: 1 plus these two lines gives the 3 awaited below.
  exporter.AppendFile(exporter.AuthLogPath(), kAccepted + "\n" + kAccepted + "\n");
  EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} 3\n"));
}

// The text cut into pieces of `size` bytes, the last one shorter.
std::vector<std::string> Cut(const std::string& text, size_t size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

// A writer's pieces end anywhere in a line: rsyslog writes its file in blocks of 4 KiB
// under a burst. A line is counted once its line feed has come, whatever the pieces.
TEST_F(Collector, ALineWrittenInPiecesIsCountedOnceWhole) {
  const std::string line = kAccepted + "\n";
  std::string burst;
  // 200 lines of 91 bytes make 18200 bytes, which Cut() splits into four blocks of 4096 and one of
  // 1816. The first block holds 45 whole lines (4095 bytes) and a single byte of the next, so the
  // boundary falls inside a line.
  for (int i = 0; i < 200; ++i) burst += line;
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    int lines;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"in two pieces", Cut(line, 40), 1, 20ms},
      {"in blocks of 4 KiB", Cut(burst, 4096), 200, 5ms},
  };
  StartWith("");
  // Both cases feed the same exporter, so the expected value accumulates: 1 after the first case,
  // 201 after the second.
  int counted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& piece : c.pieces) {
      exporter.AppendFile(exporter.AuthLogPath(), piece);
      // The pause gives the exporter time to read an unfinished piece before the next one comes;
      // without it the pieces could be read together as a whole line.
      std::this_thread::sleep_for(c.pause);
    }
    counted += c.lines;
    EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} " + std::to_string(counted) + "\n"));
  }
}

TEST_F(Collector, TruncationIsNoticedAndFollowed) {
  StartWith(kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("username=\"alice\"} 1\n"));
  std::filesystem::resize_file(exporter.AuthLogPath(), 0);
  // The notice has to come before the append. The appended line is as long as the old content, so
  // written too early it would bring the file back to its former size and could hide the
  // truncation.
  ASSERT_TRUE(exporter.WaitForStderr("Successfully reopened truncated " + exporter.AuthLogPath()));
  EXPECT_THAT(exporter.Stderr(),
              HasSubstr("Re-opening truncated file " + exporter.AuthLogPath() + " ..."));
  exporter.AppendFile(exporter.AuthLogPath(), kAccepted + "\n");
  // Truncating the log does not reset the counter: one line before it and one after give 2.
  EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} 2\n"));
}

TEST_F(Collector, DeletedLogIsAwaitedAndReadFromItsFirstLine) {
  StartWith(kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("username=\"alice\"} 1\n"));
  std::remove(exporter.AuthLogPath().c_str());
  // The deletion must be noticed before a new file takes the name, or the test would exercise a
  // replacement instead of a wait.
  ASSERT_TRUE(exporter.WaitForStderr("Waiting for " + exporter.AuthLogPath() + " to appear..."));
  exporter.WriteFile(exporter.AuthLogPath(), kAccepted + "\n" + kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForStderr("Successfully reopened " + exporter.AuthLogPath()));
  // One line from the deleted file plus both lines of the new one; a source that began at the end
  // of the new file would stay at 1.
  EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} 3\n"));
  // Notices carry the local date and time: "YYYY/MM/DD HH:MM:SS ".
  const std::string err = exporter.Stderr();
  const auto at = err.find("Re-opening moved/deleted file ");
  ASSERT_NE(at, std::string::npos);
  // The prefix is 20 characters long, so its first character stands at at - 20. The slash after
  // the four-digit year is then at at - 16 and the closing space at at - 1. This check also keeps
  // both indexes inside the string.
  ASSERT_GE(at, 20u);
  EXPECT_EQ(err[at - 1], ' ');
  EXPECT_EQ(err[at - 16], '/');
}

// Whatever else takes the log's name (a FIFO without a writer, a device, a link to one)
// is never opened to block the source: it is waited out with one notice until a regular
// file comes, and the stop completes and saves the state.
TEST(CollectorNotARegularFile, IsWaitedOutAndTheStopCompletes) {
  // Each maker creates its object under a staging name. The makers return void because the ASSERT
  // macros need that. For links the expected kind is that of the target, not "a symbolic link".
  const struct {
    const char* what;
    std::string kind;  // as the notice names it
    std::function<void(const std::string& staged)> make;
  } cases[] = {
      {"a FIFO", "a FIFO",
       [](const std::string& staged) { ASSERT_EQ(mkfifo(staged.c_str(), 0600), 0); }},
      {"a symbolic link to a FIFO", "a FIFO",
       [](const std::string& staged) {
         ASSERT_EQ(mkfifo((staged + ".fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((staged + ".fifo").c_str(), staged.c_str()), 0);
       }},
      {"a symbolic link to a character device", "a character device",
       [](const std::string& staged) { ASSERT_EQ(symlink("/dev/zero", staged.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new exporter for each case: the case ends by stopping it, and the check for a single
    // notice needs a standard error of its own.
    Exporter exporter;
    const std::string log = exporter.AuthLogPath();
    const std::string state = exporter.dir() + "/state";
    exporter.WriteStandardConfig("state_path: " + state + "\n");
    exporter.WriteFile(log, kAccepted + "\n");
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
    // A SIGTERM that arrived before the handler was installed would kill the process, and Wait()
    // would give 143 (128 + 15) instead of 0.
    ASSERT_TRUE(exporter.WaitUntilCatchingSignals());
    ASSERT_TRUE(exporter.WaitForMetric("username=\"alice\"} 1\n"));

    const std::string staged = exporter.dir() + "/staged";
    c.make(staged);
    // The rename replaces the log in one step, so the name is at no moment missing and the
    // exporter meets the new object directly.
    ASSERT_EQ(std::rename(staged.c_str(), log.c_str()), 0);
    const std::string notice = "Waiting for a regular file at " + log + ": it is " + c.kind;
    ASSERT_TRUE(exporter.WaitForStderr(notice));
    // The regular file is staged as well: opening the log path for writing while it is a FIFO
    // without a reader would block the test itself.
    exporter.WriteFile(staged, kAccepted + "\n");
    ASSERT_EQ(std::rename(staged.c_str(), log.c_str()), 0);
    EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} 2\n"));

    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(state));
    const std::string err = exporter.Stderr();
    // The first and the last occurrence are the same position only if the notice was written once.
    EXPECT_EQ(err.find(notice), err.rfind(notice)) << "one notice";
  }
}

TEST_F(Collector, LogPathComesFromTheFixedFileWhateverConfigSays) {
  // The other file repeats the exporter's port and diagnostic log path, because with --config
  // those are taken from here and the harness goes on using its own values to reach the process.
  exporter.WriteFile(exporter.dir() + "/other.yaml",
                     "vigilon_path: /nonexistent\nport: " + std::to_string(exporter.port()) +
                         "\nlog:\n  log_path: " + exporter.DiagnosticLogPath() + "\n");
  StartWith(kAccepted + "\n", {"--config", exporter.dir() + "/other.yaml"});
  EXPECT_TRUE(exporter.WaitForMetric("username=\"alice\"} 1\n"));
  // Each key that its file's reader leaves alone is named, with the file it belongs in,
  // on standard error and in the log.
  const std::string other = exporter.dir() + "/other.yaml";
  const std::string fixed = "/etc/kyt-exporter/vigilon-exporter.yaml";
  for (const std::string& warning :
       {"Ignored key vigilon_path in " + other + " (line 1): it is read from " + fixed + " only",
        "Ignored key port in " + fixed + " (line 2): it is read from the file that --config " +
            "names, " + other,
        "Ignored key log in " + fixed + " (line 3): it is read from the file that --config " +
            "names, " + other}) {
    SCOPED_TRACE(warning);
    EXPECT_TRUE(exporter.WaitForStderr(warning));
    EXPECT_TRUE(exporter.WaitForLog(warning));
  }
}

TEST_F(Collector, HostileUserNamesStillGiveAParseableScrape) {
  const std::string h = "Mar  3 10:15:01 web1 sshd[1]: Invalid user ";
  // The names hold a quote and a backslash, a tab, two bytes that are not UTF-8, 5000 characters
  // and a carriage return.
  StartWith(h + "a\"b\\c from 1.1.1.1 port 22\n" + h + "tab\there from 1.1.1.1 port 22\n" + h +
            "bad\xff\xfe from 1.1.1.1 port 22\n" + h + std::string(5000, 'x') +
            " from 1.1.1.1 port 22\n" + h + "cr\rin from 1.1.1.1 port 22\n");
  // Each of the two invalid bytes becomes one U+FFFD, which is EF BF BD in UTF-8, so the
  // replacement appears twice.
  ASSERT_TRUE(exporter.WaitForMetric("username=\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"} 1"));
  const std::string body = exporter.Get("/metrics").body;
  // In the exposition the name a"b\c has its quote and its backslash each preceded by a backslash.
  EXPECT_THAT(body, HasSubstr("username=\"a\\\"b\\\\c\"} 1"));
  const std::string path = exporter.dir() + "/scrape.txt";
  exporter.WriteFile(path, body);
  if (system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  // The status of a pipeline is that of its last command, here grep: 0 means the word "error" was
  // found, so the check below wants anything but 0. Other remarks by promtool do not fail the
  // test.
  const std::string command = "promtool check metrics < " + path + " 2>&1 | grep -qi 'error'";
  EXPECT_NE(system(command.c_str()), 0) << "promtool reported a parse error";
}

}  // namespace
}  // namespace vigilon::blackbox
