/*
 * Checks AppendText by comparing whole output strings. Text gathers the output in an empty string,
 * so its callers compare a complete document, while the last test calls AppendText directly on a
 * string that already has content. The cases pin down the HELP and TYPE lines ahead of the
 * samples, the number format, and the escaping, which differs between help text and label values.
 */
#include "exposition/text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vigilon::exposition {
namespace {

std::string Text(const std::vector<MetricFamily>& families) {
  std::string out;
  AppendText(out, families);
  return out;
}

// 3 stays 3, but 1234567 is written as 1.234567e+06. Empty help still gives a HELP line, ending in
// the space after the name, and a sample without labels has no braces.
TEST(AppendText, WritesHelpTypeAndOneLinePerSample) {
  std::vector<MetricFamily> families = {
      {"vigilon_ssh_login_success_total",
       "Total number of successful SSH login attempts",
       MetricType::Counter,
       {{{{"ip_address", "10.0.0.5"}, {"username", "alice"}}, 3},
        {{{"ip_address", "10.0.0.6"}, {"username", "bob"}}, 1234567}}},
      {"vigilon_sudo_success_total", "", MetricType::Gauge, {{{{"username", "root"}}, 0.5}}},
      {"up", "Up.", MetricType::Untyped, {{{}, 1}}},
  };
  EXPECT_EQ(Text(families),
            "# HELP vigilon_ssh_login_success_total Total number of successful SSH login attempts\n"
            "# TYPE vigilon_ssh_login_success_total counter\n"
            "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 3\n"
            "vigilon_ssh_login_success_total{ip_address=\"10.0.0.6\",username=\"bob\"} "
            "1.234567e+06\n"
            "# HELP vigilon_sudo_success_total \n"
            "# TYPE vigilon_sudo_success_total gauge\n"
            "vigilon_sudo_success_total{username=\"root\"} 0.5\n"
            "# HELP up Up.\n"
            "# TYPE up untyped\n"
            "up 1\n");
}

// Quotes pass through in help, since nothing there is quoted. A raw line feed would split the HELP
// line in two, so it becomes a backslash and an n.
TEST(AppendText, EscapesBackslashAndLineFeedInHelp) {
  std::vector<MetricFamily> families = {
      {"a_total", "say \"hi\"\\now\nthen", MetricType::Counter, {{{}, 1}}}};
  EXPECT_EQ(Text(families),
            "# HELP a_total say \"hi\"\\\\now\\nthen\n# TYPE a_total counter\na_total 1\n");
}

// A label value stands between quotes, so a quote in it needs a backslash too: backslash, quote,
// line feed, three characters, become six. Tab, carriage return and UTF-8 bytes are kept.
TEST(AppendText, EscapesBackslashQuoteAndLineFeedInLabelValues) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"tab\there\rcr", "tab\there\rcr"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::vector<MetricFamily> families = {
        {"a_total", "h", MetricType::Counter, {{{{"l", c.value}}, 1}}}};
    EXPECT_EQ(Text(families),
              "# HELP a_total h\n# TYPE a_total counter\na_total{l=\"" + c.written + "\"} 1\n");
  }
}

TEST(AppendText, AppendsToWhatIsThere) {
  std::string out = "before\n";
  AppendText(out, {{"b", "h", MetricType::Gauge, {{{}, -1}}}});
  EXPECT_EQ(out, "before\n# HELP b h\n# TYPE b gauge\nb -1\n");
}

}  // namespace
}  // namespace vigilon::exposition
