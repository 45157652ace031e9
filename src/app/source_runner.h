// The line source and the thread that runs it: opened on that thread, stopped and
// joined by its owner.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "config/collector_config.h"
#include "source/line_source.h"

namespace vigilon::app {

class SourceRunner {
 public:
  SourceRunner() = default;
  ~SourceRunner();  // Stop
  SourceRunner(const SourceRunner&) = delete;
  SourceRunner& operator=(const SourceRunner&) = delete;

  // Starts the source thread and returns at once. The thread opens the source the
  // record names; when that fails it logs "Error opening vigilon file: <error>" (for the
  // journal "Error opening the systemd journal: <error>") and ends the process with
  // status 1, at whatever point the rest of start-up has reached.
  // Otherwise it hands every line to `sink` until the source stops or fails for good.
  // Once only.
  void Start(config::collector::Config config, source::LineSink sink);

  // Stops the source, whether it is still opening or already running, and joins the
  // thread. The sink is not called after this returns.
  void Stop();

  // Where the source stands and what it has counted; kStarting and zeros until it is
  // open. Callable from any thread.
  source::SourceState state() const;
  source::SourceStats stats() const;

 private:
  void RunSource(const config::collector::Config& config, const source::LineSink& sink);

  mutable std::mutex mu_;
  bool stopping_ = false;                       // guarded by mu_
  std::unique_ptr<source::LineSource> source_;  // guarded by mu_; set once opened
  std::thread thread_;
};

}  // namespace vigilon::app
