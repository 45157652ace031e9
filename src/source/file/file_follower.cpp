#include "source/file/file_follower.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/system_call.h"

namespace vigilon::source::file {

namespace {

// A removal of the open file shows as IN_ATTRIB (its link count changes): IN_DELETE_SELF
// comes only once the last descriptor is closed, which is ours.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// A new file under the name, or the directory going away, need not touch the file being
// read at all: a writer that renames its next file into place, a symbolic link pointed
// elsewhere, the directory moved aside and made again.
constexpr uint32_t kDirectoryEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr std::chrono::milliseconds kFirstRetryPause{100};

// What stands at a path that is neither a regular file nor a directory; null otherwise.
const char* SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

// Opens path for reading, never blocking: what is neither a regular file nor a directory
// (opening a FIFO without a writer blocks, opening a device may) is not opened, and -1
// comes back with its kind in `special`; -1 with errno when the opening fails.
int OpenForReading(const std::string& path, const char*& special) {
  struct stat status;
  special = ::stat(path.c_str(), &status) == 0 ? SpecialKind(status.st_mode) : nullptr;
  if (special) return -1;
  for (;;) {
    // Not blocking, should the path have become a FIFO since the look.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return fd;
    if (::fstat(fd, &status) == 0 && (special = SpecialKind(status.st_mode)) != nullptr) {
      ::close(fd);
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
}

// Errors that mean nothing is under the path (a directory on the way may be missing, or
// be a file now).
bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether path still names the file that status was taken of.
bool Identical(const std::string& path, const struct stat& status) {
  struct stat now;
  return ::stat(path.c_str(), &now) == 0 && now.st_dev == status.st_dev &&
         now.st_ino == status.st_ino;
}

bool SameFile(int fd, int other_fd) {
  struct stat one, other;
  return ::fstat(fd, &one) == 0 && ::fstat(other_fd, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

}  // namespace

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool HoldsPosition(int fd, const source::FilePosition& position) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_dev) != position.device ||
      static_cast<std::uint64_t>(status.st_ino) != position.inode ||
      static_cast<std::uint64_t>(status.st_size) < position.offset) {
    return false;
  }
  std::optional<source::FilePosition> now = PositionIn(fd, static_cast<off_t>(position.offset));
  return now && now->fingerprint == position.fingerprint;
}

std::optional<source::FilePosition> PositionIn(int fd, off_t offset) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return std::nullopt;
  source::FilePosition position{.device = static_cast<std::uint64_t>(status.st_dev),
                                .inode = static_cast<std::uint64_t>(status.st_ino),
                                .offset = static_cast<std::uint64_t>(offset),
                                .fingerprint = {}};
  size_t size = std::min(static_cast<size_t>(offset), LineReader::kRecentBytes);
  position.fingerprint.resize(size);
  if (::pread(fd, position.fingerprint.data(), size, offset - static_cast<off_t>(size)) !=
      static_cast<ssize_t>(size)) {
    return std::nullopt;
  }
  return position;
}

Result<std::unique_ptr<Follower>> Follower::Open(const std::string& path, FollowerOptions options) {
  const char* special = nullptr;
  int fd = OpenForReading(path, special);
  // Whatever else is at the path is waited out, as when it appears later.
  if (fd < 0 && !special) return Error(PathErrorText("open", path, errno));
  UniqueFd file(fd);
  if (!file.valid()) {
    options.start_at.reset();
  } else if (options.start_at &&
             !(HoldsPosition(fd, *options.start_at) &&
               ::lseek(fd, static_cast<off_t>(options.start_at->offset), SEEK_SET) >= 0)) {
    options.start_at.reset();
  }
  int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) return Error("eventfd: " + ErrnoText(errno));
  return std::unique_ptr<Follower>(
      std::make_unique<FileFollower>(path, std::move(file), UniqueFd(event), std::move(options)));
}

FileFollower::FileFollower(std::string path, UniqueFd file, UniqueFd stop_event,
                           FollowerOptions options)
    : path_(std::move(path)),
      directory_(SplitPath(path_).first),
      name_(SplitPath(path_).second),
      moved_file_grace_(options.moved_file_grace),
      longest_retry_pause_(std::max(options.longest_retry_pause, std::chrono::milliseconds(1))),
      file_(std::move(file)),
      stop_event_(std::move(stop_event)),
      notices_(std::move(options.notices)),
      reader_(NewReader()),
      retry_pause_(std::min(kFirstRetryPause, longest_retry_pause_)) {
  if (options.start_at) {
    reader_.StartAt(static_cast<off_t>(options.start_at->offset), options.start_at->fingerprint);
    started_at_saved_position_ = true;
  }
}

