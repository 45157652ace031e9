// The command-line options that belong to the configuration: the scrape options
// `scrape_uri` and `insecure` with their checks right after parsing, and `config`, the
// path of the configuration file; each read back through a typed accessor.
#pragma once

#include <string>
#include <string_view>

#include "cli/parser.h"

namespace vigilon::config {

// The scrape URI that replaces one that fails its check.
inline constexpr std::string_view kDefaultScrapeUri = "";

// Registers --scrape_uri (-s) and --insecure, in this order.
void RegisterScrapeOptions(cli::Parser& parser);

// After parsing: a non-empty --scrape_uri that fails ValidateURI is logged as two
// warnings ("Invalid scrape uri: ...", "Use default scrape uri: ") and replaced with
// kDefaultScrapeUri; --insecure is warned about.
void CheckScrapeOptions(cli::Parser& parser);

// The value of --scrape_uri after CheckScrapeOptions; empty when not given.
const std::string& ScrapeUri(const cli::Parser& parser);

// Registers --config (-c, default kFixedConfigPath) and gives --help the letter h.
void RegisterConfigOption(cli::Parser& parser);

// The value of --config.
const std::string& ConfigPath(const cli::Parser& parser);

}  // namespace vigilon::config
