// The exporter's own metrics on /metrics, switched on by the self_metrics key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A line that adds to the login counts. It has no newline at its end, so the tests add one when
// they write it to the log.
const std::string kAccepted =
    "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2";
// A line that is read but matches no event, which lets the tests tell lines read from lines
// matched.
const std::string kUnmatched = "Mar  3 10:15:02 web1 sshd[812]: Server listening on :: port 22.";

// Value of every sample line without labels, and of build_info, by metric name.
std::map<std::string, double> SampleValues(const std::string& body) {
  std::map<std::string, double> values;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space; searching from the front could stop at a space inside a
    // label value.
    const auto space = line.rfind(' ');
    std::string name = line.substr(0, space);
    // The version label is dropped so that tests can look the metric up without knowing the
    // version. Other samples with labels stay in the map under their name and labels together.
    if (name.starts_with("vigilon_exporter_build_info{")) name = "vigilon_exporter_build_info";
    values[name] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return values;
}

class SelfMetrics : public ::testing::Test {
 protected:
  // The configuration and the log are both written before the start, since the exporter exits when
  // its log is missing. A failed assertion here returns from this helper only.
  void StartWith(const std::string& extra_config, const std::string& log_content) {
    exporter.WriteStandardConfig(extra_config);
    exporter.WriteFile(exporter.AuthLogPath(), log_content);
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
  }
  // Runs after a failed assertion too, so a test that stops early does not leave its exporter
  // running.
  void TearDown() override {
    exporter.Signal(SIGTERM);
    exporter.Wait();
  }
  Exporter exporter;
};

TEST_F(SelfMetrics, FamiliesAppearWithSaneValuesAndParse) {
  StartWith("self_metrics: true\n", kAccepted + "\n" + kUnmatched + "\n" + kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_read_total 3\n"));
  const std::string body = exporter.Get("/metrics").body;
  const auto values = SampleValues(body);

  EXPECT_EQ(values.at("vigilon_exporter_source_up"), 1);
  EXPECT_EQ(values.at("vigilon_exporter_lines_matched_total"), 2);
  EXPECT_EQ(values.at("vigilon_exporter_lines_skipped_total"), 0);
  EXPECT_EQ(values.at("vigilon_exporter_source_reopens_total"), 0);
  EXPECT_EQ(values.at("vigilon_exporter_build_info"), 1);
  EXPECT_THAT(body,
              ::testing::ContainsRegex("vigilon_exporter_build_info\\{version=\"[^\"]+\"\\} 1\n"));
  EXPECT_THAT(body, HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
  EXPECT_THAT(body, HasSubstr("# TYPE vigilon_exporter_source_up gauge\n"));
  EXPECT_THAT(body, Not(HasSubstr("vigilon_exporter_basic_auth"))) << "only with basic auth";

  EXPECT_GE(values.at("process_cpu_seconds_total"), 0);
  EXPECT_GT(values.at("process_resident_memory_bytes"), 1e5);
  EXPECT_LT(values.at("process_resident_memory_bytes"), 4e9);
  EXPECT_GE(values.at("process_open_fds"), 4);  // three standard streams and the listener
  EXPECT_LT(values.at("process_open_fds"), 1000);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_GT(values.at("process_start_time_seconds"), now - 120);
  EXPECT_LE(values.at("process_start_time_seconds"), now + 1);

  // The counts of the event families are untouched by the extra families.
  EXPECT_THAT(
      body,
      HasSubstr("vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 2\n"));

  const std::string path = exporter.dir() + "/scrape.txt";
  exporter.WriteFile(path, body);
  if (system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  const std::string command = "timeout 30 promtool check metrics < " + path + " >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << "promtool found fault with:\n" << body;
}

// Lines no rule counted, per authentication program: every program of the list has its
// series from the start (so that a first unmatched line shows as an increase), PAM's
// lines in other programs count as "pam", other programs' lines and counted lines not
// at all.
TEST_F(SelfMetrics, UnmatchedLinesAreCountedPerAuthenticationProgram) {
  const std::string lines[] = {
      kAccepted,  // counted
      kUnmatched,
      "Mar  3 10:15:02 web1 sshd[812]: Received signal 15; terminating.",
      "Mar  3 10:15:03 web1 sshd-session[900]: pam_unix(sshd:session): session closed for "
      "user alice",
      "Mar  3 10:15:04 web1 sudo: pam_unix(sudo:session): session opened for user root(uid=0) "
      "by alice(uid=1000)",
      "Mar  3 10:15:05 web1 CRON[77]: pam_unix(cron:session): session opened for user root",
      "Mar  3 10:15:05 web1 CRON[77]: (root) CMD (true)",  // another program, not PAM's
      "Mar  3 10:15:06 web1 polkitd[55]: Registered Authentication Agent for unix-process:1",
      "Mar  3 10:15:06 web1 pam_fake: pam_ nothing",  // neither
  };
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  StartWith("self_metrics: true\n", log);
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_read_total 9\n"));
  const std::string body = exporter.Get("/metrics").body;
  const std::string family = "vigilon_exporter_unmatched_lines_total";
  EXPECT_THAT(body, HasSubstr("# TYPE " + family + " counter\n"));
  for (const auto& [program, count] :
       std::map<std::string, int>{{"doas", 0}, {"login", 0}, {"pam", 1}, {"pkexec", 0},
                                  {"polkitd", 1}, {"run0", 0}, {"sshd", 2}, {"sshd-session", 1},
                                  {"su", 0}, {"sudo", 1}, {"unix_chkpwd", 0}}) {
    EXPECT_THAT(body, HasSubstr(family + "{program=\"" + program + "\"} " +
                                std::to_string(count) + "\n"));
  }
}

TEST_F(SelfMetrics, SourceGoesDownWhileTheLogIsMissing) {
  StartWith("self_metrics: true\n", kAccepted + "\n");
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_source_up 1\n"));
  std::remove(exporter.AuthLogPath().c_str());
  // The drop to 0 must be seen before the file is created again; otherwise the wait for 1 could be
  // met by the old value.
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_source_up 0\n"));
  exporter.WriteFile(exporter.AuthLogPath(), kAccepted + "\n");
  EXPECT_TRUE(exporter.WaitForMetric("vigilon_exporter_source_up 1\n"));
  // One line from the removed file and one from its replacement: the counter carries on, and the
  // new file is read from its beginning.
  EXPECT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_read_total 2\n"));
}

TEST_F(SelfMetrics, AbsentUnlessSwitchedOn) {
  for (const std::string config : {"", "self_metrics: false\n"}) {
    SCOPED_TRACE(config);
    // Each configuration gets an exporter of its own, which the loop has to stop itself because
    // TearDown handles only the fixture's.
    Exporter instance;
    instance.WriteStandardConfig(config);
    instance.WriteFile(instance.AuthLogPath(), kAccepted + "\n");
    instance.Start();
    ASSERT_TRUE(instance.WaitUntilServing());
    // Once alice is counted, the scrape is known to hold event families, so the absence checks
    // below do not pass on an empty page.
    ASSERT_TRUE(instance.WaitForMetric("username=\"alice\"} 1\n"));
    const std::string body = instance.Get("/metrics").body;
    EXPECT_THAT(body, Not(HasSubstr("vigilon_exporter_")));
    EXPECT_THAT(body, Not(HasSubstr("process_")));
    instance.Signal(SIGTERM);
    instance.Wait();
  }
}

}  // namespace
}  // namespace vigilon::blackbox