LineReader FileFollower::NewReader() {
  return LineReader([this] {
    lines_skipped_.fetch_add(1, std::memory_order_relaxed);
    notices_.Write(fmt::format("Skipping a line longer than {} MiB in {}",
                               LineReader::kMaxLineLength >> 20, path_));
  });
}

source::SourceStats FileFollower::source_stats() const {
  return {lines_delivered_.load(std::memory_order_relaxed),
          lines_skipped_.load(std::memory_order_relaxed), reopens_.load(std::memory_order_relaxed)};
}

std::optional<source::FilePosition> FileFollower::file_position() const {
  if (moved_) {
    // Nothing of the file under the path counted yet: the moved file's place says it all,
    // and a restart reads the rest of it, then the file under the path from its start.
    if (!file_.valid() || reader_.line_end() == 0)
      return PositionIn(moved_->file.get(), moved_->reader.line_end());
    // Every line of the moved file counted: the place in the file under the path does.
    if (MovedFileReadToItsEnd()) return PositionIn(file_.get(), reader_.line_end());
    return std::nullopt;  // part of each counted: no one place tells both
  }
  if (!file_.valid()) return last_position_;
  return PositionIn(file_.get(), reader_.line_end());
}

bool FileFollower::MovedFileReadToItsEnd() const {
  struct stat status;
  return ::fstat(moved_->file.get(), &status) == 0 && status.st_size == moved_->reader.line_end();
}

void FileFollower::Stop() {
  stopping_.store(true);
  // Wakes Run from its wait. The counter stays readable once written (nothing reads it),
  // so a write can fail only when an earlier one has done the job already.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
}

