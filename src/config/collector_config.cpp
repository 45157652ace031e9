#include "config/collector_config.h"

#include "yaml/file.h"

namespace vigilon::config::collector {

yaml::Binding Bind(Config& config) {
  yaml::Binding binding("metrics.Config");
  binding.Text("vigilon_path", &config.VigilonPath);
  return binding;
}

Status LoadConfigFromFile(const std::string& path, Config& config) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return text.error();
  return yaml::Decode(*text, Bind(config));
}

}  // namespace vigilon::config::collector
