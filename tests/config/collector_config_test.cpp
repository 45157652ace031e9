/*
 * Tests LoadConfigFromFile, which fills a Config from the vigilon_ keys of a YAML file and passes
 * over keys it does not know. The tests write small files into a temporary directory, load them,
 * and look at both the returned Status and the record. A Status that tests false means success;
 * one that tests true carries the message. A failed load must leave the record exactly as it was,
 * which several tests check with values set beforehand.
 */
#include "config/collector_config.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vigilon::config::collector {
namespace {

// Load fills the same config_ each time, so values can carry over between loads within one test.
// GoogleTest builds a new fixture for each test, so nothing carries over between tests.
class LoadConfigFromFileTest : public ::testing::Test {
 protected:
  Status Load(const std::string& path) { return LoadConfigFromFile(path, config_); }

  Config config_;
  test_support::TempDir dir_;
};

TEST_F(LoadConfigFromFileTest, ReadsVigilonPathAndIgnoresTheOtherKeys) {
  const std::string path = dir_.Write("config.yaml",
                                      "log:\n  level: info\nport: 9100\nscrape_uri: http://x/\n"
                                      "vigilon_path: /var/log/auth.log\n");
  EXPECT_FALSE(Load(path));
  EXPECT_EQ(config_.VigilonPath, "/var/log/auth.log");
}

TEST_F(LoadConfigFromFileTest, EmptyFileSucceedsWithAnEmptyPath) {
  EXPECT_FALSE(Load(dir_.Write("config.yaml", "")));
  EXPECT_EQ(config_.VigilonPath, "");
}

TEST_F(LoadConfigFromFileTest, MissingFileGivesTheSystemError) {
  const std::string path = dir_.path() + "/missing.yaml";
  const Status status = Load(path);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "open " + path + ": no such file or directory");
}