void FileFollower::Run(const LineSink& on_line) {
  state_.store(source::SourceState::kFollowing);
  const LineSink deliver = [&](std::string_view line) {
    // This thread is the only writer: a plain store, cheaper than a locked increment.
    lines_delivered_.store(lines_delivered_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    on_line(line);
  };
  Follow(deliver);
  // A stop while a moved file is still read, with lines of the file under the path
  // counted too: the moved file's rest is read now (it is short, as each notice brings it
  // in), so that one place tells where the follower stands.
  if (stopping_.load() && moved_ && !file_position()) {
    const std::atomic<bool> never_stop{false};
    if (moved_->reader.ReadToEnd(moved_->file.get(), deliver, never_stop) ==
        LineReader::Outcome::kEndOfFile) {
      CloseMoved(deliver);
    }
  }
  CaughtUp();
  state_.store(stopping_.load() ? source::SourceState::kStopped : source::SourceState::kFailed);
}

void FileFollower::Follow(const LineSink& deliver) {
  // The file is read only after a look at the path: a file cut shorter and written again
  // since would otherwise be read on from the middle of its new text.
  bool read = true;
  while (!stopping_.load()) {
    if (read && file_.valid()) {
      if (reader_.ReadToEnd(file_.get(), deliver, stopping_) != LineReader::Outcome::kEndOfFile)
        return;
      CaughtUpWithFile();
    }
    Step step = SetUpWatches();
    if (step == Step::kWait) step = Wait(deliver);
    if (step == Step::kEnd) return;
    read = step == Step::kLook;
    if (read) Look(deliver);
  }
}

FileFollower::Step FileFollower::SetUpWatches() {
  if (!inotify_) {
    int error = 0;
    inotify_ = Inotify::Create(error);
    if (!inotify_) {
      notices_.Write(InstanceLimitText(error));
      notices_.Fatal("failed to create Watcher");
    }
  }
  // A watch that failed is tried again only when the pause after it is over.
  if (watch_failed_ && !RetryDue()) return Step::kWait;

  bool set = false;
  bool failed = false;
  if (file_.valid() && file_wd_ < 0) {
    int error = WatchFile();
    if (error == 0) {
      set = true;
    } else if (IsAbsence(error)) {
      return Step::kLook;  // gone before the watch could be set: as good as a notice of it
    } else if (error == ENOSPC) {
      // Following ends, with a word on the kernel's limit that stands in the way.
      notices_.Write(WatchLimitText(path_, error));
      return Step::kEnd;
    } else {
      // Until the watch can be set, each retry looks at the file instead of a notice.
      Trouble(fmt::format("Failed to watch {}, retrying: {}", path_,
                          PathErrorText("inotify_add_watch", path_, error)));
      failed = true;
    }
  }
  if (directory_wd_ < 0) {
    std::string directory;
    int error = WatchDirectory(directory);
    if (error == 0) {
      set = true;
    } else if (error == ENOSPC) {
      notices_.Write(WatchLimitText(directory, error));
      return Step::kEnd;
    } else {
      Trouble(fmt::format("Failed to watch {}, retrying: {}", directory,
                          PathErrorText("inotify_add_watch", directory, error)));
      failed = true;
    }
  }
  watch_failed_ = failed;
  if (failed) {
    ScheduleRetry();
  } else if (file_.valid()) {
    retry_pause_ = std::min(kFirstRetryPause, longest_retry_pause_);
    told_trouble_.clear();
  }
  // Lines appended, or the file moved away, after reading reached the end and before the
  // watches took effect bring no notice: look once now.
  return set ? Step::kLook : Step::kWait;
}

int FileFollower::WatchFile() {
  int error = 0;
  // The open file itself, by its descriptor: the path may name another file by now (a
  // rotation just before the watch), whose notices would be taken for this one's, and
  // this one, once found moved, would have none. By the path only without /proc.
  file_wd_ = inotify_->AddWatch("/proc/self/fd/" + std::to_string(file_.get()), kFileEvents, error);
  if (file_wd_ < 0 && error == ENOENT) file_wd_ = inotify_->AddWatch(path_, kFileEvents, error);
  if (file_wd_ < 0) return error;
  recorded_size_ = reader_.position();
  return 0;
}

int FileFollower::WatchDirectory(std::string& directory) {
  directory = directory_;
  std::string child = name_;
  for (;;) {
    int error = 0;
    int wd = inotify_->AddWatch(directory, kDirectoryEvents, error);
    if (wd >= 0 && directory != directory_ && IsDirectory(directory + "/" + child)) {
      // The directory below appeared before this watch took effect: watch from there.
      inotify_->RemoveWatch(wd);
      directory = directory_;
      child = name_;
      continue;
    }
    if (wd >= 0) {
      directory_wd_ = wd;
      directory_child_ = std::move(child);
      watching_parent_ = directory == directory_;
      watched_directory_ = directory;
      if (::stat(directory.c_str(), &watched_directory_status_) != 0)
        watched_directory_status_ = {};
      return 0;
    }
    // While the directory is missing, its creation is awaited in the one above.
    if (!IsAbsence(error) || directory == "/" || directory == ".") return error;
    std::tie(directory, child) = SplitPath(directory);
  }
}

void FileFollower::DropDirectoryWatch() {
  if (directory_wd_ >= 0) inotify_->RemoveWatch(directory_wd_);
  directory_wd_ = -1;
}

void FileFollower::CaughtUpWithFile() {
  CaughtUp();
  lines_at_caught_up_ = lines_delivered_.load(std::memory_order_relaxed);
}

FileFollower::Step FileFollower::Wait(const LineSink& deliver) {
  // Lines of a moved file, or of a file read to its end before a reopen, came since.
  if (lines_delivered_.load(std::memory_order_relaxed) != lines_at_caught_up_) CaughtUpWithFile();
  Inotify::Wake wake = inotify_->Wait(
      stop_event_.get(), events_,
      [this](const std::string& error) {
        notices_.Write(fmt::format("Error in Watcher Error channel: {}", error));
      },
      TimeToWait());
  if (wake == Inotify::Wake::kStopped) return Step::kEnd;
  bool look = false;
  bool read_moved = false;
  if (wake == Inotify::Wake::kEvents) {
    for (const InotifyEvent& event : events_) {
      if (event.mask & IN_Q_OVERFLOW) {
        // The kernel dropped notices, a move or a truncation among them perhaps: the path
        // and the open file compared tell what happened.
        look = true;
        read_moved = true;
      } else if (event.wd == file_wd_) {
        look = true;
        if (event.mask & IN_IGNORED) file_wd_ = -1;  // the watch is gone; set it up again
      } else if (moved_ && event.wd == moved_->wd) {
        read_moved = true;
        if (event.mask & IN_IGNORED) moved_->wd = -1;
      } else if (event.wd == directory_wd_) {
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
          if (event.name != directory_child_) continue;
          look = true;
          // A directory on the way to the path has appeared: watch further down.
          if (!watching_parent_) DropDirectoryWatch();
        } else {
          // The directory itself has gone; a watch is set on what is under its name now.
          look = true;
          if (!(event.mask & IN_IGNORED)) inotify_->RemoveWatch(directory_wd_);
          directory_wd_ = -1;
        }
      }
    }
  }
  if (moved_ && (read_moved || Clock::now() >= moved_->quiet_until)) {
    ReadMoved(deliver);
    if (moved_ && Clock::now() >= moved_->quiet_until) CloseMoved(deliver);
  }
  if (retry_at_ && Clock::now() >= *retry_at_) {
    retry_at_.reset();
    look = true;
  }
  return look ? Step::kLook : Step::kWait;
}

