// The scrape settings: the `scrape_uri` and `insecure` keys of the configuration file,
// which the command line may override for the URI.
#pragma once

#include <string>

#include "yaml/binding.h"

namespace vigilon::config {

struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

// The keys of the scrape settings in the configuration file.
inline yaml::Binding Bind(Settings& settings) {
  yaml::Binding binding("config.Settings");
  binding.Text("scrape_uri", &settings.ScrapeUri)
      .About(
          "Scrape URI, an http or https URL; --scrape_uri overrides it. Kept for "
          "compatibility: nothing is scraped.")
      .Bool("insecure", &settings.Insecure)
      .About("Ignore the server certificate of an https scrape URI. Kept for compatibility.");
  return binding;
}

}  // namespace vigilon::config
