#include "logger/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vigilon::logger {

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

WriteAllOutcome WriteAll(int fd, std::string_view bytes) {
  WriteAllOutcome outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.errnum = errno;
      break;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

PathStatus Stat(const std::string& path) {
  struct stat st {};
  PathStatus status;
  if (::stat(path.c_str(), &st) != 0) {
    status.errnum = errno;
    return status;
  }
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  status.size = static_cast<std::int64_t>(st.st_size);
  status.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  return status;
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, path);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

WriteOutcome File::Write(std::string_view bytes) {
  if (fd_ < 0) return {0, Error(fmt::format("write {}: file already closed", path_))};
  const WriteAllOutcome outcome = WriteAll(fd_, bytes);
  if (outcome.errnum != 0) return {outcome.written, PathError("write", path_, outcome.errnum)};
  return {outcome.written, std::nullopt};
}

Status File::Close() {
  if (fd_ < 0) return Error(fmt::format("close {}: file already closed", path_));
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return PathError("close", path_, errno);
  return std::nullopt;
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return PathError("rename", fmt::format("{} {}", from, to), errno);
  }
  return std::nullopt;
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  const int unlink_errno = errno;
  if (::rmdir(path.c_str()) == 0) return std::nullopt;
  // rmdir's reason is the telling one unless the path is not a directory at all.
  const int errnum = errno == ENOTDIR ? unlink_errno : errno;
  return PathError("remove", path, errnum);
}

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

void MakeDirectories(const std::string& dir, mode_t mode) {
  for (auto slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), mode);
  }
  ::mkdir(dir.c_str(), mode);
}

}  // namespace vigilon::logger
