/*
 * Reads a whole configuration file into a string through a descriptor that OpenFile owns, with
 * ReadFile joining Open and ReadAll, and retries opens and reads that a signal interrupts.
 */
#include "yaml/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/system_call.h"

namespace vigilon::yaml {

Error SystemError(std::string_view op, const std::string& path, int error_number) {
  return Error(PathErrorText(op, path, error_number));
}

Result<OpenFile> OpenFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  return OpenFile(fd, path);
}

Result<std::string> OpenFile::ReadAll() {
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path_, errno);
    }
    if (n == 0) return text;
    // The size is checked before the append, so `text` never grows past the limit: 1048576 bytes
    // in all are accepted, and one more is refused.
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      return Error(fmt::format("read {}: file is larger than {} bytes", path_, kMaxFileSize));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  Result<OpenFile> file = OpenFile::Open(path);
  if (!file) return file.error();
  return file->ReadAll();
}

}  // namespace vigilon::yaml
