// Follows a file by name through truncation, move and removal, and delivers its
// lines in file order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "source/line_source.h"
#include "source/notices.h"

namespace vigilon::source::file {

using source::LineSink;

struct FollowerOptions {
  // Where notices ("Re-opening truncated file ...") go; empty means standard error.
  // Fatal notices are followed by a stack dump on standard error whatever the sink.
  NoticeSink notices;
  // How long a moved or deleted file is still read after it last grew: a writer that has
  // not reopened the path yet keeps appending to it.
  std::chrono::milliseconds moved_file_grace = std::chrono::seconds(5);
  // The longest pause between attempts to open the path or to set a watch after a
  // failure; the first pause is shorter and each one doubles up to this.
  std::chrono::milliseconds longest_retry_pause = std::chrono::seconds(10);
  // Where an earlier run stopped: reading starts there when the file opened is the file
  // it names and still holds its fingerprint, and at the first byte otherwise.
  std::optional<source::FilePosition> start_at = std::nullopt;
};

class Follower : public source::LineSource {
 public:
  // Opens the file at path for following from its first byte, or from options.start_at.
  // Fails when the path is empty or the file cannot be opened ("open /var/log/auth.log: no
  // such file or directory"). A path that names a directory opens; reading it then fails
  // and ends Run. Whatever else is at the path (a FIFO, a device, a socket, or a symbolic
  // link to one) is never opened, since opening it may block: Run waits for a regular file
  // to take its place, with one notice, as it does whenever the path comes to name one.
  static Result<std::unique_ptr<Follower>> Open(const std::string& path,
                                                FollowerOptions options = {});

  // Run delivers every line, then waits for more; it returns only when following has
  // failed for good, or after Stop. Stop takes effect at once while Run waits, after the
  // block being read otherwise; Run returns at once when called after Stop.
  // source_stats() counts since Open: lines skipped are those longer than
  // LineReader::kMaxLineLength, reopens those after truncation, move or removal.
  // started_at_saved_position() tells whether reading began at options.start_at.
  // file_position() stands in the moved file while one is still read and nothing of the
  // file under the path has been counted, in the file under the path once the moved one
  // is read to its end, and nowhere (nullopt) while part of each has been counted; Run
  // reads such a moved file to its end when it stops, so that a stop can always tell.
  // With no file open it stands where reading stood in the file let go of last.
};

// The directory that holds path, and the name of path in it.
std::pair<std::string, std::string> SplitPath(const std::string& path);

// Whether the file open as fd is the one position names and holds its fingerprint just
// before its offset.
bool HoldsPosition(int fd, const source::FilePosition& position);
// The position in the file open as fd just before offset; nullopt when fd cannot tell.
std::optional<source::FilePosition> PositionIn(int fd, off_t offset);

}  // namespace vigilon::source::file
