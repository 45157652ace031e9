// The server configuration: its record with the built-in defaults, the --config option,
// and the two readers of the file it names (into the server configuration, and into
// any other record such as the scrape settings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/parser.h"
#include "common/error.h"
#include "config/settings.h"
#include "logger/config.h"
#include "yaml/binding.h"

namespace vigilon::exporter {

struct Config {
  logger::Config Logging;   // key log
  std::string Address;      // key address
  std::int64_t Port = 0;    // key port
  std::string MetricsPath;  // key metricsPath
};

inline constexpr std::string_view kDefaultConfigPath = "/etc/kyt-exporter/vigilon-exporter.yaml";

// Level "debug", log file "/var/log/exporter.log", size "10MB", age 168h, address
// "127.0.0.1", port 8080, metrics path "/metrics".
const Config& DefaultConfig();

// The keys of the server configuration in the configuration file.
yaml::Binding Bind(Config& config);

// Registers --config (-c, default kDefaultConfigPath) and gives --help the letter h.
void RegisterOptions(cli::Parser& parser);

// The value of --config on the process-wide command line.
std::string ConfigPath();

// Reads the file over `config`. Never fails: a file that cannot be read or decoded is
// logged ("Failed to read config file: ...", "Failed to parse config file: ...", then
// "Use default config"), and `config` keeps what it held, except that with type errors
// the file's good keys still apply. Success logs "Loaded config file from: <path>" and
// "CommonConfig file loaded".
void LoadConfig(const std::string& path, Config& config);

// Decodes the first document of the file into the record. A missing file (or one whose
// status cannot be read) is logged ("<path> file not found", then "Use default config"
// at debug) and is no error. Otherwise the error of opening ("Failed to open config
// file: ..." is logged too), of reading, or of decoding; a file without a document
// gives "EOF".
Status Unpack(const std::string& path, const yaml::Binding& record);
Status Unpack(const std::string& path, config::Settings& settings);

}  // namespace vigilon::exporter
