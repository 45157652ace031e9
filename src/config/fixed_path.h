// The one configuration file whose path no option changes.
#pragma once

#include <string_view>

namespace vigilon::config {

// Read at start-up for the collector's keys, before the command line is parsed; also
// the default of --config.
inline constexpr std::string_view kFixedConfigPath = "/etc/kyt-exporter/vigilon-exporter.yaml";

}  // namespace vigilon::config
