// The server object that carries the running exporter: set-up in its fixed order, the
// HTTP side, serving on the run thread, and the graceful stop.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "common/error.h"
#include "config/server_config.h"
#include "config/settings.h"
#include "exporter/registry.h"
#include "exposition/registry.h"
#include "http/handler.h"
#include "http/server.h"
#include "server/basic_auth.h"
#include "server/exit_signal.h"
#include "server/request.h"
#include "server/signals.h"

namespace vigilon::server {

class Server {
 public:
  // `options` holds every option registered; set-up parses the command line into it.
  // `members` is the exporter registry, which set-up makes a collector of prom_reg.
  Server(std::string name, std::string version, config::server::Config common_config,
         std::shared_ptr<exposition::Registry> prom_reg, std::shared_ptr<ExitSignal> exit_signal,
         cli::Parser& options, std::shared_ptr<exporter::Registry> members);

  // Set-up, on the main thread; args are the command-line arguments after the program.
  Status SetUp(std::string_view program_path, const std::vector<std::string>& args);
  Status loadConfig();
  Status setupLog();
  Status setupHttpServer();

  // Body of the run thread: starts the signal watcher, then serves until the HTTP
  // server stops.
  Status Run(SignalWatcher& signal_watcher);
  // Graceful stop of the HTTP server within one second; main thread, once.
  void Stop();
  // Raises the exit signal; the first call wins.
  void Exit();
  void PrintVersion();

  // Handler of the metrics path: the middleware chain, then the exposition.
  void ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& r);
  void Use(std::vector<HandlerFunc> middlewares);
  void healthzHandler(http::ResponseWriter& w, const http::IncomingRequest& r);

  // The error that ended serving, if any; safe to read from any thread.
  Status Error() const;
  void SetError(Status error);

  std::string Name;
  std::string Version;
  config::server::Config CommonConfig;
  std::shared_ptr<exposition::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::shared_ptr<ExitSignal> exitSignal;
  config::Settings ExporterConfig;
  std::unique_ptr<http::Server> server;
  // With basic_auth_users in the web configuration file, for the self-metrics.
  std::shared_ptr<BasicAuth> basicAuth;

 private:
  cli::Parser& options_;
  std::shared_ptr<exporter::Registry> members_;
  mutable std::mutex error_mu_;
  Status error_;
  std::once_flag callback_;
  http::Handler healthz_;
};

}  // namespace vigilon::server
