// gzip compression of a whole reply body.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::exposition {

// The data as one gzip member. libdeflate compresses a whole buffer at once, which
// suits a reply that is built whole. Its level 5 is the balance that zlib's default
// level 6 strikes, at less cost: on a text exposition it writes fewer bytes than zlib
// at level 6 in about two thirds of the time, while its own level 6 turns to a slower
// parser that costs twice zlib's time (bench/gzip compares them).
Result<std::string> Gzip(std::string_view data);

}  // namespace vigilon::exposition
