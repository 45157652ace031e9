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

// One address's user names past the limit fold into one series of that address.
TEST(SeriesBound, AtTheLimitTheUserNamesOfAnAddressFoldIntoOneSeries) {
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
  EXPECT_THAT(body,
              HasSubstr(kFamily + "{ip_address=\"203.0.113.9\",username=\"__overflow__\"} 12\n"));
  EXPECT_EQ(SumOf(body, kFamily), (std::pair<double, int>{12, 1}));
  EXPECT_THAT(
      body, HasSubstr("vigilon_exporter_series_overflowed_total{family=\"" + kFamily + "\"} 12\n"));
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

// At the recommended bound, a flood of junk fills two families, twice over: one address
// sending user names, or many addresses with one try each. An attacker who comes later
// from another address still has series of its own, which the per-address alerts see.
TEST(SeriesBound, AFloodDoesNotHideTheNextAttacker) {
  constexpr int kBound = 10000;
  const struct {
    const char* name;
    bool one_address;
  } floods[] = {{"junk user names from one address", true},
                {"one try from each of many addresses", false}};
  const std::string sshd = "Mar  3 10:15:01 web1 sshd[1]: ";
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    Exporter exporter;
    exporter.WriteStandardConfig("max_series_per_family: " + std::to_string(kBound) +
                                 "\nseries_ttl: 24h\n");
    exporter.WriteFile(exporter.AuthLogPath(), "");
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.Stderr() << exporter.DiagnosticLog();
    std::string lines;
    for (int i = 0; i < 2 * kBound; ++i) {
      const std::string user = flood.one_address ? "junk" + std::to_string(i) : "admin";
      const std::string address =
          flood.one_address ? "203.0.113.9"
                            : "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
      lines += sshd + "Invalid user " + user + " from " + address + " port 22\n";
      lines += sshd + "Failed password for invalid user " + user + " from " + address +
               " port 22 ssh2\n";
    }
    for (int i = 0; i < 24; ++i) {
      lines += sshd + "Failed password for root from 198.51.100.4 port " +
               std::to_string(40000 + i) + " ssh2\n";
    }
    exporter.AppendFile(exporter.AuthLogPath(), lines);
    ASSERT_TRUE(exporter.WaitForMetric(
        "vigilon_ssh_login_fail_total{ip_address=\"198.51.100.4\",username=\"root\"} 24\n", 30s));
    const std::string body = exporter.Get("/metrics").body;
    for (const std::string family :
         {"vigilon_ssh_invalid_user_total", "vigilon_ssh_login_fail_total"}) {
      SCOPED_TRACE(family);
      const std::pair<double, int> sum = SumOf(body, family);
      EXPECT_EQ(sum.first, family == kFamily ? 2 * kBound : 2 * kBound + 24);
      EXPECT_LE(sum.second, kBound + 1);
      if (flood.one_address) {
        // The flooding address is still seen, as one series: its user names folded.
        EXPECT_THAT(body, HasSubstr(family +
                                    "{ip_address=\"203.0.113.9\",username=\"__overflow__\"} " +
                                    std::to_string(2 * kBound) + "\n"));
      }
    }
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

}  // namespace
}  // namespace vigilon::blackbox
