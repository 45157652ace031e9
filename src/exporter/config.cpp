/*
 * Holds the server's default settings, ties its fields to YAML keys and reads configuration files
 * in two ways. LoadConfig logs a failure and lets the caller carry on with what the record holds,
 * while Unpack returns failures other than a missing file. Both decode through a yaml::Binding,
 * which the Bind functions build from a record.
 */
#include "exporter/config.h"

#include <sys/stat.h>

#include "logger/log.h"
#include "yaml/file.h"

namespace vigilon::exporter {

const Config& DefaultConfig() {
  // The age is in nanoseconds: 168 * 3600 * 1,000,000,000 = 604,800,000,000,000. The first factor
  // is 64 bits wide because the product would overflow a 32-bit int.
  static const Config defaults{
      .Logging = {.Level = "debug",
                  .LogPath = "/var/log/exporter.log",
                  .MaxSize = "10MB",
                  .MaxAge = std::int64_t{168} * 3600 * 1'000'000'000},
      .Address = "127.0.0.1",
      .Port = 8080,
      .MetricsPath = "/metrics",
  };
  return defaults;
}

// The binding receives the addresses of config's fields, so config must stay in place until
// decoding is done.
yaml::Binding Bind(Config& config) {
  yaml::Binding logging("logger.Config");
  logging.Text("level", &config.Logging.Level)
      .Text("log_path", &config.Logging.LogPath)
      .Text("max_size", &config.Logging.MaxSize)
      .Duration("max_age", &config.Logging.MaxAge);
  yaml::Binding binding("exporter.Config");
  binding.Mapping("log", std::move(logging))
      .Text("address", &config.Address)
      .Int64("port", &config.Port)
      .Text("metricsPath", &config.MetricsPath);
  return binding;
}

void RegisterOptions(cli::Parser& parser) {
  parser.Add({.long_name = "config",
              .help = "Configuration file",
              .short_letter = 'c',
              .default_text = std::string(kDefaultConfigPath)});
  parser.SetShort("help", 'h');
}

std::string ConfigPath() { return cli::CommandLine().Text("config"); }

void LoadConfig(const std::string& path, Config& config) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) {
    LOG_ERRORF("Failed to read config file: {}", text.error());
    LOG_INFO("Use default config");
    return;
  }
  if (Status error = yaml::Decode(*text, Bind(config))) {
    LOG_ERRORF("Failed to parse config file: {}", *error);
    LOG_INFO("Use default config");
    return;
  }
  LOG_INFOF("Loaded config file from: {}", path);
  LOG_INFO("CommonConfig file loaded");
}

Status Unpack(const std::string& path, const yaml::Binding& record) {
  struct stat status;
  // Any failure of stat counts as a missing file and leaves the record untouched; failures after
  // this point reach the caller.
  if (::stat(path.c_str(), &status) != 0) {
    LOG_ERRORF("{} file not found", path);
    LOG_DEBUG("Use default config");
    return std::nullopt;
  }
  Result<yaml::OpenFile> file = yaml::OpenFile::Open(path);
  if (!file) {
    LOG_ERROR("Failed to open config file: ", file.error());
    return file.error();
  }
  Result<std::string> text = file->ReadAll();
  if (!text) return Error::Wrap("yaml: input error", text.error());
  return yaml::Decode(*text, record, yaml::NoDocument::kEof);
}

Status Unpack(const std::string& path, config::Settings& settings) {
  return Unpack(path, config::Bind(settings));
}

}  // namespace vigilon::exporter
