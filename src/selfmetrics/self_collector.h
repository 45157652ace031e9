// The exporter's own metrics: the state and counts of the line source, the lines that
// matched a rule, the version, what basic auth refused, and the standard process
// families.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "exposition/model.h"
#include "source/line_source.h"

namespace vigilon::selfmetrics {

// What bounding the series of one counter family has done so far.
struct FamilyBoundCounts {
  std::string family;
  std::uint64_t overflowed = 0;  // increments sent to the overflow series
  std::uint64_t dropped = 0;     // series removed for being idle
};

// How many lines one rule matched.
struct RuleMatches {
  std::string rule;
  std::uint64_t lines = 0;
};

// How many lines of one authentication program no rule matched.
struct ProgramLines {
  std::string program;
  std::uint64_t lines = 0;
};

// What basic auth has checked and refused so far.
struct AuthCounts {
  std::uint64_t checks = 0;             // bcrypt runs
  std::uint64_t refused_missing = 0;    // no credentials or malformed ones
  std::uint64_t refused_wrong = 0;      // checked, and wrong
  std::uint64_t refused_delayed = 0;    // not checked: the address waits after failures
  std::uint64_t delayed_addresses = 0;  // address groups waiting now
};

// Where the collector reads its figures at each gathering; every function is called
// on the gathering thread and must be safe there.
struct SelfSources {
  std::function<source::SourceState()> state;
  std::function<source::SourceStats()> stats;
  std::function<std::uint64_t()> lines_matched;
  std::function<std::vector<FamilyBoundCounts>()> bound_counts{};  // optional
  std::function<std::vector<RuleMatches>()> rule_matches{};        // optional
  std::function<std::vector<ProgramLines>()> unmatched_lines{};    // optional
  std::function<AuthCounts()> auth_counts{};                       // optional: with basic auth
  std::string version;
};

class SelfCollector : public exporter::Metric {
 public:
  explicit SelfCollector(SelfSources sources);
  void Collect(std::vector<exposition::MetricFamily>& sink) const override;

 private:
  const SelfSources sources_;
};

}  // namespace vigilon::selfmetrics
