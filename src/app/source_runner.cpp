#include "app/source_runner.h"

#include <utility>

#include "common/process.h"
#include "logger/log.h"
#include "source/open_line_source.h"
#include "tail/run_or_exit.h"

namespace vigilon::app {

SourceRunner::~SourceRunner() { Stop(); }

void SourceRunner::Start(config::collector::Config config, source::LineSink sink) {
  thread_ = std::thread(
      [this, config = std::move(config), sink = std::move(sink)] { RunSource(config, sink); });
}

void SourceRunner::RunSource(const config::collector::Config& config,
                             const source::LineSink& sink) {
  auto opened = source::OpenLineSource(config);
  if (!opened) {
    if (config.Source == config::collector::SourceKind::kJournal) {
      LOG_ERRORF("Error opening the systemd journal: {}", opened.error());
    } else {
      LOG_ERRORF("Error opening vigilon file: {}", opened.error());
    }
    ExitProcess(1);
  }
  source::LineSource* running = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    source_ = std::move(opened.value());
    running = source_.get();
  }
  // Returns after Stop, or when the source has failed for good; the counts then stay
  // as they are while the process goes on serving them.
  tail::RunOrExit(*running, sink);
}

void SourceRunner::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (source_) source_->Stop();
  }
  if (thread_.joinable()) thread_.join();
}

source::SourceState SourceRunner::state() const {
  std::lock_guard lock(mu_);
  return source_ ? source_->state() : source::SourceState::kStarting;
}

source::SourceStats SourceRunner::stats() const {
  std::lock_guard lock(mu_);
  return source_ ? source_->source_stats() : source::SourceStats{};
}

}  // namespace vigilon::app
