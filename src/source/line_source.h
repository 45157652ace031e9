// The seam between where log lines come from (a followed file, the systemd journal) and
// the collector that classifies and counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vigilon::source {

// Where a source stands, as the health of the exporter reports it.
enum class SourceState {
  kStarting,   // Run has not begun reading yet
  kFollowing,  // reading, or at the end waiting for more lines
  kWaiting,    // waiting for the log to appear or to become readable again
  kFailed,     // Run has ended after an error it cannot recover from
  kStopped,    // Run has ended after Stop
};

// What a source has done since it was opened.
struct SourceStats {
  std::uint64_t lines_read = 0;     // lines handed to the sink
  std::uint64_t lines_skipped = 0;  // lines left out for being too long
  std::uint64_t reopens = 0;        // times the log was opened again after rotation or removal
};

// Where a file source stands between two lines: the file (device and inode), the offset
// where the next line starts, and the bytes just before that offset (up to 64), which tell
// whether the file still holds the text that was read.
struct FilePosition {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;
  std::string fingerprint;
  bool operator==(const FilePosition&) const = default;
};

// Where the journal source stands between two entries: the cursor of the last entry it
// handed out.
struct JournalPosition {
  std::string cursor;
  bool operator==(const JournalPosition&) const = default;
};

// Where a source of either kind stands, as a later run goes on from it.
using SourcePosition = std::variant<FilePosition, JournalPosition>;

// Receives each line, without its line feed. The view is valid only during the call.
using LineSink = std::function<void(std::string_view line)>;

// Longer lines are skipped by every source: syslog daemons cut messages far shorter, so
// such a line is no log text but, say, the zeros of a sparse file, and holding it (or
// counting it as a label value) could exhaust memory.
inline constexpr std::size_t kMaxLineLength = 16 * 1024 * 1024;

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Delivers every line to `sink` on the calling thread, then waits for more; returns
  // after Stop, or when the source has failed for good.
  virtual void Run(const LineSink& sink) = 0;

  // Makes Run return soon; callable from any thread, before or during Run.
  virtual void Stop() = 0;

  // Callable from any thread.
  virtual SourceState state() const = 0;

  // Callable from any thread. All zero for a source that keeps no counts.
  virtual SourceStats source_stats() const { return {}; }

  // Where the source stands just after the last line it handed out, for a later run to
  // go on from there; nullopt when it cannot tell at this point. Only on the thread of
  // Run: from inside the sink or the caught-up call, or once Run has returned.
  virtual std::optional<FilePosition> file_position() const { return std::nullopt; }
  // As file_position, for the journal source.
  virtual std::optional<JournalPosition> journal_position() const { return std::nullopt; }
  // Whether reading began at a position an earlier run saved, rather than at the start.
  virtual bool started_at_saved_position() const { return false; }

  // Gives every line from now on a header that names its program where the source knows
  // it (a journal entry's SYSLOG_IDENTIFIER); a file's lines have their own. Before Run.
  virtual void NameProgramsInLines() {}

  // Has Run call caught_up on its thread each time it has handed every line it has to
  // the sink for now: before it waits for more, and before it returns. A sink that holds
  // lines back to work on them together finishes them there. Set before Run.
  void SetCaughtUp(std::function<void()> caught_up) { caught_up_ = std::move(caught_up); }

 protected:
  void CaughtUp() const {
    if (caught_up_) caught_up_();
  }

 private:
  std::function<void()> caught_up_;
};

}  // namespace vigilon::source
