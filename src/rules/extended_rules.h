// The extended rule set, built into the program from deploy/rules/extended.yml (see
// cmake/embed_file.cmake), so that it works without the installed copy.
#pragma once

#include <string_view>

namespace vigilon::rules {

// The text of the file.
std::string_view ExtendedRulesText();

}  // namespace vigilon::rules
