// Captures what the process-wide logger is given while a test runs, at every level up to
// debug, and restores the logger's defaults afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/configure.h"
#include "logger/entry.h"

namespace vigilon::test_support {

class LogCapture {
 public:
  LogCapture() : recorder_(std::make_shared<Recorder>()) {
    logger::SetFormatter(recorder_);
    logger::SetOutput(std::make_shared<Discard>());
    logger::SetLevel(logger::Level::Debug);
  }
  ~LogCapture() { logger::RestoreDefaults(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<logger::Entry> entries() const {
    std::lock_guard lock(recorder_->mu);
    return recorder_->entries;
  }

 private:
  struct Recorder : logger::EntryFormatter {
    std::string Format(const logger::Entry& entry) override {
      std::lock_guard lock(mu);
      entries.push_back(entry);
      return {};
    }
    mutable std::mutex mu;
    std::vector<logger::Entry> entries;
  };
  struct Discard : logger::Writer {
    logger::WriteOutcome Write(std::string_view bytes) override { return {bytes.size(), {}}; }
  };

  std::shared_ptr<Recorder> recorder_;
};

}  // namespace vigilon::test_support
