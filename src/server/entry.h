// The two phases of the process: start-up before the entry function proper, and the
// body of the entry function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vigilon::server {

// Start-up, in this order: the option parser's own options, the scrape options, the
// config option (and -h for help), the exporter registry, the classification rules,
// the collector's start-up (which begins counting), the rate-limit options.
void StartUp();

// The body of the entry function: logging, set-up, serving until SIGINT or SIGTERM,
// the stop. Returns the error that makes the exit status 1.
Status Run(std::string name, std::string version, std::string_view program_path,
           const std::vector<std::string>& args);

}  // namespace vigilon::server
