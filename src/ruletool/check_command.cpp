#include "ruletool/check_command.h"

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rules/load_rules.h"
#include "rules/rule_files.h"
#include "ruletool/loaded_rules.h"

namespace vigilon::ruletool {
namespace {

std::string Counted(std::size_t n, std::string_view one, std::string_view more) {
  return fmt::format("{} {}", n, n == 1 ? one : more);
}

// "FILE: 2 rules in 1 family: vigilon_vpn_login_fail_total", from the rules after the
// first `skipped` (those of the rule set).
std::string FileSummary(const classify::RuleSet& rules, std::size_t skipped,
                        const std::string& file) {
  std::size_t count = 0;
  std::set<std::uint32_t> seen;
  std::string families;
  for (std::size_t i = skipped; i < rules.rules().size(); ++i) {
    const classify::RuleSet::Rule& rule = rules.rules()[i];
    if (rule.origin.file != file) continue;
    ++count;
    if (seen.insert(rule.family).second) {
      families += (families.empty() ? "" : ", ") + rules.families()[rule.family].name;
    }
  }
  if (count == 0) return file + ": no rules\n";
  return fmt::format("{}: {} in {}: {}\n", file, Counted(count, "rule", "rules"),
                     Counted(seen.size(), "family", "families"), families);
}

}  // namespace

int RunCheck(const Invocation& run, std::FILE* out, std::FILE* err) {
  bool failed = false;
  const auto problem = [&](const Error& error) {
    fmt::print(err, "{}\n", error.message());
    failed = true;
  };
  // Each entry and each file on its own, so that every problem of every file is named.
  std::vector<std::string> files;
  for (const std::string& entry : run.files) {
    Result<std::vector<std::string>> expanded = rules::ExpandRuleFiles({entry});
    if (!expanded) {
      problem(expanded.error());
      continue;
    }
    for (const std::string& file : *expanded) {
      const std::vector<Error> problems = rules::RuleFileProblems(run.extended, file);
      for (const Error& error : problems) problem(error);
      if (problems.empty()) files.push_back(file);
    }
  }
  if (failed) return 1;
  // Then together, as the exporter reads them: names and families must not clash.
  Result<LoadedRules> together = LoadRulesAndFiles(run.extended, files);
  if (!together) {
    problem(together.error());
    return 1;
  }
  for (const std::string& file : files) {
    fmt::print(out, "{}", FileSummary(*together->rules, together->first_file_rule, file));
  }
  return 0;
}

}  // namespace vigilon::ruletool
