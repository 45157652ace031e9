// Classification throughput, in lines/s (items_per_second) and bytes/s, of three ways:
//  - Classify: one RE2::Set pass, then the user and address of the first matching rule
//    found by scanning for the rule's fixed texts;
//  - SetAndSubmatch: the same set pass, then the winning rule's RE2 extracting the
//    groups up to user and address (what Classify did before the text scan);
//  - Straightforward: every full pattern tried in turn with RE2::PartialMatch, then all
//    groups of the winner extracted.
// Classify also runs over the same lines with RFC 3339 stamps. BM_RuleSet/<set> is a rule
// set's classification (the ten, the extended set, the extended set with fifty operator
// rules) of the brute-force mix, or of the log given as --log=FILE.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "classify/classifier.h"
#include "classify/rule_set.h"
#include "loggen/loggen.h"
#include "rulesets/rule_sets.h"

namespace {

using vigilon::classify::RuleKind;

// The straightforward classifier: patterns in UTF-8 mode, tried one by one.
class Straightforward {
 public:
  // ParseLine later indexes patterns_ by the enum value of a kind, so kRuleKinds must list the
  // kinds in value order, starting at 0.
  Straightforward() {
    for (RuleKind kind : vigilon::classify::kRuleKinds) {
      patterns_.push_back(
          std::make_unique<re2::RE2>(vigilon::classify::RulePattern(kind).pattern()));
    }
  }

  // Rules are tried in kRuleKinds order and the first hit wins. This is the same precedence that
  // SetAndSubmatch gets by taking the smallest matching index.
  std::optional<vigilon::classify::VigilonLine> ParseLine(std::string_view line) const {
    for (RuleKind kind : vigilon::classify::kRuleKinds) {
      const re2::RE2& pattern = *patterns_[static_cast<std::size_t>(kind)];
      // No groups are requested here, so a pattern that fails costs a plain match test. The winner
      // is run a second time to extract its groups. PartialMatch is unanchored, so any tie to the
      // start of the line has to come from the pattern itself.
      if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern)) continue;
      auto groups = vigilon::classify::GetMatches(line, pattern);
      return vigilon::classify::VigilonLine{std::string(vigilon::classify::RuleName(kind)),
                                            groups["user"], groups["ipAddress"]};
    }
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

// One set pass, then the groups up to user and address with the winning rule's RE2.
class SetAndSubmatch {
 public:
  // Latin-1 makes every byte one character, so a line with invalid UTF-8 can still be matched.
  SetAndSubmatch() : set_(re2::RE2::Options(re2::RE2::Latin1), re2::RE2::ANCHOR_START) {
    for (RuleKind kind : vigilon::classify::kRuleKinds) {
      const re2::RE2& pattern = vigilon::classify::RulePattern(kind);
      // The set numbers its patterns 0, 1, 2 and so on in the order of Add. Classify casts that
      // number to a RuleKind and uses it as an index into groups_, so the two must grow in step.
      set_.Add(pattern.pattern(), nullptr);
      const auto& names = pattern.NamedCapturingGroups();
      // at() throws when the name is absent, so every rule must have a group called user.
      const int user = names.at("user");
      // Group 0 is the whole match and can't be a named group, which leaves 0 free to mean that
      // the rule captures no address.
      const int address = names.count("ipAddress") ? names.at("ipAddress") : 0;
      groups_.push_back({user, address});
    }
    // Must come after the last Add and before the first Match.
    set_.Compile();
  }

  std::optional<vigilon::classify::Match> Classify(std::string_view line) const {
    const re2::StringPiece text(line.data(), line.size());
    // The vector keeps its capacity between calls, so repeated matching does not allocate each
    // time. Being per thread, it also lets several threads share one const classifier.
    thread_local std::vector<int> matched;
    if (!set_.Match(text, &matched)) return std::nullopt;
    // The set reports which patterns matched in no promised order. If it returns 4 and 1, rule 1
    // wins as the earlier one.
    const auto kind = static_cast<RuleKind>(*std::min_element(matched.begin(), matched.end()));
    const auto [user, address] = groups_[static_cast<std::size_t>(kind)];
    // Room for the whole match and groups 1 to 15, so a user or address group numbered above 15
    // would not fit.
    std::array<re2::StringPiece, 16> pieces;
    // RE2 works less when fewer groups are asked for, so the request stops at the later of the
    // two. With user in group 2 and address in group 3, it fills four pieces: the whole match and
    // groups 1 to 3.
    if (!vigilon::classify::RulePattern(kind).Match(text, 0, text.size(), re2::RE2::ANCHOR_START,
                                                    pieces.data(), std::max(user, address) + 1)) {
      return std::nullopt;
    }
    // Makes no copy: the views point into the bytes of the line passed in. Group 0 gives an empty
    // view instead of the whole match.
    auto view = [&](int group) {
      return group == 0 ? std::string_view()
                        : std::string_view(pieces[group].data(), pieces[group].size());
    };
    return vigilon::classify::Match{kind, view(user), view(address)};
  }

