/*
 * Wraps the POSIX file calls so that failures come back as values naming the operation and the
 * path. A File is opened, written to and closed through one owned descriptor, while the free
 * functions work on paths alone. After Close the descriptor is gone, and both Write and Close
 * answer with an error.
 */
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
  return Error(PathErrorText(op, path, errnum));
}

PathStatus Stat(const std::string& path) {
  struct stat st {};
  PathStatus status;
  // On failure only errnum is set; size and modified keep their initial values, so check errnum
  // first.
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
    // A signal can interrupt open before it yields a descriptor, so that case is tried again.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, path);
}

WriteOutcome File::Write(std::string_view bytes) {
  if (!fd_.valid()) return {0, Error(fmt::format("write {}: file already closed", path_))};
  const WriteAllOutcome outcome = WriteAll(fd_.get(), bytes);
  // The count is passed on with the error, since part of the bytes may already be in the file.
  if (outcome.errnum != 0) return {outcome.written, PathError("write", path_, outcome.errnum)};
  return {outcome.written, std::nullopt};
}

Status File::Close() {
  if (!fd_.valid()) return Error(fmt::format("close {}: file already closed", path_));
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int rc = ::close(fd_.Release());
  // EINTR counts as success, because the descriptor is released by then.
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
  // "/var/log/a.log" gives "/var/log", "a//b" gives "a", and "/a" leaves nothing, which stands for
  // the root.
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

void MakeDirectories(const std::string& dir, mode_t mode) {
  // The search starts at 1 to skip a leading slash: "/var/log/app" creates "/var", then
  // "/var/log", and the last call the full path.
  for (auto slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), mode);
  }
  ::mkdir(dir.c_str(), mode);
}

}  // namespace vigilon::logger
