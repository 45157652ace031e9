// Quoting of values in messages: the text in double quotes with backslash escapes,
// the "%q" form of the messages that quote user input.
#pragma once

#include <string>
#include <string_view>

namespace vigilon {

// `"` and `\` are escaped; \a \b \f \n \r \t \v are used for those controls; other
// unprintable characters become \xHH (ASCII), \uHHHH or \UHHHHHHHH, and bytes that are
// not valid UTF-8 become \xHH. Printable non-ASCII characters are kept as they are.
// Control, format, separator, private-use and noncharacter code points count as
// unprintable; unassigned code points count as printable.
std::string Quote(std::string_view text);

}  // namespace vigilon
