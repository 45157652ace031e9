#include "server/entry.h"

#include <memory>
#include <thread>

#include "classify/classifier.h"
#include "cli/parser.h"
#include "config/options.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "logger/log.h"
#include "logger/setup.h"
#include "metrics/auth_collector.h"
#include "server/ratelimit_middleware.h"
#include "server/server.h"

namespace vigilon::server {

void StartUp() {
  cli::Parser& options = cli::CommandLine();
  config::RegisterOptions(options);
  exporter::RegisterOptions(options);
  exporter::ProcessRegistry();
  classify::CompileRules();
  metrics::StartUp();
  RegisterRateLimitOptions(options);
}

Status Run(std::string name, std::string version, std::string_view program_path,
           const std::vector<std::string>& args) {
  logger::InitDefaultLog();
  if (version.empty()) version = "1.0.0";

  auto prom_reg = std::make_shared<exposition::Registry>();
  auto exit_signal = std::make_shared<ExitSignal>();
  // The server object lives until the process ends: the run thread, the signal watcher
  // and connections still in progress use it while the process exits.
  auto& server = *new Server(std::move(name), std::move(version), exporter::DefaultConfig(),
                             prom_reg, exit_signal);
  server.PrintVersion();

  if (Status err = server.SetUp(program_path, args)) {
    LOG_ERRORF("SetUp error: {}", *err);
    return err;
  }

  // The run thread is never joined: the process ends when this function returns.
  std::thread([&server] {
    if (Status err = server.Run()) {
      LOG_ERRORF("Run error: {}", *err);
      server.SetError(std::move(err));
    }
    server.Exit();
  }).detach();

  exit_signal->Wait();
  server.Stop();
  LOG_INFO("Exit exporter server completed");
  return server.Error();
}

}  // namespace vigilon::server