void FileFollower::Look(const LineSink& deliver) {
  if (!file_.valid()) return TryOpen();
  // Even a notice of a move is checked against the path: renaming another hard link of
  // the file sends it too, while the path still names the file being read, and reading
  // that from its first byte again would repeat lines.
  switch (InspectPath()) {
    case FileChange::kNone:
    case FileChange::kGrew:
      return;
    case FileChange::kTruncated:
      // A line held without its line feed was read before the cut: the old text's last.
      reader_.FinishFile(deliver);
      notices_.Write(fmt::format("Re-opening truncated file {} ...", path_));
      CloseFile();
      reopening_ = Reopening::kTruncated;
      return TryOpen();
    case FileChange::kMovedOrDeleted:
      // The lines added after the last read and before the move come first.
      reader_.ReadToEnd(file_.get(), deliver, stopping_);
      notices_.Write(fmt::format("Re-opening moved/deleted file {} ...", path_));
      KeepReadingMoved(deliver);
      reopening_ = Reopening::kMoved;
      return TryOpen();
  }
}

FileChange FileFollower::InspectPath() {
  struct stat at_path;
  if (::stat(path_.c_str(), &at_path) != 0) {
    int error = errno;
    if (IsAbsence(error)) return FileChange::kMovedOrDeleted;
    notices_.Fatal(
        fmt::format("Failed to stat file {}: {}", path_, PathErrorText("stat", path_, error)));
  }
  struct stat open_file;
  // Should the open file fail to tell its state, reading it will show what is wrong.
  if (::fstat(file_.get(), &open_file) != 0) return FileChange::kGrew;
  FileChange change = JudgeChange(FileState::Of(open_file), FileState::Of(at_path),
                                  reader_.position(), recorded_size_);
  recorded_size_ = at_path.st_size;
  // A file cut shorter (copytruncate) and written past the read position again before
  // this look has lost no size; only its text before the read position tells.
  if ((change == FileChange::kGrew || change == FileChange::kNone) && S_ISREG(open_file.st_mode) &&
      !SameTextBeforePosition()) {
    return FileChange::kTruncated;
  }
  return change;
}

bool FileFollower::SameTextBeforePosition() const {
  const std::string_view recent = reader_.recent_bytes();
  if (recent.empty()) return true;
  char now[LineReader::kRecentBytes];
  ssize_t count = ::pread(file_.get(), now, recent.size(),
                          reader_.position() - static_cast<off_t>(recent.size()));
  return count == static_cast<ssize_t>(recent.size()) &&
         std::memcmp(now, recent.data(), recent.size()) == 0;
}

