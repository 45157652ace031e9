// Human-readable byte sizes: "4096", "10MB", "10MiB", "1.5 GB", "1,000KB".
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace vigilon::units {

// Reads the leading run of digits, "." and "," as a number (commas ignored), and the
// rest, trimmed and lower-cased, as the unit: empty or "b"; k, m, g, t, p, e with an
// optional "b" for powers of 1000; ki, mi, gi, ti, pi, ei with an optional "b" for
// powers of 1024. Any fraction of the product is dropped.
// Errors: the number parser's error when the run is no number (for example empty);
// "unhandled size name: <unit>"; "too large: <text>" when the product reaches 2^64.
Result<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace vigilon::units
