/*
 * Turns errno codes into message text and repeats write until the whole buffer is out.
 */
#include "common/system_call.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vigilon {

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  // The cast matters because tolower is undefined for negative char values.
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

WriteAllOutcome WriteAll(int fd, std::string_view bytes) {
  WriteAllOutcome outcome;
  while (outcome.written < bytes.size()) {
    // A short write is normal for pipes and sockets, so each round resumes at the offset reached.
    const ssize_t n = ::write(fd, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      outcome.errnum = errno;
      break;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

}  // namespace vigilon
