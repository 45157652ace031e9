// The log file: appends each line to the current file and, before a write, rotates it when
// it has grown past its size limit or aged past its age limit, keeping five files in all
// (the current one and the predecessors PATH.1, the most recent, to PATH.4).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logger/file.h"
#include "logger/writer.h"

namespace vigilon::logger {

// Number of files kept, the current one included.
inline constexpr int kKeepFiles = 5;

// No lock of its own: the logger calls Write only while holding its lock.
class FileRotator : public Writer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  FileRotator(std::string base_path, std::int64_t max_size, std::int64_t max_age_ns, Clock clock);

  // Opens the file at the first write; the error of any step loses the line.
  WriteOutcome Write(std::string_view bytes) override;
  Status Close();

 private:
  Status setupCurrent();
  bool shouldRotate();
  Status rotate();
  std::string getLogPath(int n) const;

  std::string basePath_;
  std::int64_t maxSize_;
  std::chrono::nanoseconds maxAge_;
  // Still holds the closed file after a failed rotation, so that each later rotation fails at
  // its close ("file already closed") instead of renaming files under a line being written.
  std::optional<File> current_;
  std::int64_t size_ = 0;
  std::chrono::system_clock::time_point startTime_;
  int keepFiles_ = kKeepFiles;
  Clock now_;
};

// Creates the directory of `path` with its parents (mode 0755) if it does not exist; opens
// nothing. `clock` defaults to the wall clock.
std::shared_ptr<FileRotator> NewFileRotator(std::string_view path, std::int64_t max_size,
                                            std::int64_t max_age_ns,
                                            FileRotator::Clock clock = nullptr);

}  // namespace vigilon::logger
