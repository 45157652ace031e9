// Reads arbitrary bytes as a rule file: the YAML document, and after a line "---" the
// messages to classify with its rules. Reading ends in rules or in an error that names
// the file; rules that build into a rule set classify every message as their patterns
// tried one by one with RE2 would (the ten built-in rules included).
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classify/rule_set.h"
#include "rules/rule_file.h"

namespace {

using vigilon::classify::RuleMatch;
using vigilon::classify::RuleSet;

constexpr std::string_view kFile = "fuzz.yml";

// The first rule whose pattern matches at the start of the message, with its values.
std::optional<std::pair<std::size_t, std::vector<std::string>>> OneByOne(
    const RuleSet& set, const std::vector<std::unique_ptr<re2::RE2>>& patterns,
    std::string_view message) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const re2::RE2& pattern = *patterns[i];
    const int n = pattern.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
    if (!pattern.Match(re2::StringPiece(message.data(), message.size()), 0, message.size(),
                       re2::RE2::ANCHOR_START, groups.data(), n)) {
      continue;
    }
    std::vector<std::string> values;
    for (const vigilon::classify::LabelSpec& label : set.rules()[i].labels) {
      if (label.group.empty()) {
        values.push_back(label.value);
        continue;
      }
      const re2::StringPiece& text = groups[pattern.NamedCapturingGroups().at(label.group)];
      values.emplace_back(text.data() == nullptr ? "" : std::string(text.data(), text.size()));
    }
    return std::pair(i, values);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find("\n---\n");
  const std::string_view yaml = input.substr(0, separator);
  auto rules = vigilon::rules::ParseRuleFile(yaml, std::string(kFile));
  if (!rules) {
    if (!rules.error().message().starts_with(kFile)) std::abort();
    return 0;
  }
  auto set = RuleSet::Build(std::move(*rules));
  if (!set) {
    if (!set.error().message().starts_with(kFile)) std::abort();
    return 0;
  }
  if (separator == std::string_view::npos) return 0;
  std::vector<std::unique_ptr<re2::RE2>> patterns;
  for (const RuleSet::Rule& rule : (*set)->rules()) {
    patterns.push_back(std::make_unique<re2::RE2>(rule.pattern, re2::RE2::Latin1));
  }
  std::string_view messages = input.substr(separator + 5);
  while (!messages.empty()) {
    const std::size_t end = std::min(messages.find('\n'), messages.size());
    const std::string_view message = messages.substr(0, end);
    messages.remove_prefix(std::min(end + 1, messages.size()));
    const std::optional<RuleMatch> match = (*set)->ClassifyMessage(message);
    const auto expected = OneByOne(**set, patterns, message);
    if (match.has_value() != expected.has_value()) std::abort();
    if (!match) continue;
    if (match->rule != expected->first || match->label_count != expected->second.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < match->label_count; ++i) {
      if (match->label_values[i] != expected->second[i]) std::abort();
    }
  }
  return 0;
}
