// The scrape settings: the `scrape_uri` and `insecure` keys of the configuration file,
// which the command line may override for the URI.
#pragma once

#include <string>

namespace vigilon::config {

struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

}  // namespace vigilon::config
