/*
 * Turns a log line into a rule kind with its user and address. Classify finds where the syslog
 * header ends and hands the rest to the shared BuiltinMatcher, and ParseLine copies that result
 * into strings. RulePattern and GetMatches work apart from that path, with full RE2 patterns that
 * include the header.
 */
#include "classify/classifier.h"

#include <array>
#include <memory>
#include <vector>

#include "classify/builtin_matcher.h"
#include "classify/rule_set.h"
#include "classify/syslog_header.h"

namespace vigilon::classify {

std::string_view RuleName(RuleKind kind) { return Row(kind).rule_name; }

const re2::RE2& RulePattern(RuleKind kind) {
  // Built once, on the first call, and kept for the life of the process, so the returned
  // references stay valid.
  static const std::array<std::unique_ptr<re2::RE2>, kRuleKinds.size()> patterns = [] {
    std::array<std::unique_ptr<re2::RE2>, kRuleKinds.size()> compiled;
    for (const EventRow& row : kEventTable) {
      compiled[static_cast<std::size_t>(row.kind)] = std::make_unique<re2::RE2>(
          std::string(kHeaderPattern) + std::string(row.pattern_text), re2::RE2::Latin1);
    }
    return compiled;
  }();
  return *patterns[static_cast<std::size_t>(kind)];
}

void CompileRules() {
  BuiltinMatcher::Instance();
  RuleSet::Standard();
}

std::optional<Match> Classify(std::string_view line) {
  return Classify(line, Timestamps::kTraditional);
}

std::optional<Match> Classify(std::string_view line, Timestamps accepted) {
  // The header is recognised by hand, in one way only: the rules' full patterns match
  // where their rule texts match the message that follows it.
  const std::size_t message = MessageOffset(line, accepted);
  if (message == kNoHeader) return std::nullopt;
  // The substring shares the caller's buffer, so the views in the result are valid only as long as
  // that buffer.
  return BuiltinMatcher::Instance().Classify(line.substr(message));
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
  // RE2 reports -1 groups for a pattern that did not compile.
  if (count < 0) return result;
  // Slot 0 takes the whole match, which the loop below skips.
  std::vector<re2::StringPiece> groups(count + 1);
  if (!pattern.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                     re2::RE2::UNANCHORED, groups.data(), count + 1)) {
    return result;
  }
  const std::map<int, std::string>& names = pattern.CapturingGroupNames();
  for (int i = 1; i <= count; ++i) {
    auto name = names.find(i);
    // With the authAccepted pattern, the empty name ends up holding "password" or "publickey", its
    // last unnamed group.
    result[name == names.end() ? std::string() : name->second] =
        std::string(groups[i].data(), groups[i].size());
  }
  return result;
}

}  // namespace vigilon::classify
