// The manual page of the program, in roff for man(1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace vigilon::cli {

// NAME, SYNOPSIS and OPTIONS sections; the options that the help text lists, in its
// order, with their placeholders and help texts.
std::string FormatManPage(std::string_view program, const std::vector<OptionSpec>& options);

}  // namespace vigilon::cli
