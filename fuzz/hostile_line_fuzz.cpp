// Classifies long messages made of an input over and over, and holds the time a byte
// costs: the input is a message's beginning, a line feed, then a fragment repeated up to
// kLength bytes. Under the extended set and under operators' rules with greedy groups, a
// byte of it may not both cost more than kMaxRatio times a byte of an ordinary message
// as long (a sudo command with that many arguments) and more than kMaxGrowth times a
// byte of the same message kGrowth times shorter: a search that goes back over the text
// for every place a run may end costs hundreds of times as much, and more with every
// byte. (The sanitizers slow this program's code and not RE2's, which the ordinary
// message mostly runs through: a ratio alone would blame them.) Times are the least of
// kTries runs; below kFloor they are noise. A shorter message of kChecked bytes must be
// classified as the rules' patterns tried one by one with RE2 classify it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classify/rule_set.h"
#include "one_by_one.h"
#include "rules/load_rules.h"

namespace {

using vigilon::classify::RuleSet;

constexpr std::size_t kLength = 64 * 1024;
constexpr std::size_t kChecked = 4 * 1024;
constexpr double kMaxRatio = 50;
constexpr std::size_t kGrowth = 8;
constexpr double kMaxGrowth = 3;
constexpr int kTries = 3;
constexpr std::chrono::duration<double> kFloor = std::chrono::milliseconds(1);
constexpr std::size_t kMaxPiece = 256;  // of the beginning and of the fragment

struct Measured {
  std::shared_ptr<const RuleSet> set;
  std::chrono::duration<double> ordinary;  // the ordinary message's time
  std::unique_ptr<vigilon::fuzz::OneByOne> one_by_one;
};
std::vector<Measured> sets;

// Rules as operators write them, with greedy groups before fixed texts.
std::vector<vigilon::classify::RuleDefinition> OperatorRules() {
  const char* patterns[] = {
      R"(for (?P<user>.*) from (?P<address>.*) port (?P<port>\d+))",
      R"((?P<user>.*) : (?P<what>.*) ; USER=(?P<target>.*) ; COMMAND=.*)",
      R"(user (?P<user>.*) (?P<address>\S+) port \d+: (?P<reason>.*) \[preauth\]$)",
  };
  std::vector<vigilon::classify::RuleDefinition> rules;
  for (const char* pattern : patterns) {
    const std::string n = std::to_string(rules.size());
    rules.push_back({.name = "operator" + n,
                     .pattern = pattern,
                     .family = "operator_" + n + "_total",
                     .help = "operator rule " + n,
                     .labels = {{.name = "username", .group = "user"}}});
  }
  return rules;
}

std::chrono::duration<double> Time(const RuleSet& set, const std::string& message) {
  vigilon::classify::RuleMatch match;
  std::chrono::duration<double> least = std::chrono::hours(1);
  for (int i = 0; i < kTries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    set.ClassifyMessage(message, match);
    least =
        std::min<std::chrono::duration<double>>(least, std::chrono::steady_clock::now() - start);
  }
  return least;
}

std::string Repeated(std::string_view begin, std::string_view fragment, std::size_t size) {
  std::string message(begin);
  if (fragment.empty()) fragment = " ";
  while (message.size() < size) message += fragment;
  message.resize(size);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto extended = vigilon::rules::LoadRules({.extended = true});
  auto operators = RuleSet::Build(OperatorRules());
  if (!extended || !operators) std::abort();
  const std::string ordinary =
      Repeated("   alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/echo",
               " word", kLength);
  for (const auto& set : {*extended, *operators}) {
    sets.push_back({set, Time(*set, ordinary), std::make_unique<vigilon::fuzz::OneByOne>(*set)});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\n'), input.size());
  const std::string_view begin = input.substr(0, std::min(split, kMaxPiece));
  const std::string_view fragment =
      input.substr(std::min(split + 1, input.size())).substr(0, kMaxPiece);
  const std::string message = Repeated(begin, fragment, kLength);
  const std::string checked = Repeated(begin, fragment, kChecked);
  for (const Measured& measured : sets) {
    measured.one_by_one->Check(checked);
    const auto time = Time(*measured.set, message);
    if (time < kFloor) continue;
    const double ratio = time / measured.ordinary;
    if (ratio <= kMaxRatio) continue;
    const auto shorter = Time(*measured.set, Repeated(begin, fragment, kLength / kGrowth));
    const double growth = time / (shorter * static_cast<double>(kGrowth));
    if (growth > kMaxGrowth) {
      std::fprintf(stderr,
                   "%zu bytes took %.1f ms, %.0f times an ordinary message; a byte cost %.1f "
                   "times a byte of %zu\n",
                   kLength, time.count() * 1e3, ratio, growth, kLength / kGrowth);
      std::abort();
    }
  }
  return 0;
}
