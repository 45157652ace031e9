// The rule set the configuration asks for: the ten built-in rules, the extended set when
// chosen, and the operators' rule files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classify/rule_set.h"
#include "common/error.h"

namespace vigilon::rules {

struct RuleSources {
  bool extended = false;           // the extended set after the ten
  std::vector<std::string> files;  // names and globs (see rule_files.h), after it in order
};

// The extended set's rules, as built into the program (the file deploy/rules/extended.yml);
// errors name it "extended.yml".
inline constexpr const char* kExtendedFileName = "extended.yml";

// Reads and checks every file and builds the rule set. Fails with one line that names
// the file, the line and the problem (see rule_file.h, rule_files.h and
// classify::RuleSet::Build), or the system's "open <path>: <reason>".
Result<std::shared_ptr<const classify::RuleSet>> LoadRules(const RuleSources& sources);

// LoadRules for files already expanded (see ExpandRuleFiles): each is read under its
// name as it stands, glob characters and all.
Result<std::shared_ptr<const classify::RuleSet>> LoadRuleFiles(
    bool extended, const std::vector<std::string>& files);

// Every problem of one rule file (a name, not a glob), each in the words LoadRuleFiles
// would stop with, in the order of the rules: the first of each rule the file's format
// refuses, or why it does not build after the rule set and the file's rules before it
// that did. Empty when LoadRuleFiles(extended, {file}) succeeds.
std::vector<Error> RuleFileProblems(bool extended, const std::string& file);

}  // namespace vigilon::rules
