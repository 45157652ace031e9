#include "source/file/file_change.h"

namespace vigilon::source::file {

FileState FileState::Of(const struct stat& status) {
  return FileState{status.st_dev, status.st_ino, S_ISREG(status.st_mode), status.st_size,
                   status.st_nlink};
}

FileChange JudgeChange(const FileState& open_file, const FileState& at_path, off_t read_position,
                       off_t recorded_size) {
  // A file removed has no name left, though its path may still name it for a moment: the
  // kernel sends the notice of the removal before it lets go of the name.
  if (at_path.device != open_file.device || at_path.inode != open_file.inode ||
      open_file.links == 0) {
    return FileChange::kMovedOrDeleted;
  }
  // Pipes and devices report no meaningful size: just read what there is.
  if (!at_path.regular) return FileChange::kGrew;
  // Smaller than at the previous notice means truncated. Smaller than what was read
  // already means truncated as well, even when the notices of the truncation and of a
  // regrowth since were merged or lost, and the size seen last is no help.
  if ((recorded_size > 0 && at_path.size < recorded_size) || at_path.size < read_position) {
    return FileChange::kTruncated;
  }
  return at_path.size > read_position ? FileChange::kGrew : FileChange::kNone;
}

}  // namespace vigilon::source::file
