// The unread rest of a file that a rotation moved away while the exporter was down, read
// once to its end before the file now at the path (see FindRotatedFiles).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "source/file/line_reader.h"
#include "source/line_source.h"

namespace vigilon::source::file {

class FileRemainder final : public source::LineSource {
 public:
  // file stands at position's offset already.
  FileRemainder(std::string path, UniqueFd file, const source::FilePosition& position);

  const std::string& path() const { return path_; }

  // Reads from the position to the end of the file, then returns.
  void Run(const LineSink& sink) override;
  void Stop() override { stopping_.store(true); }
  source::SourceState state() const override { return state_.load(); }
  std::optional<source::FilePosition> file_position() const override;
  bool started_at_saved_position() const override { return true; }

 private:
  const std::string path_;
  const UniqueFd file_;
  std::atomic<bool> stopping_{false};
  std::atomic<source::SourceState> state_{source::SourceState::kStarting};
  LineReader reader_;
};

}  // namespace vigilon::source::file
