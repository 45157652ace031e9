// Texts that every match of a rule's pattern holds, found from the pattern's own text:
// they let classification pass over rules that cannot match a message without running
// their patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vigilon::classify {

struct RequiredText {
  std::string prefix;              // every match begins with it
  std::vector<std::string> inner;  // every match holds each of them somewhere, longest first
};

// Reads the pattern's top level: the literal characters that stand outside every group
// and are not repeated. Only certain knowledge is given: when in doubt (an alternation
// at the top level, flags, an escape it does not know), it gives nothing. The pattern
// is matched at the start of the text, in Latin-1; it must be one that RE2 accepts.
RequiredText FindRequiredText(std::string_view pattern);

}  // namespace vigilon::classify