 private:
  re2::RE2::Set set_;
  std::vector<std::pair<int, int>> groups_;
};

// Built on first use and kept, because the library may call a benchmark function several times
// while it looks for an iteration count.
const Straightforward& StraightforwardClassifier() {
  static const Straightforward classifier;
  return classifier;
}

using vigilon::classify::Timestamps;

// Generated lines, checked once against what the generator meant them to be.
std::vector<std::string> Lines(double matching_share,
                               Timestamps stamps = Timestamps::kTraditional) {
  vigilon::loggen::Options options;
  // A fixed seed gives every classifier the same lines, so their rates can be compared.
  options.seed = 42;
  options.matching_share = matching_share;
  options.rfc3339_stamps = stamps == Timestamps::kRfc3339;
  std::vector<std::string> texts;
  for (auto& line : vigilon::loggen::Generate(options, 100000)) {
    const auto match = vigilon::classify::Classify(line.text, stamps);
    // A match must agree in rule, user and address; no match is right only when the generator
    // named no rule. For sudo and su lines the generator leaves the address empty, so the
    // classifier must report an empty one too.
    const bool expected = match ? vigilon::classify::RuleName(match->kind) == line.rule &&
                                      match->user == line.user && match->ip_address == line.address
                                : line.rule.empty();
    if (!expected) {
      std::fprintf(stderr, "generated line classified unexpectedly: %s\n", line.text.c_str());
      // Stops the whole run, also in builds without assertions, since rates over misclassified
      // lines would mean nothing.
      std::abort();
    }
    // The text is moved only after the comparison, because the match may still refer to its bytes.
    texts.push_back(std::move(line.text));
  }
  return texts;
}

// About 30% of the 100,000 lines match a rule. They are generated on the first call, before the
// timed loop in Run starts.
const std::vector<std::string>& RealisticMix() {
  static const std::vector<std::string> lines = Lines(0.3);
  return lines;
}

// The generator compares a draw below 1 with the share, so a share of 1.0 makes every line an
// event.
const std::vector<std::string>& AllMatching() {
  static const std::vector<std::string> lines = Lines(1.0);
  return lines;
}

// The same lines as RealisticMix and AllMatching, with RFC 3339 stamps.
const std::vector<std::string>& RealisticMixRfc3339() {
  static const std::vector<std::string> lines = Lines(0.3, Timestamps::kRfc3339);
  return lines;
}

const std::vector<std::string>& AllMatchingRfc3339() {
  static const std::vector<std::string> lines = Lines(1.0, Timestamps::kRfc3339);
  return lines;
}

// The values travel as integer benchmark arguments and show up as 0, 1 and 2 under "shape" in the
// results.
enum LongShape { kLongUser, kLongCommand, kLongNoMatch };

// One line of about `size` bytes whose bulk sits in the user name (invalidUser), in the
// sudo command (sudoSuccess), or in a message that no rule matches.
std::vector<std::string> LongLine(LongShape shape, std::size_t size) {
  const std::string header = "Mar  3 10:15:01 web1 ";
  switch (shape) {
    case kLongUser:
      return {header + "sshd[812]: Invalid user " + std::string(size, 'u') +
              " from 203.0.113.9 port 22"};
    case kLongCommand:
      return {header +
              "sudo:    alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/echo " +
              std::string(size, 'c')};
    case kLongNoMatch:
      return {header + "sshd[812]: pam_unix(sshd:session): " + std::string(size, 'n')};
  }
  return {};
}

// Needs at least one line, since lines[0] is read before the wrap check. The callable is a
// template parameter, so the compiler can inline it and no indirect call is added to the time.
template <class Classify>
void Run(benchmark::State& state, const std::vector<std::string>& lines, Classify classify) {
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[i];
    // Keeps the compiler from dropping a call whose result is otherwise unused.
    benchmark::DoNotOptimize(classify(line));
    bytes += line.size();
    // Wraps with a comparison, which spares the timed loop a division.
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Summed line by line because the loop may stop partway through the list, where an average over
  // all lines would be off.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Run receives the returned callable as an argument, so the rules are compiled before timing
// begins.
auto FastPath() {
  vigilon::classify::CompileRules();
  return [](const std::string& line) { return vigilon::classify::Classify(line); };
}

auto FastPathWith(Timestamps accepted) {
  vigilon::classify::CompileRules();
  return
      [accepted](const std::string& line) { return vigilon::classify::Classify(line, accepted); };
}

auto FastPathRecord() {
  vigilon::classify::CompileRules();
  return [](const std::string& line) { return vigilon::classify::ParseLine(line); };
}

// The static object needs no capture and outlives this function. Its set is compiled once, outside
// the timed loop.
auto SetAndSubmatchPath() {
  static const SetAndSubmatch classifier;
  return [](const std::string& line) { return classifier.Classify(line); };
}

auto StraightforwardPath() {
  const Straightforward& classifier = StraightforwardClassifier();
  // Capturing by reference is fine here because the classifier is a static that lives until exit.
  return [&classifier](const std::string& line) { return classifier.ParseLine(line); };
}

void BM_RealisticMix_Classify(benchmark::State& state) { Run(state, RealisticMix(), FastPath()); }
void BM_RealisticMix_ParseLine(benchmark::State& state) {
  Run(state, RealisticMix(), FastPathRecord());
}
void BM_RealisticMix_SetAndSubmatch(benchmark::State& state) {
  Run(state, RealisticMix(), SetAndSubmatchPath());
}
void BM_RealisticMix_Straightforward(benchmark::State& state) {
  Run(state, RealisticMix(), StraightforwardPath());
}
// RFC 3339 stamps under the settings that accept them, beside traditional stamps under
// `any`; compare with BM_RealisticMix_Classify.
void BM_RealisticMix_ClassifyRfc3339(benchmark::State& state) {
  Run(state, RealisticMixRfc3339(), FastPathWith(Timestamps::kRfc3339));
}
void BM_RealisticMix_ClassifyRfc3339UnderAny(benchmark::State& state) {
  Run(state, RealisticMixRfc3339(), FastPathWith(Timestamps::kAny));
}
void BM_RealisticMix_ClassifyTraditionalUnderAny(benchmark::State& state) {
  Run(state, RealisticMix(), FastPathWith(Timestamps::kAny));
}
void BM_AllMatching_Classify(benchmark::State& state) { Run(state, AllMatching(), FastPath()); }
void BM_AllMatching_ClassifyRfc3339(benchmark::State& state) {
  Run(state, AllMatchingRfc3339(), FastPathWith(Timestamps::kRfc3339));
}
void BM_AllMatching_SetAndSubmatch(benchmark::State& state) {
  Run(state, AllMatching(), SetAndSubmatchPath());
}
void BM_AllMatching_Straightforward(benchmark::State& state) {
  Run(state, AllMatching(), StraightforwardPath());
}

// The list holds a single line, so every iteration classifies that same line and one item is one
// whole long line.
void BM_LongLine_Classify(benchmark::State& state) {
  const auto lines = LongLine(static_cast<LongShape>(state.range(0)), state.range(1));
  Run(state, lines, FastPath());
}
void BM_LongLine_SetAndSubmatch(benchmark::State& state) {
  const auto lines = LongLine(static_cast<LongShape>(state.range(0)), state.range(1));
  Run(state, lines, SetAndSubmatchPath());
}
void BM_LongLine_Straightforward(benchmark::State& state) {
  const auto lines = LongLine(static_cast<LongShape>(state.range(0)), state.range(1));
  Run(state, lines, StraightforwardPath());
}

void LongLineArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "bytes"});
  for (int shape : {kLongUser, kLongCommand, kLongNoMatch}) {
    // The sizes are 10,240 and 1,048,576 bytes, a factor of about 102. A time that grows by much
    // more than that between them points to a cost that is worse than linear in the line length.
    for (int size : {10 * 1024, 1024 * 1024}) b->Args({shape, size});
  }
}

