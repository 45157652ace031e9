#include "yaml/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace vigilon::yaml {

Error SystemError(std::string_view op, const std::string& path, int error_number) {
  std::string reason = std::generic_category().message(error_number);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

Result<OpenFile> OpenFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  return OpenFile(fd, path);
}

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> OpenFile::ReadAll() {
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path_, errno);
    }
    if (n == 0) return text;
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
