// Every text scrape must parse with promtool, an independent parser of the format.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "exposition/handler.h"
#include "exposition/static_collector.h"
#include "support/fake_response_writer.h"

namespace vigilon::exposition {
namespace {

// exit_status is -1 when the command could not be started or did not end by a normal exit; output
// then holds whatever was read.
struct CheckResult {
  int exit_status;
  std::string output;
};

// The shell's command -v gives status 0 only if the name can be run, so a machine without the tool
// skips the tests instead of failing them.
bool PromtoolAvailable() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

// `promtool check metrics` on the body; stdout and stderr together.
CheckResult CheckMetrics(const std::string& body) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/exposition_promtool_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Only the unique name is needed from here on; the file is opened again by name to write it.
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it. Binary mode keeps the bytes as they are.
  std::ofstream(path, std::ios::binary) << body;
  // The time limit keeps a hanging tool from blocking the test run.
  std::string command = "timeout 30 promtool check metrics < " + std::string(path) + " 2>&1";
  CheckResult result{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    // fread returns 0 at the end of the output, so everything has been read before pclose waits
    // for the command and yields its status.
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
      result.output.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  unlink(path);
  return result;
}

TEST(Promtool, HostileLabelValuesParse) {
  if (!PromtoolAvailable()) GTEST_SKIP() << "promtool is not on PATH (Debian package prometheus)";
  const std::vector<std::string> values = {
      "",
      "plain",
      "with \"double quotes\"",
      "back\\slash",
      "trailing backslash\\",
      "\\\"",
      "tab\there",
      "carriage\rreturn",
      "line\nfeed",
      "\r\n",
      "{braces}=,commas",
      "# not a comment",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
      std::string(100000, 'x'),
      std::string(5000, '\\') + std::string(5000, '"') + std::string(5000, '\n'),
  };
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index serves as ip_address and as value, so a line in the tool's output can be traced
    // back to its entry in the table.
    samples.push_back(
        {{{"username", values[i]}, {"ip_address", std::to_string(i)}}, static_cast<double>(i)});
  }
  Registry registry;
  registry.Register(testing::Families(
      {{"vigilon_ssh_login_fail_total", "Help with \\ backslash,\nline feed and \"quotes\"",
        MetricType::Counter, samples},
       {"vigilon_odd_values",
        "Gauge values",
        MetricType::Gauge,
        {{{{"username", "a"}}, 1e-7},
         {{{"username", "b"}}, 1.234567e21},
         {{{"username", "c"}}, -0.0},
         {{{"username", "d"}}, std::numeric_limits<double>::infinity()},
         {{{"username", "e"}}, -std::numeric_limits<double>::infinity()},
         {{{"username", "f"}}, std::numeric_limits<double>::quiet_NaN()}}}}));
  http::IncomingRequest request;
  test_support::FakeResponseWriter w;
  ServeMetrics(registry, request, w);
  // Stops here on an error reply, whose body is a message and not metrics.
  ASSERT_EQ(w.status, 200) << w.body;

  auto result = CheckMetrics(w.body);
  // Exit status 1 means the text did not parse; 3 means it parsed with lint findings.
  EXPECT_NE(result.exit_status, 1) << result.output;
  EXPECT_EQ(result.output.find("parsing error"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("error while linting"), std::string::npos) << result.output;
}

TEST(Promtool, TheCheckSeesParseErrors) {
  if (!PromtoolAvailable()) GTEST_SKIP() << "promtool is not on PATH (Debian package prometheus)";
  // A raw line feed inside a quoted value breaks the format. This confirms that a parse error
  // really shows up as status 1, the status that the other test rules out.
  auto result = CheckMetrics("a_total{l=\"x\ny\"} 1\n");
  EXPECT_EQ(result.exit_status, 1) << result.output;
}

}  // namespace
}  // namespace vigilon::exposition
