// What the benchmarks that compare rule sets share: the rule sets by name, and the lines
// they run over, either a log given on the command line or the generated brute-force mix.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classify/rule_set.h"

namespace vigilon::bench {

// "standard": the ten built-in rules; "extended": the extended set after them;
// "operator50": the extended set and the fifty rules of operator50.yml.
inline constexpr std::array<std::string_view, 3> kRuleSetNames = {"standard", "extended",
                                                                  "operator50"};
std::shared_ptr<const classify::RuleSet> RuleSetNamed(std::string_view name);

// Takes "--log=FILE" out of the command line, before the benchmark library reads it.
void TakeLogArgument(int& argc, char** argv);
// The lines of that file, else a million lines of the generated brute-force mix: half of
// them events, from 50,000 user names and 5,000 addresses, the rest the sessions,
// disconnects and PAM failures that the ten rules do not count. Read or made once.
const std::vector<std::string>& BenchLines();

}  // namespace vigilon::bench
