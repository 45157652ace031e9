#include "classify/classifier.h"

#include <vector>

#include "classify/compiled_rules.h"
#include "classify/rfc3339_stamp.h"
#include "common/ascii.h"

namespace vigilon::classify {

std::string_view RuleName(RuleKind kind) { return Row(kind).rule_name; }

const re2::RE2& RulePattern(RuleKind kind) { return CompiledRules::Instance().pattern(kind); }

void CompileRules() {
  CompiledRules::Instance();
  CompiledRules::FromHost();
}

namespace {

// The stamp is recognised by hand; the rest of the line, from the host on, goes through
// the same rules as after a traditional stamp.
std::optional<Match> ClassifyRfc3339(std::string_view line) {
  const std::size_t stamp = Rfc3339StampLength(line);
  if (stamp == 0) return std::nullopt;
  return CompiledRules::FromHost().Classify(line.substr(stamp));
}

}  // namespace

std::optional<Match> Classify(std::string_view line) {
  return CompiledRules::Instance().Classify(line);
}

std::optional<Match> Classify(std::string_view line, Timestamps accepted) {
  switch (accepted) {
    case Timestamps::kTraditional:
      return Classify(line);
    case Timestamps::kRfc3339:
      return ClassifyRfc3339(line);
    case Timestamps::kAny:
      // A traditional header begins with a capital letter, an RFC 3339 stamp with a
      // digit: the first byte tells which one a line can have.
      return !line.empty() && IsAsciiDigit(line[0]) ? ClassifyRfc3339(line) : Classify(line);
  }
  return std::nullopt;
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
    result[name == names.end() ? std::string() : name->second] =
        std::string(groups[i].data(), groups[i].size());
  }
  return result;
}

}  // namespace vigilon::classify
