// Classifies arbitrary bytes, line by line, as messages with the ten built-in rules and
// the extended set as the program ships them: the rule set must count each message for
// the rule, and with the values, that its patterns tried one by one with RE2 give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "classify/rule_set.h"
#include "one_by_one.h"
#include "rules/load_rules.h"

namespace {

std::shared_ptr<const vigilon::classify::RuleSet> extended;
std::unique_ptr<vigilon::fuzz::OneByOne> one_by_one;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto loaded = vigilon::rules::LoadRules({.extended = true});
  if (!loaded) std::abort();
  extended = *loaded;
  one_by_one = std::make_unique<vigilon::fuzz::OneByOne>(*extended);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view messages(reinterpret_cast<const char*>(data), size);
  while (!messages.empty()) {
    const std::size_t end = std::min(messages.find('\n'), messages.size());
    one_by_one->Check(messages.substr(0, end));
    messages.remove_prefix(std::min(end + 1, messages.size()));
  }
  return 0;
}
