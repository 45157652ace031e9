/*
 * Decodes a YAML file into one function-local static record, so code holding the reference from
 * ProcessConfig() sees the loaded path without asking again.
 */
#include "metrics/vigilon_config.h"

#include "yaml/file.h"

namespace vigilon::metrics {

Config& ProcessConfig() {
  static Config config;
  return config;
}

yaml::Binding Bind(Config& config) {
  yaml::Binding binding("metrics.Config");
  binding.Text("vigilon_path", &config.VigilonPath);
  return binding;
}

Status LoadConfigFromFile(const std::string& path) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return text.error();
  return yaml::Decode(*text, Bind(ProcessConfig()));
}

}  // namespace vigilon::metrics
