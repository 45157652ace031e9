/*
 * Looks through the directory of a path for the file, now under another name, that a saved
 * position belongs to, and reads it once from that offset to its end, without waiting for more.
 */
#include "tail/file_remainder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tail/follower.h"

namespace vigilon::tail {

std::unique_ptr<FileRemainder> FileRemainder::Find(const std::string& path,
                                                   const source::FilePosition& position) {
  const auto [directory, name] = SplitPath(path);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return nullptr;
  while (const dirent* entry = ::readdir(listing.get())) {
    // Comparing inodes first spares opening unrelated files; the entry still called name is passed
    // over even when its inode matches.
    if (entry->d_ino != position.inode || name == entry->d_name) continue;
    const std::string candidate = directory + "/" + entry->d_name;
    UniqueFd file(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
    // ReadToEnd starts at the descriptor's current offset, so without this seek lines before the
    // saved position would be delivered again.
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
  // Reaching the end leaves the state at kFollowing.
  if (outcome == LineReader::Outcome::kStopped) state_.store(source::SourceState::kStopped);
}

std::optional<source::FilePosition> FileRemainder::file_position() const {
  // Bytes read would be too far: a block is read whole before its lines are handed out.
  return PositionIn(file_.get(), reader_.line_end());
}

}  // namespace vigilon::tail
