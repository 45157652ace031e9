// The landing page's built-in style sheet, used when no other is given.
#pragma once

#include <string_view>

namespace vigilon::server {

extern const std::string_view kDefaultLandingPageStyle;

}  // namespace vigilon::server
