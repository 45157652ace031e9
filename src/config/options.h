// The scrape options of the command line, `scrape_uri` and `insecure`, and their checks
// right after parsing.
#pragma once

#include <string_view>

#include "cli/parser.h"

namespace vigilon::config {

// The scrape URI that replaces one that fails its check.
inline constexpr std::string_view kDefaultScrapeUri = "";

// Registers --scrape_uri (-s) and --insecure, in this order.
void RegisterOptions(cli::Parser& parser);

// After parsing: a non-empty --scrape_uri that fails ValidateURI is logged as two
// warnings ("Invalid scrape uri: ...", "Use default scrape uri: ") and replaced with
// kDefaultScrapeUri; --insecure is warned about.
void CheckScrapeOptions(cli::Parser& parser);

}  // namespace vigilon::config
