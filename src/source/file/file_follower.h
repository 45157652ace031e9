// The follower of one file by name: reads to the end, waits on inotify, and reopens the
// path after truncation, move or removal. A moved or deleted file is still read while its
// writer goes on appending to it, and trouble with the path (its directory gone, an open
// or a watch refused) is waited out, never a reason to stop following.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "source/file/file_change.h"
#include "source/file/follower.h"
#include "source/file/inotify.h"
#include "source/file/line_reader.h"
#include "source/notices.h"

namespace vigilon::source::file {

class FileFollower final : public Follower {
 public:
  // With start_at set, file stands at its offset already.
  FileFollower(std::string path, UniqueFd file, UniqueFd stop_event, FollowerOptions options);

  void Run(const LineSink& on_line) override;
  void Stop() override;
  source::SourceState state() const override { return state_.load(); }
  source::SourceStats source_stats() const override;
  std::optional<source::FilePosition> file_position() const override;
  bool started_at_saved_position() const override { return started_at_saved_position_; }

 private:
  using Clock = std::chrono::steady_clock;

  // What the loop does next: look at the path, wait for notices, or stop following.
  enum class Step { kLook, kWait, kEnd };
  enum class Reopening { kTruncated, kMoved };

  // A file moved away from the path, or deleted, that is read until it has been quiet
  // for the grace period.
  struct MovedFile {
    UniqueFd file;
    LineReader reader;
    int wd;
    Clock::time_point quiet_until;
  };

  void Follow(const LineSink& deliver);

  // Sets up inotify on first use (fatal when impossible), the watch on the file and the one
  // on its directory, or on the nearest directory above it that exists. kLook when a watch
  // was set, since what changed before it took effect brought no notice.
  Step SetUpWatches();
  // 0, or the errno of the failed watch.
  int WatchFile();
  // Watches the directory of the path, or the nearest one above it that exists, which is
  // then named in directory. 0, or the errno of the failed watch.
  int WatchDirectory(std::string& directory);
  void DropDirectoryWatch();
  // Waits for notices, the end of the grace period or the next retry, and sorts the
  // notices that came; reads the moved file on its own.
  Step Wait(const LineSink& deliver);
  // Compares the path with the open file and reopens it when needed; with no file open,
  // tries to open the path.
  void Look(const LineSink& deliver);
  // Compares the file under the path with the open file.
  FileChange InspectPath();
  // Whether the open file still holds, just before the read position, the bytes read there.
  bool SameTextBeforePosition() const;
  // Opens the path; on failure waits for it to appear, or retries after a pause.
  void TryOpen();
  void CloseFile();

  void KeepReadingMoved(const LineSink& deliver);
  void ReadMoved(const LineSink& deliver);
  // Hands over the line it held, if any, and lets go of it.
  void CloseMoved(const LineSink& deliver);
  // Whether every line of the moved file has been handed over, and none is held.
  bool MovedFileReadToItsEnd() const;
  // Tells the sink that every line there is has been handed over.
  void CaughtUpWithFile();

  // A notice for a failure that is retried, written once until following is sound again.
  void Trouble(const std::string& text);
  void ScheduleRetry();
  bool RetryDue() const;
  std::chrono::milliseconds TimeToWait() const;
  LineReader NewReader();

  const std::string path_;
  const std::string directory_;  // holds path_ ...
  const std::string name_;       // ... under this name
  const std::chrono::milliseconds moved_file_grace_;
  const std::chrono::milliseconds longest_retry_pause_;
  UniqueFd file_;
  const UniqueFd stop_event_;
  std::atomic<bool> stopping_{false};
  std::atomic<source::SourceState> state_{source::SourceState::kStarting};
  std::atomic<uint64_t> lines_delivered_{0};
  std::atomic<uint64_t> lines_skipped_{0};
  std::atomic<uint64_t> reopens_{0};
  uint64_t lines_at_caught_up_ = 0;  // lines_delivered_ at the last CaughtUp
  const Notices notices_;
  LineReader reader_;
  bool started_at_saved_position_ = false;

  std::unique_ptr<Inotify> inotify_;  // created when the end of the file is first reached
  std::vector<InotifyEvent> events_;
  int file_wd_ = -1;
  off_t recorded_size_ = 0;
  // The watch on the directory of the path, or while that is missing on the nearest one
  // above it, and the name in it on the way to the path.
  int directory_wd_ = -1;
  std::string directory_child_;
  bool watching_parent_ = false;
  std::string watched_directory_;
  struct stat watched_directory_status_ = {};

  std::optional<MovedFile> moved_;
  // Where reading stood in the file let go of last, while no file is open.
  std::optional<source::FilePosition> last_position_;

  Reopening reopening_ = Reopening::kMoved;
  bool told_waiting_ = false;
  std::string told_trouble_;
  bool watch_failed_ = false;
  std::optional<Clock::time_point> retry_at_;
  std::chrono::milliseconds retry_pause_;
};

}  // namespace vigilon::source::file
