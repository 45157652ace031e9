// The server's record: logging, listening address and metrics path, with the built-in
// defaults, and its reader of the file that --config names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logger/config.h"
#include "yaml/binding.h"

namespace vigilon::config::server {

struct Config {
  logger::Config Logging;    // key log
  std::string Address;       // key address
  std::int64_t Port = 0;     // key port
  std::string MetricsPath;   // key metricsPath
  bool SelfMetrics = false;  // key self_metrics: the exporter's own families on /metrics
  // key max_series_per_family: series a counter family holds at most, beyond which new
  // ones are counted in its overflow series; 0 (or less) for no limit
  std::int64_t MaxSeriesPerFamily = 0;
  // key series_ttl: nanoseconds after its last increment a series is dropped; 0 (or
  // less) for never
  std::int64_t SeriesTtl = 0;
  std::string StatePath;  // key state_path: where counts are kept across restarts; empty: off
  // key web_config_file: TLS, basic auth and extra headers (config/web_config.h); empty:
  // plain HTTP open to all
  std::string WebConfigFile;
};

// Level "debug", log file "/var/log/exporter.log", size "10MB", age 168h, address
// "127.0.0.1", port 8080, metrics path "/metrics", no self-metrics, no bound on series, no state
// file, no web configuration file.
const Config& DefaultConfig();

// The keys of the server's record in the configuration file.
yaml::Binding Bind(Config& config);

// Every key of the file --config names, with its default: the server's record, then the
// scrape settings.
std::vector<yaml::KeyDescription> DescribeKeys();

// Reads the file over `config`. Never fails: a file that cannot be read or decoded is
// logged ("Failed to read config file: ...", "Failed to parse config file: ...", then
// "Use default config"), and `config` keeps what it held, except that with type errors
// the file's good keys still apply. Success logs "Loaded config file from: <path>" and
// "CommonConfig file loaded".
void LoadConfig(const std::string& path, Config& config);

}  // namespace vigilon::config::server
