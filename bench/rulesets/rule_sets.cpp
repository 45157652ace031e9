/*
 * Supplies benchmarks with rule sets and input lines. The log path passes from the command line to
 * the line loader through one function-local static string, so the option must be taken before the
 * lines are first asked for; later changes have no effect. A rule set or log that cannot be loaded
 * ends the process with status 1.
 */
#include "rulesets/rule_sets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "loggen/loggen.h"
#include "rules/load_rules.h"

namespace vigilon::bench {

namespace {

std::string& LogFile() {
  static std::string path;
  return path;
}

}  // namespace

std::shared_ptr<const classify::RuleSet> RuleSetNamed(std::string_view name) {
  rules::RuleSources sources;
  // An unknown name is not refused: it loads the same rules as "extended".
  sources.extended = name != "standard";
  if (name == "operator50") sources.files = {VIGILON_OPERATOR_RULES};
  Result<std::shared_ptr<const classify::RuleSet>> set = rules::LoadRules(sources);
  if (!set) {
    std::fprintf(stderr, "rule set %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                 set.error().message().c_str());
    std::exit(1);
  }
  return *set;
}

void TakeLogArgument(int& argc, char** argv) {
  constexpr std::string_view kOption = "--log=";
  // Compacts argv in place behind the program name: "bench --log=a --x" leaves argc 2 with "--x"
  // at index 1. The last --log= wins.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kOption)) {
      LogFile() = argv[i] + kOption.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

const std::vector<std::string>& BenchLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> read;
    if (!LogFile().empty()) {
      std::ifstream in(LogFile());
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", LogFile().c_str());
        std::exit(1);
      }
      for (std::string line; std::getline(in, line);) read.push_back(std::move(line));
      return read;
    }
    // The seed keeps its default, so runs without a log share identical lines.
    loggen::Options options;
    options.users = 50'000;
    options.addresses = 5'000;
    options.matching_share = 0.54;
    for (loggen::Line& line : loggen::Generate(options, 1'000'000))
      read.push_back(std::move(line.text));
    return read;
  }();
  return lines;
}

}  // namespace vigilon::bench
