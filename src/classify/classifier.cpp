#include "classify/classifier.h"

#include <vector>

#include "classify/compiled_rules.h"

namespace vigilon::classify {

std::string_view RuleName(RuleKind kind) { return Row(kind).rule_name; }

const re2::RE2& RulePattern(RuleKind kind) { return CompiledRules::Instance().pattern(kind); }

void CompileRules() { CompiledRules::Instance(); }

std::optional<Match> Classify(std::string_view line) {
  const CompiledRules& table = CompiledRules::Instance();
  const std::optional<RuleKind> kind = table.FirstMatchingRule(line);
  if (!kind) return std::nullopt;
  return table.Extract(*kind, line);
}

std::optional<VigilonLine> ParseLine(std::string_view line) {
  const std::optional<Match> match = Classify(line);
  if (!match) return std::nullopt;
  return VigilonLine{std::string(RuleName(match->kind)), std::string(match->user),
                     std::string(match->ip_address)};
}

std::map<std::string, std::string> GetMatches(std::string_view line, const re2::RE2& pattern) {
  std::map<std::string, std::string> result;
  const int count = pattern.NumberOfCapturingGroups();
  if (count < 0) return result;
  std::vector<re2::StringPiece> groups(count + 1);
  if (!pattern.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                     re2::RE2::UNANCHORED, groups.data(), count + 1)) {
    return result;
  }
  const std::map<int, std::string>& names = pattern.CapturingGroupNames();
  for (int i = 1; i <= count; ++i) {
    auto name = names.find(i);
    result[name == names.end() ? std::string() : name->second] = groups[i].as_string();
  }
  return result;
}

}  // namespace vigilon::classify
