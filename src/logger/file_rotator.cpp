/*
 * Appends lines to a current file and shifts older files along numbered names when a limit is
 * passed. Each write first makes sure a file is open, then checks the limits, rotates if needed
 * and only then appends. The size and start time are tracked in memory, so they must be reset
 * together with each change of file.
 */
#include "logger/file_rotator.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace vigilon::logger {

FileRotator::FileRotator(std::string base_path, std::int64_t max_size, std::int64_t max_age_ns,
                         Clock clock)
    : basePath_(std::move(base_path)),
      maxSize_(max_size),
      maxAge_(max_age_ns),
      now_(clock ? std::move(clock) : Clock(std::chrono::system_clock::now)) {}

WriteOutcome FileRotator::Write(std::string_view bytes) {
  if (Status error = setupCurrent()) return {0, std::move(error)};
  if (shouldRotate()) {
    // A failed rotation returns before the append, so this line is not written.
    if (Status error = rotate()) return {0, std::move(error)};
  }
  WriteOutcome outcome = current_->Write(bytes);
  if (!outcome.error) size_ += static_cast<std::int64_t>(outcome.written);
  return outcome;
}

Status FileRotator::Close() {
  if (!current_) return std::nullopt;
  return current_->Close();
}

Status FileRotator::setupCurrent() {
  if (current_) return std::nullopt;
  const PathStatus status = Stat(basePath_);
  // Only a missing file is created; other stat failures are reported, so an existing log is not
  // truncated here.
  if (status.errnum == ENOENT) {
    Result<File> created = File::Open(basePath_, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!created) return created.error();
    current_ = std::move(*created);
    size_ = 0;
    startTime_ = now_();
    return std::nullopt;
  }
  if (status.errnum != 0) return PathError("stat", basePath_, status.errnum);

  Result<File> existing = File::Open(basePath_, O_WRONLY | O_APPEND, 0644);
  if (!existing) return existing.error();
  current_ = std::move(*existing);
  size_ = status.size;
  // The age of a file found on disk counts from its last modification, not from its creation.
  startTime_ = status.modified;
  return std::nullopt;
}

bool FileRotator::shouldRotate() {
  // The test looks at what is already written, not at the coming line: with a limit of 100, a file
  // of 100 bytes takes one more line of any length.
  if (size_ > maxSize_) return true;
  return now_() - startTime_ > maxAge_;
}

Status FileRotator::rotate() {
  if (current_) {
    Status error = current_->Close();
    // A closed file is never written again: if a later step fails, the next write
    // reopens whatever is then at basePath_ instead of failing on the closed file forever.
    current_.reset();
    if (error) return error;
  }
  // Going from the highest number down frees each target name first. With five files, PATH.4 is
  // removed, then 3 becomes 4, 2 becomes 3 and 1 becomes 2, leaving PATH.1 free for the current
  // file.
  for (int n = keepFiles_ - 1; n >= 1; --n) {
    const std::string path = getLogPath(n);
    // Gaps in the numbering are skipped.
    if (Stat(path).errnum != 0) continue;
    Status error = n == keepFiles_ - 1 ? Remove(path) : Rename(path, getLogPath(n + 1));
    if (error) return error;
  }
  if (Status error = Rename(basePath_, getLogPath(1))) return error;

  Result<File> created = File::Open(basePath_, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!created) return created.error();
  current_ = std::move(*created);
  size_ = 0;
  startTime_ = now_();
  return std::nullopt;
}

std::string FileRotator::getLogPath(int n) const { return fmt::format("{}.{}", basePath_, n); }

std::shared_ptr<FileRotator> NewFileRotator(std::string_view path, std::int64_t max_size,
                                            std::int64_t max_age_ns, FileRotator::Clock clock) {
  const std::string dir = DirectoryOf(path);
  if (Stat(dir).errnum == ENOENT) MakeDirectories(dir, 0755);
  return std::make_shared<FileRotator>(std::string(path), max_size, max_age_ns, std::move(clock));
}

}  // namespace vigilon::logger
