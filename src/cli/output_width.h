// Width of the output that the help text is filled to.
#pragma once

#include <optional>
#include <string_view>

namespace vigilon::cli {

// The number in COLUMNS when it holds one; otherwise the width of the terminal on
// standard error when there is one; otherwise 80.
int OutputWidth();

// COLUMNS as a number: optional sign and decimal digits, nothing else; values past the
// range of int are clamped.
std::optional<int> ColumnsValue(std::string_view text);

}  // namespace vigilon::cli
