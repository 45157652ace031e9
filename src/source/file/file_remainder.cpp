#include "source/file/file_remainder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "source/file/follower.h"

namespace vigilon::source::file {

std::unique_ptr<FileRemainder> FileRemainder::Find(const std::string& path,
                                                   const source::FilePosition& position) {
  const auto [directory, name] = SplitPath(path);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return nullptr;
  while (const dirent* entry = ::readdir(listing.get())) {
    // Compared by stat rather than by the entry's inode number, which some file systems
    // (overlays) report differently; only a regular file is opened, never a FIFO.
    struct stat status;
    if (name == entry->d_name ||
        ::fstatat(::dirfd(listing.get()), entry->d_name, &status, 0) != 0 ||
        !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_ino) != position.inode ||
        static_cast<std::uint64_t>(status.st_dev) != position.device) {
      continue;
    }
    const std::string candidate = directory + "/" + entry->d_name;
    UniqueFd file(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || !HoldsPosition(file.get(), position) ||
        ::lseek(file.get(), static_cast<off_t>(position.offset), SEEK_SET) < 0) {
      continue;
    }
    return std::make_unique<FileRemainder>(candidate, std::move(file), position);
  }
  return nullptr;
}

FileRemainder::FileRemainder(std::string path, UniqueFd file, const source::FilePosition& position)
    : path_(std::move(path)), file_(std::move(file)), reader_([] {}) {
  reader_.StartAt(static_cast<off_t>(position.offset), position.fingerprint);
}

void FileRemainder::Run(const LineSink& sink) {
  state_.store(source::SourceState::kFollowing);
  LineReader::Outcome outcome = reader_.ReadToEnd(file_.get(), sink, stopping_);
  // Rotated away: a line without its line feed is the file's last.
  if (outcome == LineReader::Outcome::kEndOfFile) reader_.FinishFile(sink);
  CaughtUp();
  if (outcome == LineReader::Outcome::kStopped) state_.store(source::SourceState::kStopped);
}

std::optional<source::FilePosition> FileRemainder::file_position() const {
  return PositionIn(file_.get(), reader_.line_end());
}

}  // namespace vigilon::source::file