void BM_RuleSet(benchmark::State& state, std::string_view name) {
  const std::shared_ptr<const vigilon::classify::RuleSet> set = vigilon::bench::RuleSetNamed(name);
  // Into one match, line after line, as the collector classifies.
  vigilon::classify::RuleMatch match;
  Run(state, vigilon::bench::BenchLines(), [&set, &match](const std::string& line) {
    return set->Classify(line, Timestamps::kTraditional, match);
  });
}

BENCHMARK(BM_RealisticMix_Classify);
BENCHMARK(BM_RealisticMix_ParseLine);
BENCHMARK(BM_RealisticMix_SetAndSubmatch);
BENCHMARK(BM_RealisticMix_Straightforward);
BENCHMARK(BM_RealisticMix_ClassifyRfc3339);
BENCHMARK(BM_RealisticMix_ClassifyRfc3339UnderAny);
BENCHMARK(BM_RealisticMix_ClassifyTraditionalUnderAny);
BENCHMARK(BM_AllMatching_Classify);
BENCHMARK(BM_AllMatching_ClassifyRfc3339);
BENCHMARK(BM_AllMatching_SetAndSubmatch);
BENCHMARK(BM_AllMatching_Straightforward);
BENCHMARK(BM_LongLine_Classify)->Apply(LongLineArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongLine_SetAndSubmatch)->Apply(LongLineArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongLine_Straightforward)->Apply(LongLineArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vigilon::bench::TakeLogArgument(argc, argv);
  for (std::string_view name : vigilon::bench::kRuleSetNames) {
    benchmark::RegisterBenchmark(("BM_RuleSet/" + std::string(name)).c_str(), BM_RuleSet, name);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
