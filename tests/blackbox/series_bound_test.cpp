// The bound on the series of each counter family, set by max_series_per_family.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;

const std::string kFamily = "vigilon_ssh_invalid_user_total";

std::string InvalidUser(int i) {
  return "Mar  3 10:15:01 web1 sshd[1]: Invalid user scan" + std::to_string(i) +
         " from 203.0.113.9 port 22\n";
}

// Sum and number of the samples of one family in a text scrape.
std::pair<double, int> SumOf(const std::string& body, const std::string& family) {
  const std::regex sample("^" + family + "\\{[^}]*\\} ([0-9.e+]+)$", std::regex::multiline);
  double sum = 0;
  int samples = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), sample);
       it != std::sregex_iterator(); ++it) {
    sum += std::stod((*it)[1]);
    ++samples;
  }
  return {sum, samples};
}

TEST(SeriesBound, NewSeriesBeyondTheLimitAreCountedInTheOverflowSeries) {
  Exporter exporter;
  exporter.WriteStandardConfig("max_series_per_family: 3\nself_metrics: true\n");
  // Counting starts before the file --config names is read: whatever was counted by
  // then is brought under the limit too, with the same result.
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += InvalidUser(i);
  lines += InvalidUser(0) + InvalidUser(9);
  exporter.WriteFile(exporter.AuthLogPath(), lines);
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.Stderr() << exporter.DiagnosticLog();
  ASSERT_TRUE(exporter.WaitForMetric("vigilon_exporter_lines_matched_total 12\n"));

  const std::string body = exporter.Get("/metrics").body;
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(body, HasSubstr(kFamily + "{ip_address=\"203.0.113.9\",username=\"scan" +
                                std::to_string(i) + "\"} " + (i == 0 ? "2" : "1") + "\n"));
  }
  EXPECT_THAT(body,
              HasSubstr(kFamily + "{ip_address=\"__overflow__\",username=\"__overflow__\"} 8\n"));
  EXPECT_EQ(SumOf(body, kFamily), (std::pair<double, int>{12, 4}));
  EXPECT_THAT(
      body, HasSubstr("vigilon_exporter_series_overflowed_total{family=\"" + kFamily + "\"} 8\n"));
  EXPECT_THAT(body, HasSubstr("vigilon_exporter_series_overflowed_total{family="
                              "\"vigilon_ssh_login_success_total\"} 0\n"));

  const std::string path = exporter.dir() + "/scrape.txt";
  exporter.WriteFile(path, body);
  exporter.Signal(SIGTERM);
  exporter.Wait();
  if (system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  const std::string command = "timeout 30 promtool check metrics < " + path + " >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << "promtool found fault with:\n" << body;
}

}  // namespace
}  // namespace vigilon::blackbox
