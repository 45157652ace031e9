// Reads arbitrary bytes as a rule file: the YAML document, and after a line "---" the
// messages to classify with its rules. Reading ends in rules or in an error that names
// the file; rules that build into a rule set classify every message as their patterns
// tried one by one with RE2 would (the ten built-in rules included).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "classify/rule_set.h"
#include "one_by_one.h"
#include "rules/rule_file.h"

namespace {

using vigilon::classify::RuleSet;

constexpr std::string_view kFile = "fuzz.yml";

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
  const vigilon::fuzz::OneByOne one_by_one(**set);
  std::string_view messages = input.substr(separator + 5);
  while (!messages.empty()) {
    const std::size_t end = std::min(messages.find('\n'), messages.size());
    one_by_one.Check(messages.substr(0, end));
    messages.remove_prefix(std::min(end + 1, messages.size()));
  }
  return 0;
}
