// The collector's path record: where the authentication log is, read once from the
// configuration file at start-up.
#pragma once

#include <string>

#include "common/error.h"
#include "yaml/binding.h"

namespace vigilon::metrics {

struct Config {
  std::string VigilonPath;  // key vigilon_path
};

// The one record of the process, empty until LoadConfigFromFile fills it.
Config& ProcessConfig();

// The keys of the path record in the configuration file.
yaml::Binding Bind(Config& config);

// Reads the whole file and decodes it into ProcessConfig(). Returns the system's error
// ("open <path>: no such file or directory") or the decoder's; an empty file succeeds
// and leaves the record as it was.
Status LoadConfigFromFile(const std::string& path);

}  // namespace vigilon::metrics
