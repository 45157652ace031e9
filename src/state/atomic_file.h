// Replacing a file so that a crash at any moment leaves either the old or the new text.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::state {

// Writes bytes to "<path>.tmp", flushes it to disk, renames it over path and flushes the
// directory, so that the rename itself survives a power loss.
Status ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// The whole regular file at path; anything else at path (a FIFO, a device) is an error.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace vigilon::state
