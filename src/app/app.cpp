#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/manual.h"
#include "app/version.h"
#include "classify/auth_programs.h"
#include "classify/classifier.h"
#include "common/process.h"
#include "config/fixed_path.h"
#include "config/misplaced_keys.h"
#include "config/options.h"
#include "config/server_config.h"
#include "logger/log.h"
#include "logger/setup.h"
#include "rules/load_rules.h"
#include "selfmetrics/self_collector.h"
#include "server/exit_signal.h"
#include "server/ratelimit_middleware.h"
#include "server/signals.h"
#include "source/open_line_source.h"

namespace vigilon::app {

namespace {

constexpr std::string_view kProgramName = "vigilon_exporter";

rules::RuleSources RuleSourcesOf(const config::collector::Config& config) {
  return {.extended = config.Rules == config::collector::RuleSetKind::kExtended,
          .files = config.RuleFiles};
}

// Whether a key chooses rules other than the ten built-in ones alone.
bool MoreRules(const config::collector::Config& config) {
  return config.Rules != config::collector::RuleSetKind::kStandard || !config.RuleFiles.empty();
}

// Whether two readings of the fixed file agree on where the lines come from.
bool SameSource(const config::collector::Config& a, const config::collector::Config& b) {
  return a.Source == b.Source && a.VigilonPath == b.VigilonPath && a.JournalDir == b.JournalDir &&
         a.Timestamps == b.Timestamps;
}

}  // namespace

App::App() {
  // 0. Writing to a standard output or error whose reader has gone must fail with EPIPE,
  //    not end the process: before anything is written.
  server::IgnoreBrokenPipes();
  //    SIGHUP waits for the signal watcher, before any thread is started.
  server::HoldHangUps();
  // 1. The parser registered its own options (help among them) when it was built;
  //    the options that follow are listed by --help in this order.
  // 2. The scrape options.
  config::RegisterScrapeOptions(options_);
  // 3. The config option, and the letter h for help; then the exporter registry, empty.
  config::RegisterConfigOption(options_);
  options_.SetManual(ExporterManual());
  members_ = exporter::NewRegistry();
  // 4. The classification rules, then the collector: its keys come from the file at the
  //    fixed path whatever --config will say, since the command line is not parsed yet;
  //    they choose the rule set, and the rule files to read.
  classify::CompileRules();
  if (Status err = config::collector::LoadConfigFromFile(std::string(config::kFixedConfigPath),
                                                         collector_config_)) {
    LOG_ERRORF("Error loading config file: {}", *err);
    ExitProcess(1);
  }
  Result<std::shared_ptr<const classify::RuleSet>> rules =
      rules::LoadRules(RuleSourcesOf(collector_config_));
  if (!rules) {
    LOG_ERRORF("Error loading the rules: {}", rules.error());
    ExitProcess(1);
  }
  collector_ =
      metrics::NewVigilonCollector(std::move(*rules), source::LineTimestamps(collector_config_));
  members_->Register(collector_);
  //    From here on the log is open, while the rest of start-up goes on; it is read
  //    once set-up has told whether counts saved by an earlier run are to be restored.
  //    The source thread classifies the lines and hands them to the collector in
  //    batches, counted by the collector's own thread while the next one is classified;
  //    whatever waits is counted when the source has no more lines for now.
  source_.StartHeld(
      collector_config_,
      [collector = collector_.get()](std::string_view line) { collector->CountLineLater(line); },
      [collector = collector_.get()] { collector->CaughtUp(); });
  // 5. The rate-limit options.
  server::RegisterRateLimitOptions(options_);
}

Status App::Run(std::string_view program_path, const std::vector<std::string>& args) {
  // Diagnostics go to standard error until set-up switches them to the log file.
  logger::InitDefaultLog();
  std::string version(kVersion);
  if (version.empty()) version = kFallbackVersion;

  auto prom_reg = std::make_shared<exposition::Registry>();
  auto exit_signal = std::make_shared<server::ExitSignal>();
  server_ = std::make_unique<server::Server>(std::string(kProgramName), std::move(version),
                                             config::server::DefaultConfig(), prom_reg, exit_signal,
                                             options_, members_);
  server::Server& server = *server_;
  server.PrintVersion();

  // Set-up: parses the command line (help and command-line errors end the process
  // here), reads --config, switches logging to the file, sets up HTTP.
  if (Status err = server.SetUp(program_path, args)) {
    LOG_ERRORF("SetUp error: {}", *err);
    return err;
  }
  // A key in a file whose reader does not use it changes nothing: say so, where the
  // operator looks at start-up and in the log.
  for (std::string& warning : config::MisplacedKeyWarnings(std::string(config::kFixedConfigPath),
                                                           config::ConfigPath(options_))) {
    logger::LogAlsoToStderr(logger::Level::Warning, std::move(warning));
  }
  // Counting began before --config was read: series beyond the limit counted so far
  // are folded into the overflow series, before any scrape can see them. Idle series
  // are looked for once a minute. A negative value means no bound, as 0 does.
  const config::server::Config& common = server.CommonConfig;
  collector_->BoundSeries(
      static_cast<std::size_t>(std::max<std::int64_t>(common.MaxSeriesPerFamily, 0)),
      std::max<std::int64_t>(common.SeriesTtl, 0));
  if (common.SeriesTtl > 0) {
    series_sweeper_.Start(std::chrono::minutes(1),
                          [collector = collector_] { collector->DropIdleSeries(); });
  }

  // With a state file, the counts an earlier run saved are restored before the source
  // reads a line or a scrape can be served, and saved again as lines are counted.
  Continuation continuation;
  if (const std::string& path = server.CommonConfig.StatePath; !path.empty()) {
    state_keeper_ = std::make_unique<state::StateKeeper>(path, state::SourceIdOf(collector_config_),
                                                         *collector_);
    continuation.start_at = state_keeper_->Restore();
    continuation.after_line = [keeper = state_keeper_.get()](const source::LineSource& source) {
      keeper->AfterLine(source);
    };
    continuation.caught_up = [keeper = state_keeper_.get()](const source::LineSource& source) {
      keeper->CaughtUp(source);
    };
    continuation.at_end = [keeper = state_keeper_.get()](const source::LineSource& source) {
      keeper->AtEnd(source);
    };
  }
  if (server.CommonConfig.SelfMetrics) collector_->CountUnmatchedLines();
  source_.Begin(std::move(continuation));

  // The exporter's own metrics join the registry only when the file that --config
  // names asks for them, before the first scrape can be served.
  if (server.CommonConfig.SelfMetrics) {
    selfmetrics::SelfSources sources{
        .state = [this] { return source_.state(); },
        .stats = [this] { return source_.stats(); },
        .lines_matched = [collector = collector_] { return collector->lines_matched(); },
        .bound_counts =
            [collector = collector_] {
              std::vector<selfmetrics::FamilyBoundCounts> counts;
              collector->ForEachFamily([&counts](const metrics::CounterFamily& f) {
                counts.push_back(
                    {.family = f.name(), .overflowed = f.overflowed(), .dropped = f.dropped()});
              });
              return counts;
            },
        .unmatched_lines =
            [collector = collector_] {
              const metrics::VigilonCollector::UnmatchedLines lines = collector->unmatched_lines();
              std::vector<selfmetrics::ProgramLines> programs;
              for (std::size_t i = 0; i < lines.size(); ++i) {
                programs.push_back({std::string(classify::kAuthPrograms[i]), lines[i]});
              }
              return programs;
            },
        .auth_counts = server.basicAuth
                           ? std::function<selfmetrics::AuthCounts()>([auth = server.basicAuth] {
                               const server::BasicAuth::Counts c = auth->counts();
                               return selfmetrics::AuthCounts{
                                   .checks = c.checks,
                                   .refused_missing = c.refused_missing,
                                   .refused_wrong = c.refused_wrong,
                                   .refused_delayed = c.delayed,
                                   .delayed_addresses = c.delayed_addresses,
                               };
                             })
                           : nullptr,
        .version = server.Version,
    };
    // Lines matched per rule only where more than the ten built-in rules count.
    if (MoreRules(collector_config_)) {
      sources.rule_matches = [collector = collector_] {
        std::vector<selfmetrics::RuleMatches> matches;
        collector->ForEachRule([&matches](const std::string& rule, std::uint64_t lines) {
          matches.push_back({rule, lines});
        });
        return matches;
      };
    }
    members_->Register(std::make_shared<selfmetrics::SelfCollector>(std::move(sources)));
  }
  // SIGHUP reads the rule keys of the fixed file again, and the rule files they name.
  signal_watcher_.OnHangUp([this] { Reload(); });

  // The run thread starts the signal watcher, then serves until the HTTP server stops;
  // a serving error is kept for the exit status and raises the exit signal.
  run_thread_ = std::thread([this, &server] {
    if (Status err = server.Run(signal_watcher_)) {
      LOG_ERRORF("Run error: {}", *err);
      server.SetError(std::move(err));
    }
    server.Exit();
  });

  // The stop, in order: wait for the exit signal (first SIGINT or SIGTERM, or the end of
  // serving); shut the HTTP server down within its deadline, after which serving has
  // returned and the run thread ends; end the signal watcher if no signal came; stop
  // the line source so that nothing counts any more (its thread saves the state last).
  exit_signal->Wait();
  server.Stop();
  run_thread_.join();
  signal_watcher_.Stop();
  source_.Stop();
  series_sweeper_.Stop();
  LOG_INFO("Exit exporter server completed");
  return server.Error();
}

void App::Reload() {
  using logger::Level;
  const auto failed = [](const Error& error) {
    logger::LogAlsoToStderr(
        Level::Error, fmt::format("Reloading the rules failed, the rules in use stay: {}", error));
  };
  config::collector::Config read;
  const std::string fixed(config::kFixedConfigPath);
  if (Status err = config::collector::LoadConfigFromFile(fixed, read)) {
    failed(*err);
    return;
  }
  if (!SameSource(read, collector_config_)) {
    logger::LogAlsoToStderr(
        Level::Warning,
        fmt::format("SIGHUP: where the lines come from changed in {}, which takes effect at a "
                    "restart",
                    fixed));
  }
  if (!MoreRules(read) && !MoreRules(collector_config_)) {
    logger::LogAlsoToStderr(Level::Info,
                            "SIGHUP: nothing to reload, neither vigilon_rule_set nor "
                            "vigilon_rule_files asks for more than the ten built-in rules (other "
                            "settings are read at start only)");
    return;
  }
  LOG_INFO("Reloading the rules");
  Result<std::shared_ptr<const classify::RuleSet>> rules = rules::LoadRules(RuleSourcesOf(read));
  if (!rules) {
    failed(rules.error());
    return;
  }
  collector_config_.Rules = read.Rules;
  collector_config_.RuleFiles = read.RuleFiles;
  const std::size_t rule_count = (*rules)->rules().size();
  const std::size_t families = (*rules)->families().size();
  const metrics::VigilonCollector::FamiliesLost lost = collector_->SwitchRules(std::move(*rules));
  for (const std::string& family : lost.relabelled) {
    logger::LogAlsoToStderr(
        Level::Warning,
        fmt::format("Reloaded the rules: family {} has other label names now, its counts start "
                    "again from zero",
                    family));
  }
  for (const std::string& family : lost.dropped) {
    logger::LogAlsoToStderr(
        Level::Info,
        fmt::format("Reloaded the rules: no rule counts in family {} any more, it is dropped",
                    family));
  }
  logger::LogAlsoToStderr(Level::Info, fmt::format("Reloaded the rules: {} rules in {} families",
                                                   rule_count, families));
}

}  // namespace vigilon::app
