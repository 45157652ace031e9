// The help text: a usage line and one two-column row per option.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace vigilon::cli {

// "-c, --config=PLACEHOLDER" or "    --name": the first column of an option's row.
// Options that take a value show their default (quoted for text) or the upper-cased name.
std::string FlagColumn(const OptionSpec& option);

// The help text for the given width of the output: a usage line, then FormatFlags. With
// include_hidden, the options left out of the normal help are listed too (the long help).
std::string FormatHelp(std::string_view program, const std::vector<OptionSpec>& options, int width,
                       bool include_hidden);

// The "Flags:" heading and one row per option, its help filled to the width.
std::string FormatFlags(const std::vector<OptionSpec>& options, int width, bool include_hidden);

// Greedy filling of the words of text into lines of at most width characters; a word
// longer than that stands alone on its line. Always at least one line.
std::vector<std::string> FillWords(std::string_view text, int width);

}  // namespace vigilon::cli
