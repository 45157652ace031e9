/*
 * Supplies the server's built-in defaults and overlays a YAML file on a record the caller passes
 * in. Bind ties each key to a field's address, and LoadConfig decodes through that binding.
 * Failures are logged instead of returned, so the caller cannot tell them from success.
 */
#include "config/server_config.h"

#include "logger/log.h"
#include "yaml/file.h"

namespace vigilon::config::server {

const Config& DefaultConfig() {
  // Built once, on the first call. MaxAge is in nanoseconds: 168 hours make 604,800,000,000,000,
  // and starting the product as int64_t keeps it from overflowing a 32-bit int. MaxSeriesPerFamily
  // and SeriesTtl are not named and keep their 0.
  static const Config defaults{
      .Logging = {.Level = "debug",
                  .LogPath = "/var/log/exporter.log",
                  .MaxSize = "10MB",
                  .MaxAge = std::int64_t{168} * 3600 * 1'000'000'000},
      .Address = "127.0.0.1",
      .Port = 8080,
      .MetricsPath = "/metrics",
      .SelfMetrics = false,
      .StatePath = "",
      .WebConfigFile = "",
  };
  return defaults;
}

yaml::Binding Bind(Config& config) {
  yaml::Binding logging("logger.Config");
  logging.Text("level", &config.Logging.Level)
      .Text("log_path", &config.Logging.LogPath)
      .Text("max_size", &config.Logging.MaxSize)
      .Duration("max_age", &config.Logging.MaxAge);
  yaml::Binding binding("exporter.Config");
  // The nested binding is moved in, so logging must be complete by now and not used afterwards.
  binding.Mapping("log", std::move(logging))
      .Text("address", &config.Address)
      .Int64("port", &config.Port)
      .Text("metricsPath", &config.MetricsPath)
      .Bool("self_metrics", &config.SelfMetrics)
      .Int64("max_series_per_family", &config.MaxSeriesPerFamily)
      .Duration("series_ttl", &config.SeriesTtl)
      .Text("state_path", &config.StatePath)
      .Text("web_config_file", &config.WebConfigFile);
  return binding;
}

void LoadConfig(const std::string& path, Config& config) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) {
    LOG_ERRORF("Failed to read config file: {}", text.error());
    LOG_INFO("Use default config");
    return;
  }
  // Decodes straight into config with no copy to fall back on, unlike the collector's loader.
  if (Status error = yaml::Decode(*text, Bind(config))) {
    LOG_ERRORF("Failed to parse config file: {}", *error);
    LOG_INFO("Use default config");
    return;
  }
  LOG_INFOF("Loaded config file from: {}", path);
  LOG_INFO("CommonConfig file loaded");
}

}  // namespace vigilon::config::server
