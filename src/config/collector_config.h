// The collector's record: where the lines to count come from and how their headers
// look, read once from the file at the fixed path at start-up. Further keys of the line
// source belong here.
#pragma once

#include <string>
#include <vector>

#include "classify/timestamps.h"
#include "common/error.h"
#include "yaml/binding.h"

namespace vigilon::config::collector {

enum class SourceKind {
  kFile,     // the log file at VigilonPath, followed by name
  kJournal,  // the auth and authpriv entries of the systemd journal
};

enum class RuleSetKind {
  kStandard,  // the ten built-in rules
  kExtended,  // the ten and the extended set
};

struct Config {
  std::string VigilonPath;                // key vigilon_path; no default; unused by the journal
  SourceKind Source = SourceKind::kFile;  // key vigilon_source: file or journal
  std::string JournalDir{};               // key vigilon_journal_dir; empty: the local journal
  classify::Timestamps Timestamps = classify::Timestamps::kTraditional;
  // key vigilon_timestamps: traditional, rfc3339, any
  RuleSetKind Rules = RuleSetKind::kStandard;  // key vigilon_rule_set: standard, extended
  // key vigilon_rule_files: rule files and globs, counted after the rule set; relative ones
  // are taken from the directory of the file read, and stand here as absolute paths
  std::vector<std::string> RuleFiles{};
};

// Reads the whole file and decodes it into `config`. Returns the system's error
// ("open <path>: no such file or directory"), the decoder's, or for a key of a fixed set
// of values that holds another one: "vigilon_source: unknown value \"x\"; allowed
// values: file, journal", or "vigilon_rule_files: an empty name". Keys absent or empty
// leave their fields as they were; so does an empty file. On an error nothing changes.
Status LoadConfigFromFile(const std::string& path, Config& config);

// Every key of this reader, with its default.
std::vector<yaml::KeyDescription> DescribeKeys();

}  // namespace vigilon::config::collector
