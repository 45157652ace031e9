// The manual page of vigilon_ruletool, in roff for man(1): its commands with their flags,
// what it prints, its exit status and examples.
#pragma once

#include <string>

namespace vigilon::ruletool {

std::string ManPage();

}  // namespace vigilon::ruletool
