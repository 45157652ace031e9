#include "tail/sys_error.h"

#include <cctype>
#include <cstring>

namespace vigilon::tail {

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string PathErrorText(std::string_view call, std::string_view path, int code) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(code);
  return text;
}

}  // namespace vigilon::tail
