// Test helpers for the logger: writers that record or fail, a fixed time zone, a captured
// standard stream, a temporary directory, and a fixture that restores the logger.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "logger/configure.h"
#include "logger/text_formatter.h"
#include "logger/writer.h"

namespace vigilon::logger::testing {

// Keeps each Write call's bytes as one chunk.
class RecordingWriter : public Writer {
 public:
  WriteOutcome Write(std::string_view bytes) override {
    chunks.emplace_back(bytes);
    return {bytes.size(), std::nullopt};
  }
  std::vector<std::string> chunks;
};

class FailingWriter : public Writer {
 public:
  WriteOutcome Write(std::string_view) override { return {0, Error("write /x: boom")}; }
};

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "logger-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sends a standard descriptor (1 or 2) to a file until Release returns what was written.
class CapturedDescriptor {
 public:
  explicit CapturedDescriptor(int fd) : fd_(fd), file_(dir_ / "captured") {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(target, fd_);
    ::close(target);
  }
  ~CapturedDescriptor() { Release(); }

  std::string Release() {
    if (saved_ >= 0) {
      std::fflush(nullptr);
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
    return ReadFile(file_);
  }

 private:
  TempDir dir_;
  int fd_;
  std::string file_;
  int saved_ = -1;
};

// Every test starts and ends with the logger as it is at process start.
class LoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override { RestoreDefaults(); }
  void TearDown() override { RestoreDefaults(); }
};

// The text form without timestamps, written into a RecordingWriter.
class RecordingTextFixture : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    SetOutput(output_);
    SetFormatter(std::make_shared<TextFormatter>(/*timestamps=*/false));
  }

  std::shared_ptr<RecordingWriter> output_ = std::make_shared<RecordingWriter>();
};

// 2024-03-03T02:15:01Z plus the given fraction: 10:15:01 in a zone at +08:00.
inline std::chrono::system_clock::time_point March3(std::chrono::nanoseconds fraction = {}) {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 3} + hours{2} + minutes{15} + seconds{1} +
         duration_cast<system_clock::duration>(fraction);
}

}  // namespace vigilon::logger::testing
