// Recognising the RFC 3339 time stamp that opens a line written by rsyslog's default
// file format on current distributions ("2026-12-15T10:15:01.123456+00:00 web1 ...").
// Checked by hand, byte by byte: cheaper than making every rule's pattern longer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vigilon::classify {

// The length of the stamp and the one space after it at the start of `line`:
// "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "Z" or an offset
// "+HH:MM", "-HH:MM", "+HHMM" or "-HHMM", then " ". Every field is a fixed count of
// digits; their values are not checked, as the traditional header does not check its
// own. Zero when the line does not begin that way.
std::size_t Rfc3339StampLength(std::string_view line);

}  // namespace vigilon::classify
