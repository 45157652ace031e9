// The exporter's full option table, registered the way start-up registers it, for
// tests of the parser.
#pragma once

#include "cli/parser.h"

namespace vigilon::cli::testing {

// Fills an empty parser before its first Parse. The initialisers name their fields in one fixed
// order, which C++ requires to be the order of declaration.
inline void RegisterExporterOptions(Parser& parser) {
  parser.Add({.long_name = "scrape_uri", .help = "Scrape URI", .short_letter = 's'});
  parser.Add({.long_name = "insecure",
              .help = "Ignore server certificate if using https, Default: false.",
              .kind = ValueKind::Bool});
  parser.Add({.long_name = "config",
              .help = "Configuration file",
              .short_letter = 'c',
              .default_text = "/etc/kyt-exporter/vigilon-exporter.yaml"});
  // No option called help is added here, so the parser must already have it. This only gives it
  // the letter h.
  parser.SetShort("help", 'h');
  // Defaults are written as text for every kind, so this one must read as a duration.
  parser.Add({.long_name = "rate_limit_interval",
              .help = "rate limit interval",
              .default_text = "1s",
              .kind = ValueKind::Duration});
  parser.Add({.long_name = "rate_limit_size",
              .help = "rate limit size",
              .default_text = "100",
              .kind = ValueKind::Integer});
  parser.Add({.long_name = "use_ratelimit", .help = "use rate limit", .kind = ValueKind::Bool});
}

}  // namespace vigilon::cli::testing
