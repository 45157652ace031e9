/*
 * Turns the exporter's own state into metric families each time metrics are gathered. Collect
 * calls the functions held in SelfSources, wraps their figures in families and appends these to
 * the caller's vector; it keeps nothing between calls. An optional function that is not set leaves
 * its families out, and so does a process figure that could not be read.
 */
#include "selfmetrics/self_collector.h"

#include <optional>
#include <utility>

#include "selfmetrics/process_metrics.h"

namespace vigilon::selfmetrics {

namespace {

using exposition::MetricType;

// Appends a family with exactly one sample, which has no labels unless some are given. Families
// with a sample per rule, program or reason are put together in Collect instead.
void Add(std::vector<exposition::MetricFamily>& sink, std::string name, std::string help,
         MetricType type, double value, std::vector<exposition::LabelPair> labels = {}) {
  sink.push_back({std::move(name), std::move(help), type, {{std::move(labels), value}}});
}

// A missing value adds no family at all, because a 0 would look like a real reading.
void AddIfRead(std::vector<exposition::MetricFamily>& sink, std::string name, std::string help,
               MetricType type, std::optional<double> value) {
  if (value) Add(sink, std::move(name), std::move(help), type, *value);
}

}  // namespace

SelfCollector::SelfCollector(SelfSources sources) : sources_(std::move(sources)) {}

void SelfCollector::Collect(std::vector<exposition::MetricFamily>& sink) const {
  // Every state other than kFollowing gives 0, so a state added later counts as down until it is
  // named here.
  const bool up = sources_.state() == source::SourceState::kFollowing;
  // Taken once, so that the lines read, the lines skipped and the reopens come from the same call.
  // The state and the matched lines are fetched by calls of their own and can belong to a slightly
  // different moment.
  const source::SourceStats stats = sources_.stats();
  Add(sink, "vigilon_exporter_source_up",
      "Whether the log source is being followed (1) or is starting, waiting or failed (0).",
      MetricType::Gauge, up ? 1 : 0);
  // Samples hold doubles, which represent whole counts exactly up to 2^53.
  Add(sink, "vigilon_exporter_lines_read_total", "Total number of log lines read from the source.",
      MetricType::Counter, static_cast<double>(stats.lines_read));
  Add(sink, "vigilon_exporter_lines_matched_total",
      "Total number of log lines that matched a rule and were counted.", MetricType::Counter,
      static_cast<double>(sources_.lines_matched()));
  Add(sink, "vigilon_exporter_lines_skipped_total",
      "Total number of log lines skipped for being too long.", MetricType::Counter,
      static_cast<double>(stats.lines_skipped));
  Add(sink, "vigilon_exporter_source_reopens_total",
      "Total number of times the log was opened again after rotation, truncation or removal.",
      MetricType::Counter, static_cast<double>(stats.reopens));
  // The information is in the label; the value stays 1 so that queries can multiply by it to
  // attach the version to other series.
  Add(sink, "vigilon_exporter_build_info",
      "A metric with a constant '1' value labeled by the version of the exporter.",
      MetricType::Gauge, 1, {{"version", sources_.version}});
  // Calling an empty std::function throws, hence the test before each optional source. state,
  // stats and lines_matched are called without one and have to be set.
  if (sources_.bound_counts) {
    exposition::MetricFamily dropped{
        "vigilon_exporter_series_dropped_total",
        "Total number of series of a family removed for not being incremented within "
        "series_ttl.",
        MetricType::Counter,
        {}};
    exposition::MetricFamily overflowed{
        "vigilon_exporter_series_overflowed_total",
        "Total number of log lines counted in a family's overflow series because the family "
        "was at its limit of series.",
        MetricType::Counter,
        {}};
    // One pass over one result fills both families, so they list the same names in the same order.
    // An entry with overflowed 3 and dropped 2 adds a sample of 2 to the first family and one of 3
    // to the second.
    for (const FamilyBoundCounts& counts : sources_.bound_counts()) {
      dropped.samples.push_back({{{"family", counts.family}}, static_cast<double>(counts.dropped)});
      overflowed.samples.push_back(
          {{{"family", counts.family}}, static_cast<double>(counts.overflowed)});
    }
    // Both are appended even when the source returned no entries, and then hold no samples.
    sink.push_back(std::move(dropped));
    sink.push_back(std::move(overflowed));
  }
  if (sources_.rule_matches) {
    exposition::MetricFamily matches{
        "vigilon_exporter_rule_matches_total",
        "Total number of log lines that a rule matched and were counted.", MetricType::Counter};
    for (const RuleMatches& rule : sources_.rule_matches()) {
      matches.samples.push_back({{{"rule", rule.rule}}, static_cast<double>(rule.lines)});
    }
    sink.push_back(std::move(matches));
  }
  if (sources_.unmatched_lines) {
    exposition::MetricFamily unmatched{
        "vigilon_exporter_unmatched_lines_total",
        "Total number of log lines of an authentication program (or of PAM's modules: "
        "program \"pam\") that no rule matched.",
        MetricType::Counter};
    for (const ProgramLines& program : sources_.unmatched_lines()) {
      unmatched.samples.push_back(
          {{{"program", program.program}}, static_cast<double>(program.lines)});
    }
    sink.push_back(std::move(unmatched));
  }

  if (sources_.auth_counts) {
    // A single call serves the checks, the refusals and the waiting addresses below.
    const AuthCounts auth = sources_.auth_counts();
    Add(sink, "vigilon_exporter_basic_auth_checks_total",
        "Total number of passwords checked with bcrypt.", MetricType::Counter,
        static_cast<double>(auth.checks));
    exposition::MetricFamily refusals{
        "vigilon_exporter_basic_auth_refusals_total",
        "Total number of requests refused by basic auth, by reason: no_credentials (missing "
        "or malformed), wrong_credentials (checked, and wrong), delayed (not checked: the "
        "client's address waits after failed checks).",
        MetricType::Counter,
        {}};
    // All three reasons are written even at 0, so each series exists before its first refusal and
    // an increase from 0 can be seen.
    for (const auto& [reason, count] : {std::pair{"delayed", auth.refused_delayed},
                                        std::pair{"no_credentials", auth.refused_missing},
                                        std::pair{"wrong_credentials", auth.refused_wrong}}) {
      refusals.samples.push_back({{{"reason", reason}}, static_cast<double>(count)});
    }
    sink.push_back(std::move(refusals));
    // A gauge, since the number falls again when addresses have waited out their delay.
    Add(sink, "vigilon_exporter_basic_auth_delayed_addresses",
        "Client addresses (IPv6: /64 blocks) whose next password check waits out a delay "
        "after failures.",
        MetricType::Gauge, static_cast<double>(auth.delayed_addresses));
  }

  // Read once for the four families below; each figure can be missing independently of the others.
  const ProcessMetrics process = ReadProcessMetrics();
  AddIfRead(sink, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
            MetricType::Counter, process.cpu_seconds);
  AddIfRead(sink, "process_resident_memory_bytes", "Resident memory size in bytes.",
            MetricType::Gauge, process.resident_memory_bytes);
  AddIfRead(sink, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
            process.open_fds);
  AddIfRead(sink, "process_start_time_seconds",
            "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
            process.start_time_seconds);
}

}  // namespace vigilon::selfmetrics
