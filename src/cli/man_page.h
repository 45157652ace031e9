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

// Text safe to place in a roff text line: backslashes and hyphens escaped, line feeds
// made spaces, and no control character at the start of the line.
std::string RoffText(std::string_view text);

// The ".TP" paragraph of an option: its names in bold, its placeholder in italics, then
// its help text.
std::string RoffOption(const OptionSpec& option);

}  // namespace vigilon::cli
