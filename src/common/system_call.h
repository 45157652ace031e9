// System calls and their errors: texts of failed calls, in the lower-case form the
// program prints them in ("open /var/log/auth.log: no such file or directory"), and a
// write that goes on until everything is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vigilon {

// The errno text in lower case ("no such file or directory").
std::string ErrnoText(int code);

// "<call> <path>: <errno text>".
std::string PathErrorText(std::string_view call, std::string_view path, int code);

// Writes until every byte is out or the descriptor reports an error other than EINTR.
struct WriteAllOutcome {
  std::size_t written = 0;
  int errnum = 0;  // 0 when every byte was written
};
WriteAllOutcome WriteAll(int fd, std::string_view bytes);

}  // namespace vigilon
