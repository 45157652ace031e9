/*
 * Tests two things about configuration keys that are split between two readers.
 * MisplacedKeyWarnings takes the fixed file, read for the collector keys, and the file named by
 * --config, read for the server keys, and names the keys that stand in the wrong one. The two
 * DescribeKeys functions list the keys with their meanings and defaults.
 */
#include "config/misplaced_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/collector_config.h"
#include "config/server_config.h"
#include "support/temp_dir.h"

namespace vigilon::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MisplacedKeys, EachKeyItsFilesReaderLeavesAloneIsNamedWithWhereItBelongs) {
  test_support::TempDir dir;
  const std::string fixed = dir.Write("fixed.yaml",
                                      "vigilon_path: /var/log/auth.log\n"
                                      "port: 9101\n"
                                      "log:\n  level: info\n"
                                      "scrape_uri: http://x/\n"
                                      "metricspath: /m\n");  // no reader knows it
  const std::string config = dir.Write("server.yaml",
                                       "address: 127.0.0.1\n"
                                       "vigilon_source: journal\n"
                                       "vigilon_rule_files: [a.yml]\n");
  const std::string to_config = ": it is read from the file that --config names, " + config;
  const std::string to_fixed = ": it is read from " + fixed + " only";
  EXPECT_THAT(MisplacedKeyWarnings(fixed, config),
              ElementsAre("Ignored key port in " + fixed + " (line 2)" + to_config,
                          "Ignored key log in " + fixed + " (line 3)" + to_config,
                          "Ignored key scrape_uri in " + fixed + " (line 5)" + to_config,
                          "Ignored key vigilon_source in " + config + " (line 2)" + to_fixed,
                          "Ignored key vigilon_rule_files in " + config + " (line 3)" + to_fixed));
}

// Where both readers read the one file nothing is out of place; a file that cannot be
// read or is no mapping says nothing (its reader reports it).
TEST(MisplacedKeys, OnlyKeysOfAReadableFileOtherThanTheFixedOneCount) {
  test_support::TempDir dir;
  const std::string both = dir.Write("both.yaml", "vigilon_path: /a\nport: 1\n");
  const std::string link = dir.path() + "/link.yaml";
  // The link has another path but leads to the same file. Comparing the paths as text would give
  // two warnings here, one for port and one for vigilon_path.
  std::filesystem::create_symlink(both, link);
  // In the row with broken.yaml the one warning is for vigilon_path in s1.yaml: a file that cannot
  // be parsed does not stop the other from being checked.
  const struct {
    std::string fixed, config;
    std::size_t warnings;
  } cases[] = {
      {both, both, 0},
      {both, link, 0},
      {both, dir.path() + "/missing.yaml", 1},  // port is still not read from both.yaml
      {dir.Write("broken.yaml", "port: [\n"), dir.Write("s1.yaml", "vigilon_path: /a\n"), 1},
      {dir.Write("list.yaml", "- port\n"), dir.Write("s2.yaml", ""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed + " " + c.config);
    EXPECT_EQ(MisplacedKeyWarnings(c.fixed, c.config).size(), c.warnings);
  }
}

// The keys the manual lists: every one with its meaning, the defaults from the records.
TEST(KeyDescriptions, EveryKeyHasAMeaningAndItsBuiltInDefault) {
  std::vector<yaml::KeyDescription> keys = collector::DescribeKeys();
  for (yaml::KeyDescription& key : server::DescribeKeys()) keys.push_back(std::move(key));
  std::vector<std::string> defaults;
  for (const yaml::KeyDescription& key : keys) {
    SCOPED_TRACE(key.key);
    EXPECT_FALSE(key.meaning.empty());
    defaults.push_back(key.key + "=" + key.value);
  }
  // Number and order are fixed as well, collector keys before server keys, so a key added to
  // either list needs an entry here. Nested keys are joined with a dot, as in log.level, and an
  // empty default leaves nothing after the "=".
  EXPECT_THAT(
      defaults,
      ElementsAre("vigilon_path=", "vigilon_source=file",
                  "vigilon_journal_dir=", "vigilon_timestamps=traditional",
                  "vigilon_rule_set=standard", "vigilon_rule_files=", "log.level=debug",
                  "log.log_path=/var/log/exporter.log", "log.max_size=10MB", "log.max_age=168h0m0s",
                  "address=127.0.0.1", "port=8080", "metricsPath=/metrics", "self_metrics=false",
                  "max_series_per_family=0", "series_ttl=0s",
                  "state_path=", "web_config_file=", "scrape_uri=", "insecure=false"));
}

}  // namespace
}  // namespace vigilon::config