TEST_F(LoadConfigFromFileTest, DecodingErrors) {
  // A marker that no file below contains: if it is still there after a failed load, the load did
  // not touch the record.
  config_.VigilonPath = "/before";
  const Status type_error = Load(dir_.Write("a.yaml", "vigilon_path: [a, b]\n"));
  ASSERT_TRUE(type_error);
  EXPECT_EQ(type_error->message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string");
  EXPECT_EQ(config_.VigilonPath, "/before");

  // The quote before 9100 is never closed. The valid vigilon_path on the line before must not
  // reach the record either, so nothing may be stored until the whole file has been read. Only the
  // start of the message is fixed here.
  const Status syntax_error = Load(dir_.Write("b.yaml", "vigilon_path: /x\nport: \"9100\n"));
  ASSERT_TRUE(syntax_error);
  EXPECT_TRUE(syntax_error->message().starts_with("yaml: line ")) << syntax_error->message();
  EXPECT_EQ(config_.VigilonPath, "/before");

  // The message names metrics.Config, although the C++ record is called otherwise; the test fixes
  // that text literally.
  const Status top_level = Load(dir_.Write("c.yaml", "[vigilon_path]\n"));
  ASSERT_TRUE(top_level);
  EXPECT_EQ(top_level->message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into metrics.Config");
}

TEST_F(LoadConfigFromFileTest, SourceAndTimestampsDefaultToTheFileWithTraditionalHeaders) {
  EXPECT_FALSE(Load(dir_.Write("config.yaml", "vigilon_path: /var/log/auth.log\n")));
  EXPECT_EQ(config_.Source, SourceKind::kFile);
  EXPECT_EQ(config_.Timestamps, classify::Timestamps::kTraditional);
  EXPECT_EQ(config_.JournalDir, "");
}

TEST_F(LoadConfigFromFileTest, ReadsTheSourceKeys) {
  struct Row {
    std::string yaml;
    SourceKind source;
    classify::Timestamps timestamps;
    std::string journal_dir;
  };
  const Row rows[] = {
      {"vigilon_timestamps: rfc3339\n", SourceKind::kFile, classify::Timestamps::kRfc3339, ""},
      {"vigilon_timestamps: any\nvigilon_source: file\n", SourceKind::kFile,
       classify::Timestamps::kAny, ""},
      {"vigilon_timestamps: traditional\n", SourceKind::kFile, classify::Timestamps::kTraditional,
       ""},
      {"vigilon_source: journal\n", SourceKind::kJournal, classify::Timestamps::kTraditional, ""},
      {"vigilon_source: \"journal\"\nvigilon_journal_dir: /host/var/log/journal\n",
       SourceKind::kJournal, classify::Timestamps::kTraditional, "/host/var/log/journal"},
  };
  for (const Row& row : rows) {
    // A new record for each row, so that a key the row leaves out shows its default and not what
    // an earlier row loaded.
    Config config;
    EXPECT_FALSE(LoadConfigFromFile(dir_.Write("config.yaml", row.yaml), config)) << row.yaml;
    EXPECT_EQ(config.Source, row.source) << row.yaml;
    EXPECT_EQ(config.Timestamps, row.timestamps) << row.yaml;
    EXPECT_EQ(config.JournalDir, row.journal_dir) << row.yaml;
  }
}

TEST_F(LoadConfigFromFileTest, RefusesValuesOutsideTheirSetAndChangesNothing) {
  struct Row {
    std::string yaml;
    std::string message;
  };
  const Row rows[] = {
      {"vigilon_timestamps: RFC3339\n",
       R"(vigilon_timestamps: unknown value "RFC3339"; allowed values: traditional, rfc3339, any)"},
      {"vigilon_timestamps: iso8601\n",
       R"(vigilon_timestamps: unknown value "iso8601"; allowed values: traditional, rfc3339, any)"},
      {"vigilon_source: systemd\n",
       R"(vigilon_source: unknown value "systemd"; allowed values: file, journal)"},
      {"vigilon_source: \" journal\"\n",
       R"(vigilon_source: unknown value " journal"; allowed values: file, journal)"},
      {"vigilon_rule_set: full\n",
       R"(vigilon_rule_set: unknown value "full"; allowed values: standard, extended)"},
      {"vigilon_rule_files: [a.yml, \"\"]\n", "vigilon_rule_files: an empty name"},
      {"vigilon_rule_files: {a: b}\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into []string"},
      {"vigilon_rule_files: [[a]]\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string"},
  };
  for (const Row& row : rows) {
    config_.VigilonPath = "/before";
    // The two valid keys come first, so a loader that stored values as it went would leave
    // "/after" or "/j" behind and fail the checks below.
    const Status status = Load(
        dir_.Write("config.yaml", "vigilon_path: /after\nvigilon_journal_dir: /j\n" + row.yaml));
    ASSERT_TRUE(status) << row.yaml;
    EXPECT_EQ(status->message(), row.message);
    EXPECT_EQ(config_.VigilonPath, "/before");
    EXPECT_EQ(config_.JournalDir, "");
    EXPECT_EQ(config_.Source, SourceKind::kFile);
    EXPECT_EQ(config_.Timestamps, classify::Timestamps::kTraditional);
    EXPECT_EQ(config_.Rules, RuleSetKind::kStandard);
    EXPECT_TRUE(config_.RuleFiles.empty());
  }
}

// Rule files: a list, or one name alone; relative names from the file's directory.
TEST_F(LoadConfigFromFileTest, ReadsTheRuleKeys) {
  struct Row {
    std::string yaml;
    RuleSetKind rules;
    std::vector<std::string> files;
  };
  const std::string dir = dir_.path();
  const Row rows[] = {
      {"vigilon_path: /x\n", RuleSetKind::kStandard, {}},
      {"vigilon_rule_set: standard\n", RuleSetKind::kStandard, {}},
      {"vigilon_rule_set: extended\n", RuleSetKind::kExtended, {}},
      {"vigilon_rule_files: [/etc/a.yml, rules.d/*.yml, ../b.yml]\n",
       RuleSetKind::kStandard,
       {"/etc/a.yml", dir + "/rules.d/*.yml", dir + "/../b.yml"}},
      {"vigilon_rule_files: mine.yml\nvigilon_rule_set: extended\n",
       RuleSetKind::kExtended,
       {dir + "/mine.yml"}},
      {"vigilon_rule_files:\n  - a.yml\n  - /b.yml\n",
       RuleSetKind::kStandard,
       {dir + "/a.yml", "/b.yml"}},
      {"vigilon_rule_files:\n", RuleSetKind::kStandard, {}},
  };
  for (const Row& row : rows) {
    Config config;
    EXPECT_FALSE(LoadConfigFromFile(dir_.Write("config.yaml", row.yaml), config)) << row.yaml;
    EXPECT_EQ(config.Rules, row.rules) << row.yaml;
    EXPECT_EQ(config.RuleFiles, row.files) << row.yaml;
  }
}

TEST_F(LoadConfigFromFileTest, ScalarsBecomeTheirText) {
  // YAML could read 0x10 as the number 16; the path must keep the characters as written.
  EXPECT_FALSE(Load(dir_.Write("config.yaml", "vigilon_path: 0x10\n")));
  EXPECT_EQ(config_.VigilonPath, "0x10");
  // config_ still holds "0x10" from the load above, so the empty result shows that a key without a
  // value replaces the old path.
  EXPECT_FALSE(Load(dir_.Write("config.yaml", "vigilon_path:\n")));
  EXPECT_EQ(config_.VigilonPath, "");
}

}  // namespace
}  // namespace vigilon::config::collector
