// Log files whose headers begin with an RFC 3339 time stamp, counted as the
// vigilon_timestamps key chooses; a value outside its set ends start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;

const std::string kTraditional =
    "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 1 ssh2\n";
const std::string kRfc3339 =
    "2026-03-03T10:15:02.123456+00:00 web1 sshd[812]: Accepted publickey for bob from "
    "10.0.0.6 port 1 ssh2\n";
const std::string kAlice =
    "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 1\n";
const std::string kBob =
    "vigilon_ssh_login_success_total{ip_address=\"10.0.0.6\",username=\"bob\"} 1\n";
// Last in the log and accepted by every setting: once it is counted, every line before
// it has been read.
const std::string kLastLine =
    "2026-03-03T10:15:03Z web1 su[9]: (to root) carol on pts/0\n"
    "Mar  3 10:15:03 web1 su[9]: (to root) carol on pts/0\n";

struct Setting {
  std::string yaml;  // the key's line, empty for none
  bool traditional;
  bool rfc3339;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << (s.yaml.empty() ? "no key" : s.yaml); }

class TimestampsSetting : public ::testing::TestWithParam<Setting> {};

TEST_P(TimestampsSetting, CountsTheHeadersItAccepts) {
  const Setting& setting = GetParam();
  Exporter exporter;
  exporter.WriteStandardConfig(setting.yaml);
  exporter.WriteFile(exporter.AuthLogPath(), kTraditional + kRfc3339 + kLastLine);
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  // Either form of the last line counts carol once, both of them twice.
  const int carol = setting.traditional + setting.rfc3339;
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_su_success_total{username=\"carol\"} " +
                                     std::to_string(carol) + "\n"));
  const std::string body = exporter.Get("/metrics").body;
  EXPECT_EQ(body.find(kAlice) != std::string::npos, setting.traditional) << body;
  EXPECT_EQ(body.find(kBob) != std::string::npos, setting.rfc3339) << body;

  // Lines appended while the exporter runs follow the same choice.
  exporter.AppendFile(exporter.AuthLogPath(), kRfc3339 + kTraditional + kLastLine);
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_su_success_total{username=\"carol\"} " +
                                     std::to_string(2 * carol) + "\n"));
  const std::string after = exporter.Get("/metrics").body;
  EXPECT_EQ(after.find("username=\"alice\"} 2\n") != std::string::npos, setting.traditional);
  EXPECT_EQ(after.find("username=\"bob\"} 2\n") != std::string::npos, setting.rfc3339);
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, TimestampsSetting,
                         ::testing::Values(Setting{"", true, false},
                                           Setting{"vigilon_timestamps: traditional\n", true,
                                                   false},
                                           Setting{"vigilon_timestamps: rfc3339\n", false, true},
                                           Setting{"vigilon_timestamps: any\n", true, true}));

TEST(TimestampsKeys, ValuesOutsideTheirSetEndStartUpWithStatusOne) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  const Case cases[] = {
      {"vigilon_timestamps: rfc\n",
       "vigilon_timestamps: unknown value \\\"rfc\\\"; allowed values: traditional, rfc3339, any"},
      {"vigilon_source: syslog\n",
       "vigilon_source: unknown value \\\"syslog\\\"; allowed values: file, journal"},
  };
  for (const Case& c : cases) {
    Exporter exporter;
    exporter.WriteStandardConfig(c.yaml);
    exporter.Start();
    ASSERT_EQ(exporter.Wait(), 1) << c.yaml;
    EXPECT_THAT(exporter.Stderr(),
                HasSubstr("level=error msg=\"Error loading config file: " + c.message + "\""));
  }
}

}  // namespace
}  // namespace vigilon::blackbox
