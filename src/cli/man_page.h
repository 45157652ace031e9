// The manual page of the program, in roff for man(1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace vigilon::cli {

// What a program's manual says besides its options: the NAME line's summary, and
// sections before OPTIONS (DESCRIPTION) and after it, their bodies already in roff.
struct ManualSection {
  std::string title;  // "DESCRIPTION", "FILES", ...
  std::string roff;
};
struct Manual {
  std::string summary;  // empty: "command-line options of PROGRAM"
  std::vector<ManualSection> before_options;
  std::vector<ManualSection> after_options;
};

// NAME, SYNOPSIS, the manual's sections before OPTIONS, OPTIONS (the options that the
// help text lists, in its order, with their placeholders and help texts), then the
// manual's sections after it.
std::string FormatManPage(std::string_view program, const std::vector<OptionSpec>& options,
                          const Manual& manual = {});

// Text safe to place in a roff text line: backslashes and hyphens escaped, line feeds
// made spaces, and no control character at the start of the line.
std::string RoffText(std::string_view text);

// The ".TP" paragraph of an option: its names in bold, its placeholder in italics, then
// its help text.
std::string RoffOption(const OptionSpec& option);

// A paragraph of plain text.
std::string RoffParagraph(std::string_view text);

// Lines shown as they are, indented, in a paragraph of their own.
std::string RoffExample(std::string_view lines);

// A ".TP" paragraph: `term` in bold, then `text`.
std::string RoffTagged(std::string_view term, std::string_view text);

}  // namespace vigilon::cli
