// The composition root: builds every part of the exporter in the order the process
// needs, owns every thread and handle, and stops them in order.
#pragma once

#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "app/periodic_task.h"
#include "app/source_runner.h"
#include "cli/parser.h"
#include "common/error.h"
#include "config/collector_config.h"
#include "exporter/registry.h"
#include "metrics/auth_collector.h"
#include "server/server.h"
#include "server/signals.h"
#include "state/state_keeper.h"

namespace vigilon::app {

class App {
 public:
  // Start-up before the command line is seen: registers every option and opens the log,
  // which the source thread reads once Run has restored any saved counts. Ends the process with
  // status 1 when the file at the fixed path cannot be read or decoded.
  App();

  // The body of the entry function: logging, set-up, serving until SIGINT, SIGTERM or a
  // serving error, then the stop. Returns the error that makes the exit status 1.
  // args are the command-line arguments after the program path. Once only.
  Status Run(std::string_view program_path, const std::vector<std::string>& args);

 private:
  // On SIGHUP: reads the rule keys of the file at the fixed path again (vigilon_rule_set,
  // vigilon_rule_files) and the rule files they name, and counts with those rules from the
  // next line; a problem leaves the running rules as they are. Where the ten built-in
  // rules alone count, before and after, says that there is nothing to reload. Every
  // outcome goes to the log and to standard error; the other keys are read at start only.
  // On the signal watcher's thread, the one that changes collector_config_ once running.
  void Reload();

  cli::Parser options_;
  config::collector::Config collector_config_;
  std::shared_ptr<exporter::Registry> members_;
  std::shared_ptr<metrics::VigilonCollector> collector_;
  SourceRunner source_;
  PeriodicTask series_sweeper_;  // drops idle series, when series_ttl asks for it
  std::unique_ptr<state::StateKeeper> state_keeper_;  // only with state_path set
  server::SignalWatcher signal_watcher_;
  std::unique_ptr<server::Server> server_;
  std::thread run_thread_;
};

}  // namespace vigilon::app
