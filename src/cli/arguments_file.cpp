/*
 * Reads arguments from a file, one per line, in chunks that a collector joins into lines, so a
 * line may span two reads. Each chunk is charged to the caller's budget before it is split. Any
 * failure gives an error and no partial list.
 */
#include "cli/arguments_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/quote.h"
#include "common/unique_fd.h"

namespace vigilon::cli {
namespace {

// Collects lines from chunks of the file as they arrive.
class LineCollector {
 public:
  // False when the current line grows past the limit.
  bool Add(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        Finish();
        continue;
      }
      // Tested before appending: a line of exactly kMaxArgumentLine bytes passes, counting a
      // trailing carriage return.
      if (line_.size() == kMaxArgumentLine) return false;
      line_ += c;
    }
    return true;
  }

  std::vector<std::string> Take() {
    if (!line_.empty()) Finish();  // last line without a line end
    return std::move(lines_);
  }

 private:
  void Finish() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // An empty line is kept as an empty argument; "#" drops a line only as its first character.
    if (line_.empty() || line_[0] != '#') lines_.push_back(std::move(line_));
    // Needed on both paths: a moved-from string has an unspecified value, and a dropped comment is
    // still there.
    line_.clear();
  }

  std::string line_;
  std::vector<std::string> lines_;
};

}  // namespace

Result<std::vector<std::string>> ReadArgumentsFile(std::string_view path, std::size_t* budget) {
  const std::string name(path);
  const UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return Error("failed to open arguments file " + vigilon::Quote(path) + ": " +
                 std::strerror(errno));
  }
  const auto read_error = [&](std::string_view reason) {
    return Error("failed to read arguments from " + vigilon::Quote(path) + ": " +
                 std::string(reason));
  };

  LineCollector lines;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(std::strerror(errno));
    }
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    // Compared before subtracting, as the unsigned budget would wrap: with 100 left, 100 bytes
    // pass and leave 0.
    if (size > *budget) return read_error("argument files too large");
    *budget -= size;
    if (!lines.Add(std::string_view(buffer, size))) return read_error("line too long");
  }
  return lines.Take();
}

}  // namespace vigilon::cli
