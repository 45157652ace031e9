// Reading a configuration file whole, with errors worded as "open PATH: reason" and
// "read PATH: reason" (reason as the system states it, in lower case).
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"
#include "common/unique_fd.h"

namespace vigilon::yaml {

// Configuration files are small; a larger file (or an endless one such as a device)
// is refused with "read PATH: file is larger than N bytes".
inline constexpr std::size_t kMaxFileSize = 1 << 20;

// An open file, closed when it goes out of scope.
class OpenFile {
 public:
  // "open PATH: reason" when the file cannot be opened for reading.
  static Result<OpenFile> Open(const std::string& path);

  OpenFile(OpenFile&& other) noexcept = default;
  OpenFile& operator=(OpenFile&&) = delete;

  // The rest of the file; "read PATH: reason" on failure.
  Result<std::string> ReadAll();

 private:
  OpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Open and ReadAll in one step.
Result<std::string> ReadFile(const std::string& path);

// "op PATH: reason" for the current errno value `error_number`.
Error SystemError(std::string_view op, const std::string& path, int error_number);

}  // namespace vigilon::yaml
