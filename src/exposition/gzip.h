// gzip compression of a whole reply body.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::exposition {

// The data as one gzip member at zlib's default compression level.
Result<std::string> Gzip(std::string_view data);

}  // namespace vigilon::exposition
