// The HTML landing page served at "/": the exporter's name, its links and its version,
// rendered once at set-up and served unchanged afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace vigilon::server {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

// What the page template is filled from.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string landing_page) : landing_page_(std::move(landing_page)) {}

  // The page for exactly "/" (whatever the query), the plain-text 404 for any other path.
  void ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& r) const;

 private:
  std::string landing_page_;
};

// Renders the page; an empty `css` selects the built-in style sheet. Values are put
// into the page as they are, without HTML escaping.
Result<LandingPageHandler> NewLandingPage(std::string css, std::string name,
                                          std::vector<LandingPageLinks> links, std::string version);

}  // namespace vigilon::server