void FileFollower::TryOpen() {
  const char* special = nullptr;
  int fd = OpenForReading(path_, special);
  if (fd < 0) {
    int error = errno;
    state_.store(source::SourceState::kWaiting);
    if (special) {
      // A regular file put in its place brings a notice of the directory; one that a
      // symbolic link comes to name brings none, and is found by the next look.
      Trouble(fmt::format("Waiting for a regular file at {}: it is {}", path_, special));
      ScheduleRetry();
    } else if (IsAbsence(error)) {
      // The watch on the directory, or on the nearest one above it, brings the next try.
      // A directory removed is not gone for inotify while a file in it is still open, as
      // a deleted file being read to its end is: such a watch waits for nothing.
      if (directory_wd_ >= 0 && !Identical(watched_directory_, watched_directory_status_)) {
        DropDirectoryWatch();
      }
      if (!told_waiting_) notices_.Write(fmt::format("Waiting for {} to appear...", path_));
      told_waiting_ = true;
      // Looking again now and then covers the notices a watch cannot give: a directory
      // made again above one that stays pinned, a directory reached through a link.
      ScheduleRetry();
    } else {
      Trouble(fmt::format("Failed to reopen {}, retrying: {}", path_,
                          PathErrorText("open", path_, error)));
      ScheduleRetry();
    }
    return;
  }
  UniqueFd opened(fd);
  struct stat status;
  if (::fstat(fd, &status) == 0 && status.st_nlink == 0) {
    // Removed, the name not let go of yet: as good as absent, and looked at again soon.
    state_.store(source::SourceState::kWaiting);
    ScheduleRetry();
    return;
  }
  if (moved_ && SameFile(fd, moved_->file.get())) {
    // The moved file is back under its name: reading goes on where it stopped, rather than
    // from its first byte, which would repeat its lines. Its watch serves again.
    file_ = std::move(moved_->file);
    reader_ = std::move(moved_->reader);
    file_wd_ = moved_->wd;
    recorded_size_ = reader_.position();
    moved_.reset();
  } else {
    file_ = std::move(opened);
    reader_.Restart();
  }
  reopens_.fetch_add(1, std::memory_order_relaxed);
  notices_.Write(reopening_ == Reopening::kTruncated
                     ? fmt::format("Successfully reopened truncated {}", path_)
                     : fmt::format("Successfully reopened {}", path_));
  state_.store(source::SourceState::kFollowing);
  told_waiting_ = false;
  told_trouble_.clear();
  retry_at_.reset();
  retry_pause_ = std::min(kFirstRetryPause, longest_retry_pause_);
  if (!watching_parent_) DropDirectoryWatch();
}

void FileFollower::CloseFile() {
  last_position_ = PositionIn(file_.get(), reader_.line_end());
  if (file_wd_ >= 0) inotify_->RemoveWatch(file_wd_);
  file_wd_ = -1;
  file_.Reset();
}

void FileFollower::KeepReadingMoved(const LineSink& deliver) {
  if (moved_) {
    // Moved again within the grace period: the older file has had its time.
    ReadMoved(deliver);
    if (moved_) CloseMoved(deliver);
  }
  moved_.emplace(
      MovedFile{std::move(file_), std::move(reader_), file_wd_, Clock::now() + moved_file_grace_});
  file_wd_ = -1;
  reader_ = NewReader();
}

void FileFollower::ReadMoved(const LineSink& deliver) {
  const off_t before = moved_->reader.position();
  LineReader::Outcome outcome = moved_->reader.ReadToEnd(moved_->file.get(), deliver, stopping_);
  if (outcome == LineReader::Outcome::kFailed) return CloseMoved(deliver);
  if (moved_->reader.position() != before) moved_->quiet_until = Clock::now() + moved_file_grace_;
}

void FileFollower::CloseMoved(const LineSink& deliver) {
  // Its writer has gone on to the file under the path: a line held is its last.
  moved_->reader.FinishFile(deliver);
  last_position_ = PositionIn(moved_->file.get(), moved_->reader.line_end());
  if (moved_->wd >= 0) inotify_->RemoveWatch(moved_->wd);
  moved_.reset();
}

void FileFollower::Trouble(const std::string& text) {
  if (text == told_trouble_) return;
  told_trouble_ = text;
  notices_.Write(text);
}

void FileFollower::ScheduleRetry() {
  retry_at_ = Clock::now() + retry_pause_;
  retry_pause_ = std::min(retry_pause_ * 2, longest_retry_pause_);
}

bool FileFollower::RetryDue() const { return !retry_at_ || Clock::now() >= *retry_at_; }

std::chrono::milliseconds FileFollower::TimeToWait() const {
  std::optional<Clock::time_point> wake;
  if (moved_) wake = moved_->quiet_until;
  if (retry_at_ && (!wake || *retry_at_ < *wake)) wake = retry_at_;
  if (!wake) return std::chrono::milliseconds(-1);  // only a notice or Stop wakes
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace vigilon::source::file
