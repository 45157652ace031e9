// Texts of failed system calls, in the lower-case form the program prints them in:
// "open /var/log/auth.log: no such file or directory".
#pragma once

#include <string>
#include <string_view>

namespace vigilon::tail {

// The errno text in lower case ("no such file or directory").
std::string ErrnoText(int code);

// "<call> <path>: <errno text>".
std::string PathErrorText(std::string_view call, std::string_view path, int code);

}  // namespace vigilon::tail
