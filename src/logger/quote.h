// Double-quoted text with backslash escapes, for values of the text form.
#pragma once

#include <string>
#include <string_view>

namespace vigilon::logger {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v keep their letters; other control and
// non-printing characters become \xhh, \uhhhh or \Uhhhhhhhh; each byte that is not valid
// UTF-8 becomes \xhh; printable characters stay as they are.
std::string Quote(std::string_view text);

}  // namespace vigilon::logger
