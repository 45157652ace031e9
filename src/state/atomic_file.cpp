#include "state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/system_call.h"
#include "common/unique_fd.h"

namespace vigilon::state {

namespace {

// The directory to flush after the rename: "/var/state" gives "/var", "/state" gives "/", and a
// bare "state" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Writes bytes to the file open as file, flushes it to disk and renames it to path.
Status FillAndRename(UniqueFd file, const std::string& temporary, const std::string& path,
                     std::string_view bytes) {
  if (WriteAllOutcome outcome = WriteAll(file.get(), bytes); outcome.errnum != 0)
    return Error(PathErrorText("write", temporary, outcome.errnum));
  if (::fsync(file.get()) != 0) return Error(PathErrorText("fsync", temporary, errno));
  file.Reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return Error(PathErrorText("rename", temporary, errno));
  return {};
}

}  // namespace

Status ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  UniqueFd file(OpenRetrying(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  if (!file.valid()) return Error(PathErrorText("open", temporary, errno));
  if (Status error = FillAndRename(std::move(file), temporary, path, bytes)) {
    // What was written of it would stay, on a full disk taking the room a later save needs.
    ::unlink(temporary.c_str());
    return error;
  }
  const std::string directory = DirectoryOf(path);
  UniqueFd handle(OpenRetrying(directory, O_RDONLY | O_DIRECTORY));
  if (!handle.valid()) return Error(PathErrorText("open", directory, errno));
  if (::fsync(handle.get()) != 0) return Error(PathErrorText("fsync", directory, errno));
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // Without blocking on a FIFO, and nothing but a regular file read: a device may never end.
  UniqueFd file(OpenRetrying(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return Error(PathErrorText("open", path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error(PathErrorText("fstat", path, errno));
  if (!S_ISREG(status.st_mode)) return Error("read " + path + ": not a regular file");
  std::string bytes;
  char block[65536];
  for (;;) {
    ssize_t count = ::read(file.get(), block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Error(PathErrorText("read", path, errno));
    if (count == 0) return bytes;
    bytes.append(block, static_cast<size_t>(count));
  }
}

}  // namespace vigilon::state
