#include "tail/file_follower.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/system_call.h"

namespace vigilon::tail {

namespace {

// A removal of the open file shows as IN_ATTRIB (its link count changes): IN_DELETE_SELF
// comes only once the last descriptor is closed, which is ours.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

int OpenForReading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The directory that holds path, and the name of path in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Result<std::unique_ptr<Follower>> Follower::Open(const std::string& path, FollowerOptions options) {
  int fd = OpenForReading(path);
  if (fd < 0) return Error(PathErrorText("open", path, errno));
  UniqueFd file(fd);
  int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) return Error("eventfd: " + ErrnoText(errno));
  return std::unique_ptr<Follower>(
      std::make_unique<FileFollower>(path, std::move(file), UniqueFd(event), std::move(options)));
}

FileFollower::FileFollower(std::string path, UniqueFd file, UniqueFd stop_event,
                           FollowerOptions options)
    : path_(std::move(path)),
      file_(std::move(file)),
      stop_event_(std::move(stop_event)),
      notices_(std::move(options.notices)) {}

void FileFollower::Stop() {
  stopping_.store(true);
  // Wakes Run from its wait. The counter stays readable once written (nothing reads it),
  // so a write can fail only when an earlier one has done the job already.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
}

void FileFollower::Run(const LineSink& on_line) {
  state_.store(source::SourceState::kFollowing);
  Follow(on_line);
  state_.store(stopping_.load() ? source::SourceState::kStopped : source::SourceState::kFailed);
}

void FileFollower::Follow(const LineSink& on_line) {
  for (;;) {
    if (reader_.ReadToEnd(file_.get(), on_line, stopping_) != LineReader::Outcome::kEndOfFile) {
      return;
    }
    switch (WaitForChange()) {
      case Next::kRead:
        break;
      case Next::kReopenTruncated:
        notices_.Write(fmt::format("Re-opening truncated file {} ...", path_));
        if (!Reopen()) return;
        notices_.Write(fmt::format("Successfully reopened truncated {}", path_));
        break;
      case Next::kReopenMoved:
        // The writer may have added lines to the old file after our last read and before
        // it was moved away, or until it reopened the path itself: read them all before
        // letting go of the old file.
        if (reader_.ReadToEnd(file_.get(), on_line, stopping_) != LineReader::Outcome::kEndOfFile) {
          return;
        }
        notices_.Write(fmt::format("Re-opening moved/deleted file {} ...", path_));
        if (!Reopen()) return;
        notices_.Write(fmt::format("Successfully reopened {}", path_));
        break;
      case Next::kEnd:
        return;
    }
  }
}

FileFollower::Next FileFollower::WaitForChange() {
  const auto next_for = [](FileChange change) {
    switch (change) {
      case FileChange::kTruncated:
        return Next::kReopenTruncated;
      case FileChange::kMovedOrDeleted:
        return Next::kReopenMoved;
      default:
        return Next::kRead;
    }
  };
  for (;;) {
    if (file_wd_ < 0) {
      int error = WatchFile();
      // Gone before the watch could be set: as good as a notice of its removal.
      if (error == ENOENT) return Next::kReopenMoved;
      if (error != 0) return Next::kEnd;
      // Lines appended, or the file moved away, after reading reached the end and before
      // the watch took effect bring no notice: look once now.
      if (FileChange change = InspectPath(); change != FileChange::kNone) return next_for(change);
    }
    if (WaitForEvents() == Inotify::Wake::kStopped) return Next::kEnd;

    bool look = false;
    for (const InotifyEvent& event : events_) {
      if (event.mask & IN_Q_OVERFLOW) {
        // The kernel dropped notices, a move or a truncation among them perhaps: the path
        // and the open file compared tell what happened.
        look = true;
      } else if (event.wd == file_wd_) {
        look = true;
        if (event.mask & IN_IGNORED) file_wd_ = -1;  // the watch is gone; set it up again
      }
    }
    // Even a notice of a move is checked against the path: renaming another hard link of
    // the file sends it too, while the path still names the file being read, and reading
    // that from its first byte again would repeat lines.
    if (look) {
      if (FileChange change = InspectPath(); change != FileChange::kNone) return next_for(change);
    }
  }
}

int FileFollower::WatchFile() {
  int error = 0;
  if (!inotify_) {
    inotify_ = Inotify::Create(error);
    if (!inotify_) {
      notices_.Write(InstanceLimitText(error));
      notices_.Fatal("failed to create Watcher");
    }
  }
  file_wd_ = inotify_->AddWatch(path_, kFileEvents, error);
  if (file_wd_ < 0) {
    // Following ends without a word, unless the kernel's limit is what stands in the way.
    if (error == ENOSPC) notices_.Write(WatchLimitText(path_, error));
    return error;
  }
  recorded_size_ = reader_.position();
  return 0;
}

void FileFollower::DropFileWatch() {
  if (file_wd_ >= 0) inotify_->RemoveWatch(file_wd_);
  file_wd_ = -1;
}

FileChange FileFollower::InspectPath() {
  struct stat at_path;
  if (::stat(path_.c_str(), &at_path) != 0) {
    int error = errno;
    if (error == ENOENT) return FileChange::kMovedOrDeleted;
    notices_.Fatal(
        fmt::format("Failed to stat file {}: {}", path_, PathErrorText("stat", path_, error)));
  }
  struct stat open_file;
  // Should the open file fail to tell its state, reading it will show what is wrong.
  if (::fstat(file_.get(), &open_file) != 0) return FileChange::kGrew;
  FileChange change = JudgeChange(FileState::Of(open_file), FileState::Of(at_path),
                                  reader_.position(), recorded_size_);
  recorded_size_ = at_path.st_size;
  return change;
}

bool FileFollower::Reopen() {
  DropFileWatch();
  file_.Reset();
  for (;;) {
    if (stopping_.load()) return false;
    int fd = OpenForReading(path_);
    if (fd >= 0) {
      file_.Reset(fd);
      reader_.Restart();
      return true;
    }
    if (errno != ENOENT) return false;
    state_.store(source::SourceState::kWaiting);
    notices_.Write(fmt::format("Waiting for {} to appear...", path_));
    if (!AwaitCreation()) return false;
    state_.store(source::SourceState::kFollowing);
  }
}

bool FileFollower::AwaitCreation() {
  const auto [directory, name] = SplitPath(path_);
  int error = 0;
  int wd = inotify_->AddWatch(directory, kDirectoryEvents, error);
  if (wd < 0) {
    if (error == ENOSPC) notices_.Write(WatchLimitText(directory, error));
    return false;
  }
  // The file may have been created after the failed open and before the watch took effect.
  bool try_open = !PathAbsent();
  bool stopped = false;
  while (!try_open) {
    if (WaitForEvents() == Inotify::Wake::kStopped) {
      stopped = true;
      break;
    }
    for (const InotifyEvent& event : events_) {
      if (event.mask & IN_Q_OVERFLOW) {
        try_open = try_open || !PathAbsent();
      } else if (event.wd == wd) {
        bool arrived = (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.name == name;
        // With the directory gone, opening fails again and a new watch is tried.
        bool directory_gone = event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
        try_open = try_open || arrived || directory_gone;
      }
    }
  }
  inotify_->RemoveWatch(wd);
  return !stopped;
}

bool FileFollower::PathAbsent() const {
  struct stat status;
  return ::stat(path_.c_str(), &status) != 0 && errno == ENOENT;
}

Inotify::Wake FileFollower::WaitForEvents() {
  return inotify_->Wait(stop_event_.get(), events_, [this](const std::string& error) {
    notices_.Write(fmt::format("Error in Watcher Error channel: {}", error));
  });
}

}  // namespace vigilon::tail
