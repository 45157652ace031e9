/*
 * Ties the keys of the server's record to its fields, holds the built-in defaults and reads a file
 * over a record. The loader does not fetch the defaults itself: the caller passes a record already
 * filled, and keys absent from the file keep what it held. Failures go to the log and not to the
 * caller, which carries on with the record as it then stands.
 */
#include "config/server_config.h"

#include "config/settings.h"
#include "logger/log.h"
#include "yaml/file.h"

namespace vigilon::config::server {

// Built on the first call and shared by all callers, so it is returned const. The two series
// limits are not named and keep their 0, meaning no limit. MaxAge is in nanoseconds; its first
// factor is 64 bits wide because the product, 604,800,000,000,000, does not fit in 32.
const Config& DefaultConfig() {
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

// The binding points into `config`, which must outlive it. The keys of the nested binding are
// reached through "log", as in "log.level".
yaml::Binding Bind(Config& config) {
  yaml::Binding logging("logger.Config");
  logging.Text("level", &config.Logging.Level)
      .About("Threshold of the diagnostic log: debug, info or warn.")
      .Text("log_path", &config.Logging.LogPath)
      .About(
          "The diagnostic log; rotated into four predecessors, .1 to .4. Its directory is "
          "created when missing.")
      .Text("max_size", &config.Logging.MaxSize)
      .About(
          "Rotate the diagnostic log when larger: bytes, or with a unit (10MB is 10,000,000 "
          "bytes, 10MiB 10,485,760).")
      .Duration("max_age", &config.Logging.MaxAge)
      .About("Rotate the diagnostic log when older (a duration such as 168h or 90m).");
  yaml::Binding binding("exporter.Config");
  binding.Mapping("log", std::move(logging))
      .Text("address", &config.Address)
      .About("Listening address; empty for every interface, IPv6 in brackets.")
      .Int64("port", &config.Port)
      .About("Listening port.")
      .Text("metricsPath", &config.MetricsPath)
      .About("Path of the metrics endpoint.")
      .Bool("self_metrics", &config.SelfMetrics)
      .About(
          "Also serve the exporter's own metrics: the source's state, lines read and "
          "matched, process figures.")
      .Int64("max_series_per_family", &config.MaxSeriesPerFamily)
      .About(
          "Series a counter family holds at most (0: no limit); lines that would make more "
          "are counted in the family's overflow series, whose labels are all __overflow__.")
      .Duration("series_ttl", &config.SeriesTtl)
      .About("Drop a series not incremented for this long (0: never); checked once a minute.")
      .Text("state_path", &config.StatePath)
      .About(
          "File where the counts and the read position (or journal cursor) are kept across "
          "restarts; empty: off.")
      .Text("web_config_file", &config.WebConfigFile)
      .About(
          "Web configuration file: TLS (tls_server_config), basic auth (basic_auth_users, "
          "bcrypt hashes) and extra reply headers (http_server_config.headers); empty: plain "
          "HTTP open to all.");
  return binding;
}

std::vector<yaml::KeyDescription> DescribeKeys() {
  // A copy, because Bind needs a record it could write to and the shared defaults are const.
  Config defaults = DefaultConfig();
  Settings settings;
  std::vector<yaml::KeyDescription> keys = yaml::Describe(Bind(defaults));
  // Appended after the server's keys, which keeps the two groups in order.
  for (yaml::KeyDescription& key : yaml::Describe(Bind(settings))) keys.push_back(std::move(key));
  return keys;
}

void LoadConfig(const std::string& path, Config& config) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) {
    LOG_ERRORF("Failed to read config file: {}", text.error());
    LOG_INFO("Use default config");
    return;
  }
  // Decodes straight into the caller's record, without a copy to fall back on; this is how good
  // keys still apply when others have type errors. Only the server's keys are bound here, although
  // DescribeKeys also lists the scrape settings.
  if (Status error = yaml::Decode(*text, Bind(config))) {
    LOG_ERRORF("Failed to parse config file: {}", *error);
    LOG_INFO("Use default config");
    return;
  }
  LOG_INFOF("Loaded config file from: {}", path);
  LOG_INFO("CommonConfig file loaded");
}

}  // namespace vigilon::config::server
