// The few POSIX file calls the log file needs, with errors that name the operation and
// the path ("open /var/log/exporter.log: permission denied").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/system_call.h"
#include "common/unique_fd.h"
#include "logger/writer.h"

namespace vigilon::logger {

// "op path: reason", the reason being the system's text for errnum in lower case.
Error PathError(std::string_view op, std::string_view path, int errnum);

// Outcome of stat(2) on a path.
struct PathStatus {
  int errnum = 0;  // 0 when the query succeeded
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
PathStatus Stat(const std::string& path);

// An open file that is closed exactly once: after Close, its descriptor number is never
// used again, so a second Close cannot touch a descriptor that now belongs to someone else.
class File {
 public:
  static Result<File> Open(const std::string& path, int flags, mode_t mode);

  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;

  WriteOutcome Write(std::string_view bytes);
  // Fails with "close PATH: file already closed" when called a second time.
  Status Close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

// rename(2); the error reads "rename FROM TO: reason".
Status Rename(const std::string& from, const std::string& to);
// Removes a file, or an empty directory.
Status Remove(const std::string& path);
// The path without its last element; "." when there is none.
std::string DirectoryOf(std::string_view path);
// Creates the directory and every missing parent; failures are left for a later open to
// report.
void MakeDirectories(const std::string& dir, mode_t mode);

}  // namespace vigilon::logger
