// Classification cost per byte of lines crafted to make matching slow: a real message's
// beginning followed by one of its fragments over and over, up to the line's length. Each
// is measured beside an ordinary line of the same length (a sudo command with that many
// arguments) under the same rule set, and `vs_ordinary` says how many times as much a
// byte of it costs. BM_Hostile/<set>/<shape>/<bytes>; the sets are those of the other
// benchmarks and "operatorRule", the extended set and one rule of operator_rule.yml.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "classify/rule_set.h"
#include "rules/load_rules.h"
#include "rulesets/rule_sets.h"

namespace {

using vigilon::classify::RuleMatch;
using vigilon::classify::RuleSet;
using vigilon::classify::Timestamps;

constexpr std::string_view kSshHeader = "Mar  3 10:15:01 web1 sshd[812]: ";
constexpr std::string_view kSudoHeader = "Mar  3 10:15:01 web1 sudo[913]: ";
constexpr std::string_view kSuHeader = "Mar  3 10:15:01 web1 su[914]: ";

struct Shape {
  std::string_view name;
  std::string_view header;
  std::string_view begin;     // the message's first bytes
  std::string_view fragment;  // repeated up to the line's length
};

constexpr std::array kShapes = {
    Shape{"forFromPort", kSshHeader, "Failed password for ", "for x from y port 1 "},
    Shape{"failedPassword", kSshHeader, "Failed password for ", "Failed password for "},
    Shape{"acceptedFrom", kSshHeader, "Accepted publickey for ", "x from y "},
    Shape{"pamFailure", kSshHeader, "error: PAM: Authentication failure for ", "x from y "},
    Shape{"disconnecting", kSshHeader, "Disconnecting invalid user ", "x y port 1 "},
    Shape{"closedBy", kSshHeader, "Connection closed by invalid user ", "x y port 1 "},
    Shape{"pamUnix", kSshHeader,
          "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
          "rhost=",
          " user=x rhost="},
    Shape{"dropConnection", kSshHeader, "drop connection #1 from [", "1]:2 on [3]:4 penalty: ["},
    Shape{"sudoCommand", kSudoHeader,
          "  alice : ", "TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/true : "},
    Shape{"sudoIncorrect", kSudoHeader,
          "  alice : ", "3 incorrect password attempts ; PWD=/ ; USER=root ; COMMAND= : "},
    Shape{"suFor", kSuHeader, "FAILED su for ", "x by y for "},
    Shape{"runuser", kSuHeader, "FAILED RUNUSER (to ", "x) y on z (to "},
    Shape{"forFromPortWord", kSshHeader, "for ", "x from y port z "},
    Shape{"forPortFrom", kSshHeader, "for x port 1 ", "from y "},
    Shape{"sudoSeparators", kSudoHeader,
          "alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/true", " : x"},
    Shape{"sudoNoCommand", kSudoHeader, "alice : PWD=/ ; USER=root ; COMMAND=/bin/true",
          " : PWD=x ; USER=y"},
    Shape{"runuserOn", kSuHeader, "FAILED RUNUSER (to ", "x) y on  "},
};

std::string Repeated(std::string_view start, std::string_view fragment, std::size_t bytes) {
  std::string line(start);
  while (line.size() < bytes) line += fragment;
  line.resize(std::max(bytes, start.size()));
  return line;
}

std::string HostileLine(const Shape& shape, std::size_t bytes) {
  return Repeated(std::string(shape.header) + std::string(shape.begin), shape.fragment, bytes);
}

// The long lines real daemons write: sudo's, whose command line takes it to `bytes`.
std::string OrdinaryLine(std::size_t bytes) {
  return Repeated(std::string(kSudoHeader) +
                      "   alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/echo",
                  " word", bytes);
}

std::shared_ptr<const RuleSet> SetNamed(std::string_view name) {
  if (name != "operatorRule") return vigilon::bench::RuleSetNamed(name);
  vigilon::rules::RuleSources sources;
  sources.extended = true;
  sources.files = {VIGILON_OPERATOR_RULE};
  auto set = vigilon::rules::LoadRules(sources);
  if (!set) {
    std::fprintf(stderr, "%s\n", set.error().message().c_str());
    std::exit(1);
  }
  return *set;
}

const RuleSet& CachedSet(std::string_view name) {
  static std::map<std::string, std::shared_ptr<const RuleSet>, std::less<>> sets;
  auto it = sets.find(name);
  if (it == sets.end()) it = sets.emplace(std::string(name), SetNamed(name)).first;
  return *it->second;
}

// Seconds per byte of classifying `line`, over at least a tenth of a second.
double SecondsPerByte(const RuleSet& set, const std::string& line) {
  RuleMatch match;
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  std::chrono::duration<double> spent{};
  do {
    benchmark::DoNotOptimize(set.Classify(line, Timestamps::kTraditional, match));
    bytes += line.size();
    spent = std::chrono::steady_clock::now() - start;
  } while (spent.count() < 0.1);
  return spent.count() / static_cast<double>(bytes);
}

void BM_Hostile(benchmark::State& state, std::string_view set_name, const Shape* shape,
                std::size_t bytes) {
  const RuleSet& set = CachedSet(set_name);
  const std::string line = HostileLine(*shape, bytes);
  RuleMatch match;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.Classify(line, Timestamps::kTraditional, match));
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double per_byte =
      spent.count() / static_cast<double>(state.iterations()) / static_cast<double>(line.size());
  const double ordinary = SecondsPerByte(set, OrdinaryLine(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["ns_per_byte"] = per_byte * 1e9;
  state.counters["ordinary_ns_per_byte"] = ordinary * 1e9;
  state.counters["vs_ordinary"] = per_byte / ordinary;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::array<std::size_t, 6> kBytes = {1 << 10, 16 << 10, 128 << 10,
                                                 1 << 20, 4 << 20,  16 << 20};
  constexpr std::array<std::string_view, 4> kSets = {"standard", "extended", "operator50",
                                                     "operatorRule"};
  for (std::string_view set : kSets) {
    for (const Shape& shape : kShapes) {
      for (std::size_t bytes : kBytes) {
        const std::string name = "BM_Hostile/" + std::string(set) + "/" + std::string(shape.name) +
                                 "/" + std::to_string(bytes);
        benchmark::RegisterBenchmark(name.c_str(), BM_Hostile, set, &shape, bytes)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.05);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
