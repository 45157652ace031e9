/*
 * Loads the collector's keys in two stages: the decoder fills a record of plain strings, then the
 * keys with a closed set of values are turned into enums by name. One binding serves both loading
 * and describing, so the two cannot differ in the keys they know. Loading builds its result in a
 * copy and assigns it to the caller's record as the last step, so an error at any stage leaves
 * that record untouched.
 */
#include "config/collector_config.h"

#include <array>
#include <string_view>

#include "common/choice.h"
#include "logger/file.h"
#include "yaml/binding.h"
#include "yaml/file.h"

namespace vigilon::config::collector {

namespace {

// The keys as written in the file, before the ones with a fixed set of values are
// checked.
struct Keys {
  std::string path{};
  std::string source{};
  std::string journal_dir{};
  std::string timestamps{};
  std::string rule_set{};
  std::vector<std::string> rule_files{};
};

// The binding is given the addresses of the fields, so `keys` must outlive it and stay in place
// until decoding or describing is done.
yaml::Binding Bind(Keys& keys) {
  yaml::Binding binding("metrics.Config");
  binding.Text("vigilon_path", &keys.path)
      .About(
          "The authentication log to follow, by name through rotation, truncation and "
          "removal; needed for vigilon_source: file, not read for journal.")
      .Text("vigilon_source", &keys.source)
      .About(
          "Where the lines come from: file (the log at vigilon_path) or journal (the auth "
          "and authpriv entries of the systemd journal).")
      .Text("vigilon_journal_dir", &keys.journal_dir)
      .About(
          "A directory of journal files to read instead of the local journal, such as a "
          "host's /var/log/journal mounted into a container; empty: the local journal.")
      .Text("vigilon_timestamps", &keys.timestamps)
      .About(
          "Time stamps of the log's syslog headers: traditional (Mar  3 10:15:01), rfc3339 "
          "(2026-12-15T10:15:01.123456+00:00) or any; the journal ignores it.")
      .Text("vigilon_rule_set", &keys.rule_set)
      .About(
          "standard: the ten kinds of event; extended: those and what else sshd, sudo, su "
          "and PAM write (/usr/share/vigilon-exporter/rules/extended.yml). SIGHUP reads it again.")
      .TextList("vigilon_rule_files", &keys.rule_files)
      .About(
          "Rule files of your own, names or globs, relative ones from the directory of this "
          "file; counted after the rule set. SIGHUP reads them again.");
  return binding;
}

// The order here is the order in which an error message lists the allowed values: "file, journal".
constexpr std::array<Choice<SourceKind>, 2> kSources = {{
    {"file", SourceKind::kFile},
    {"journal", SourceKind::kJournal},
}};

constexpr std::array<Choice<RuleSetKind>, 2> kRuleSets = {{
    {"standard", RuleSetKind::kStandard},
    {"extended", RuleSetKind::kExtended},
}};

// Sets `value` from `text`, one of the names of `choices`; an empty text keeps it.
template <class Value, std::size_t N>
Status ChooseUnlessEmpty(std::string_view key, const std::string& text,
                         const std::array<Choice<Value>, N>& choices, Value& value) {
  // Empty stands for a key that was not written, since the string starts out empty; it is
  // therefore not reported as an unknown value.
  if (text.empty()) return std::nullopt;
  Result<Value> chosen = Choose(key, text, choices);
  if (!chosen) return chosen.error();
  value = *chosen;
  return std::nullopt;
}

// The rule files named, those with a relative name taken from `dir`.
Result<std::vector<std::string>> RuleFilesFrom(const std::vector<std::string>& names,
                                               std::string_view dir) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    // Without this test an empty name would turn into the directory itself followed by a slash.
    if (name.empty()) return Error("vigilon_rule_files: an empty name");
    files.push_back(name.starts_with('/') ? name : std::string(dir) + "/" + name);
  }
  return files;
}

}  // namespace

std::vector<yaml::KeyDescription> DescribeKeys() {
  const Config defaults;
  // The defaults are turned back into the spelling the file uses, so the description shows "file"
  // for SourceKind::kFile.
  Keys keys{.path = defaults.VigilonPath,
            .source = std::string(NameOf(defaults.Source, kSources)),
            .journal_dir = defaults.JournalDir,
            .timestamps = std::string(NameOf(defaults.Timestamps, classify::kTimestampsNames)),
            .rule_set = std::string(NameOf(defaults.Rules, kRuleSets)),
            .rule_files = defaults.RuleFiles};
  return yaml::Describe(Bind(keys));
}

Status LoadConfigFromFile(const std::string& path, Config& config) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return text.error();
  // The two free-text keys start from the current values, so that an absent key keeps them. The
  // other fields start empty, which the steps below take as "not given".
  Keys keys{.path = config.VigilonPath, .journal_dir = config.JournalDir};
  if (Status err = yaml::Decode(*text, Bind(keys))) return err;
  Config decoded = config;
  decoded.VigilonPath = keys.path;
  decoded.JournalDir = keys.journal_dir;
  if (Status err = ChooseUnlessEmpty("vigilon_source", keys.source, kSources, decoded.Source))
    return err;
  if (Status err = ChooseUnlessEmpty("vigilon_timestamps", keys.timestamps,
                                     classify::kTimestampsNames, decoded.Timestamps)) {
    return err;
  }
  if (Status err = ChooseUnlessEmpty("vigilon_rule_set", keys.rule_set, kRuleSets, decoded.Rules))
    return err;
  // A list that is given replaces the former one as a whole; nothing is appended to it.
  if (!keys.rule_files.empty()) {
    Result<std::vector<std::string>> files =
        RuleFilesFrom(keys.rule_files, logger::DirectoryOf(path));
    if (!files) return files.error();
    decoded.RuleFiles = std::move(*files);
  }
  // Reached only when every key has passed its check.
  config = decoded;
  return std::nullopt;
}

}  // namespace vigilon::config::collector
