/*
 * Reads an already open file once from a saved position to its end, handing its lines to the sink,
 * and returns instead of waiting for more.
 */
#include "source/file/file_remainder.h"

#include <utility>

#include "source/file/follower.h"

namespace vigilon::source::file {

FileRemainder::FileRemainder(std::string path, UniqueFd file, const source::FilePosition& position)
    : path_(std::move(path)), file_(std::move(file)), reader_([] {}) {
  // Sets only the reader's counters and fingerprint; it does not seek the descriptor.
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
  // Counts up to the last finished line, so a line cut off by a stop is read again.
  return PositionIn(file_.get(), reader_.line_end());
}

}  // namespace vigilon::source::file
