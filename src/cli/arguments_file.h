// Reading the arguments of an "@file" argument: one argument per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vigilon::cli {

// Longest line accepted, without its line end.
inline constexpr std::size_t kMaxArgumentLine = 64 * 1024;

// Returns the lines of the file, each without its "\n" or "\r\n", skipping lines that
// begin with "#". A longer line, or more than *budget bytes, makes the file unreadable;
// the bytes read are taken from *budget.
// Errors: "failed to open arguments file %q: <reason>" and
// "failed to read arguments from %q: <reason>".
Result<std::vector<std::string>> ReadArgumentsFile(std::string_view path, std::size_t* budget);

}  // namespace vigilon::cli
