/*
 * Registers the configuration's command-line options and reads them back by name. The parser holds
 * the values, so the order is register, parse, check, then read; CheckScrapeOptions writes its
 * correction into the parser, where ScrapeUri finds it.
 */
#include "config/options.h"

#include "config/fixed_path.h"
#include "config/uri.h"
#include "logger/log.h"

namespace vigilon::config {

namespace {
// Shared by registration and lookup, so the two cannot drift apart.
constexpr std::string_view kScrapeUri = "scrape_uri";
constexpr std::string_view kInsecure = "insecure";
constexpr std::string_view kConfig = "config";
}  // namespace

void RegisterScrapeOptions(cli::Parser& parser) {
  parser.Add({.long_name = std::string(kScrapeUri), .help = "Scrape URI", .short_letter = 's'});
  parser.Add({.long_name = std::string(kInsecure),
              .help = "Ignore server certificate if using https, Default: false.",
              .kind = cli::ValueKind::Bool});
}

void CheckScrapeOptions(cli::Parser& parser) {
  const std::string scrape_uri = parser.Text(kScrapeUri);
  // An empty value counts as not given and passes without a warning.
  if (!scrape_uri.empty()) {
    // A bad URI is only warned about and replaced; start-up goes on.
    if (Status error = ValidateURI(scrape_uri)) {
      LOG_WARNF("Invalid scrape uri: {}", *error);
      LOG_WARNF("Use default scrape uri: {}", kDefaultScrapeUri);
      parser.SetText(kScrapeUri, std::string(kDefaultScrapeUri));
    }
  }
  if (parser.Bool(kInsecure)) {
    LOG_WARN("Insecure mode enabled, this is not recommended for production use.");
  }
}

const std::string& ScrapeUri(const cli::Parser& parser) { return parser.Text(kScrapeUri); }

void RegisterConfigOption(cli::Parser& parser) {
  parser.Add({.long_name = std::string(kConfig),
              .help = "Configuration file",
              .short_letter = 'c',
              .default_text = std::string(kFixedConfigPath)});
  // Only assigns a letter; the help option itself is not added here.
  parser.SetShort("help", 'h');
}

const std::string& ConfigPath(const cli::Parser& parser) { return parser.Text(kConfig); }

}  // namespace vigilon::config
