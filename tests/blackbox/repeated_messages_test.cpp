// rsyslog with $RepeatedMsgReduction on (Ubuntu's default) folds a run of one program's
// same message into the first one and a "message repeated N times: [ ... ]" line: the
// exporter counts the folded line as its N events, with the labels of the message it
// folds, in files of either time-stamp form.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace vigilon::blackbox {
namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";  // where Debian's package puts it

// An rsyslogd of the test's own: it reads a socket in `dir` rather than /dev/log and
// writes the auth facilities to a traditional and an RFC 3339 file, folding repeats.
class Rsyslog {
 public:
  Rsyslog(const std::string& dir, const std::string& traditional, const std::string& rfc3339)
      : socket_(dir + "/log") {
    const std::string config = dir + "/rsyslog.conf";
    WriteConfig(config, dir, traditional, rfc3339);
    std::vector<std::string> args = {kRsyslogd, "-n", "-f", config, "-i", dir + "/rsyslog.pid"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kRsyslogd, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Rsyslog() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const {
    return pid_ > 0 && Eventually([this] { return access(socket_.c_str(), F_OK) == 0; }, 10s);
  }

  // Sends a message as `tag[pid]` would, through logger(1), as a daemon sends it.
  int Send(const std::string& tag, const std::string& pid, const std::string& message) const {
    std::vector<std::string> args = {"-u", socket_, "-p", "authpriv.info", "-t", tag};
    if (!pid.empty()) args.push_back("--id=" + pid);
    args.push_back(message);
    return RunProgram("/usr/bin/logger", args).status;
  }

 private:
  static void WriteConfig(const std::string& path, const std::string& dir,
                          const std::string& traditional, const std::string& rfc3339) {
    std::ofstream(path)
        << ("module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
            "input(type=\"imuxsock\" Socket=\"" +
            dir +
            "/log\")\n"
            "$RepeatedMsgReduction on\n"
            "$WorkDirectory " +
            dir +
            "\n"
            "auth,authpriv.* " +
            traditional +
            ";RSYSLOG_TraditionalFileFormat\n"
            "auth,authpriv.* " +
            rfc3339 + ";RSYSLOG_FileFormat\n");
  }

  std::string socket_;
  pid_t pid_ = -1;
};

TEST(RepeatedMessages, AFoldedLineCountsAsEveryEventItStandsFor) {
  if (access(kRsyslogd, X_OK) != 0) {
    GTEST_SKIP() << "rsyslogd is not installed (Debian's rsyslog package)";
  }
  Exporter traditional, rfc3339;
  traditional.WriteStandardConfig("vigilon_rule_set: extended\n");
  rfc3339.WriteStandardConfig("vigilon_rule_set: extended\nvigilon_timestamps: rfc3339\n");
  Rsyslog rsyslog(traditional.dir(), traditional.AuthLogPath(), rfc3339.AuthLogPath());
  ASSERT_TRUE(rsyslog.started());

  // Runs of one message from one process, as an attack writes them; each run is folded
  // into its first line and one "message repeated" line.
  const struct {
    std::string tag, pid, message;
    int times;
  } runs[] = {
      {"sshd", "4242", "Failed password for root from 203.0.113.9 port 41234 ssh2", 5},
      {"sshd", "4242", "Invalid user admin from 203.0.113.9 port 41236", 3},
      {"sudo", "",
       "   alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/home/alice ; "
       "USER=root ; COMMAND=/usr/bin/id",
       4},
      {"sshd", "4243",
       "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 "
       "tty=ssh ruser= rhost=203.0.113.9  user=root",
       6},
  };
  for (const auto& run : runs) {
    for (int i = 0; i < run.times; ++i) ASSERT_EQ(rsyslog.Send(run.tag, run.pid, run.message), 0);
  }
  // A different message ends the last run, so that its fold is written.
  ASSERT_EQ(rsyslog.Send("su", "77", "(to root) carol on pts/0"), 0);
  ASSERT_TRUE(Eventually(
      [&] { return ReadFile(traditional.AuthLogPath()).find("carol") != std::string::npos; }, 10s));
  const std::string log = ReadFile(traditional.AuthLogPath());
  ASSERT_NE(log.find("sshd[4242]: message repeated 4 times: [ Failed password for root"),
            std::string::npos)
      << log;

  for (Exporter* exporter : {&traditional, &rfc3339}) {
    exporter->Start();
    ASSERT_TRUE(exporter->WaitForMetric("vigilon_su_success_total{username=\"carol\"} 1\n"));
    const std::string body = exporter->Get("/metrics").body;
    for (const std::string series :
         {"vigilon_ssh_login_fail_total{ip_address=\"203.0.113.9\",username=\"root\"} 5\n",
          "vigilon_ssh_invalid_user_total{ip_address=\"203.0.113.9\",username=\"admin\"} 3\n",
          "vigilon_sudo_incorrect_password_total{username=\"alice\"} 4\n",
          "vigilon_pam_auth_failure_total{ip_address=\"203.0.113.9\",service=\"sshd\","
          "username=\"root\"} 6\n"}) {
      EXPECT_NE(body.find(series), std::string::npos) << series << body;
    }
    exporter->Signal(SIGTERM);
    EXPECT_EQ(exporter->Wait(), 0);
  }
}

}  // namespace
}  // namespace vigilon::blackbox
