// The collector's record: where the lines to count come from, read once from the file
// at the fixed path at start-up. Further keys of the line source belong here.
#pragma once

#include <string>

#include "common/error.h"
#include "yaml/binding.h"

namespace vigilon::config::collector {

struct Config {
  std::string VigilonPath;  // key vigilon_path; no default
};

// The keys of the collector's record in the configuration file.
yaml::Binding Bind(Config& config);

// Reads the whole file and decodes it into `config`. Returns the system's error
// ("open <path>: no such file or directory") or the decoder's; an empty file succeeds
// and leaves the record as it was.
Status LoadConfigFromFile(const std::string& path, Config& config);

}  // namespace vigilon::config::collector
