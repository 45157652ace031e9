// The follower of one file by name: reads to the end, waits on inotify, and reopens the
// path after truncation, move or removal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tail/file_change.h"
#include "tail/follower.h"
#include "tail/inotify.h"
#include "tail/line_reader.h"
#include "tail/notices.h"

namespace vigilon::tail {

class FileFollower final : public Follower {
 public:
  FileFollower(std::string path, UniqueFd file, UniqueFd stop_event, FollowerOptions options);

  void Run(const LineSink& on_line) override;
  void Stop() override;
  source::SourceState state() const override { return state_.load(); }

 private:
  enum class Next { kRead, kReopenTruncated, kReopenMoved, kEnd };

  void Follow(const LineSink& on_line);

  // Waits at the end of the file until there is something to do.
  Next WaitForChange();
  // Sets up inotify on first use (fatal when impossible) and the watch on the file;
  // returns 0 or the errno of the failed watch.
  int WatchFile();
  void DropFileWatch();
  // Compares the file under the path with the open file.
  FileChange InspectPath();
  // Closes the file and opens the path again, waiting for it to appear if absent.
  bool Reopen();
  bool AwaitCreation();
  bool PathAbsent() const;
  Inotify::Wake WaitForEvents();

  const std::string path_;
  UniqueFd file_;
  const UniqueFd stop_event_;
  std::atomic<bool> stopping_{false};
  std::atomic<source::SourceState> state_{source::SourceState::kStarting};
  const Notices notices_;
  LineReader reader_;

  std::unique_ptr<Inotify> inotify_;  // created when the end of the file is first reached
  int file_wd_ = -1;
  off_t recorded_size_ = 0;
  std::vector<InotifyEvent> events_;
};

}  // namespace vigilon::tail
