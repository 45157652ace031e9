#include "config/options.h"

#include <string>

#include "config/uri.h"
#include "logger/log.h"

namespace vigilon::config {

void RegisterOptions(cli::Parser& parser) {
  parser.Add({.long_name = "scrape_uri", .help = "Scrape URI", .short_letter = 's'});
  parser.Add({.long_name = "insecure",
              .help = "Ignore server certificate if using https, Default: false.",
              .kind = cli::ValueKind::Bool});
}

void CheckScrapeOptions(cli::Parser& parser) {
  const std::string scrape_uri = parser.Text("scrape_uri");
  if (!scrape_uri.empty()) {
    if (Status error = ValidateURI(scrape_uri)) {
      LOG_WARNF("Invalid scrape uri: {}", *error);
      LOG_WARNF("Use default scrape uri: {}", kDefaultScrapeUri);
      parser.SetText("scrape_uri", std::string(kDefaultScrapeUri));
    }
  }
  if (parser.Bool("insecure")) {
    LOG_WARN("Insecure mode enabled, this is not recommended for production use.");
  }
}

}  // namespace vigilon::config
