// Helpers for tests of the journal source: journal files written from the journal
// export format by systemd-journal-remote, a recorder of delivered lines with bounded
// waits, and a source running Run on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "source/journal/journal_source.h"

namespace vigilon::source::testing {

// Every wait in these tests gives up after this long.
inline constexpr std::chrono::seconds kPatience{10};

struct JournalEntry {
  std::optional<std::string> message;  // none: the entry has no MESSAGE field
  std::optional<int> facility = 4;     // none: no SYSLOG_FACILITY field
  std::string identifier = "sshd";
};

// The entries in the journal export format. Messages that hold a byte below 0x20 or
// above 0x7e use the length-prefixed binary form of a field. Time stamps come from a
// counter shared by the whole test program, so every entry written is later than the
// ones before it, as in a real journal.
std::string ExportFormat(const std::vector<JournalEntry>& entries);

// One systemd-journal-remote appending to the journal file at path (created when absent)
// for as long as it lives: each Write reaches the file while the writer goes on, as
// journald's entries do. Close (or the destructor) ends it; the test fails when it did not
// succeed.
class JournalWriter {
 public:
  explicit JournalWriter(const std::string& path);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void Write(const std::vector<JournalEntry>& entries);
  void Close();

 private:
  std::string command_;
  FILE* pipe_ = nullptr;
};

// Appends the entries to the journal file at path (created when absent) with
// systemd-journal-remote; fails the test when that does not succeed.
void AppendToJournal(const std::string& path, const std::vector<JournalEntry>& entries);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Collects what the source delivers.
class Recorder {
 public:
  void OnLine(std::string_view line);
  bool WaitForLineCount(size_t count);
  bool WaitForLine(const std::string& line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Runs the source on a thread until the end of the test, which stops it and insists
// that Run returns in bounded time.
class RunningSource {
 public:
  RunningSource(std::unique_ptr<JournalSource> source, Recorder& recorder);
  ~RunningSource();
  RunningSource(const RunningSource&) = delete;
  RunningSource& operator=(const RunningSource&) = delete;

  // True once Run has returned, waiting for that up to the bound.
  bool WaitUntilEnded();
  // True once the source is in `state`, waiting for that up to the bound.
  bool WaitForState(SourceState state);
  JournalSource& source() { return *source_; }

 private:
  std::unique_ptr<JournalSource> source_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread thread_;
};

// Runs check in a child process (one that may change its identity or its mounts) and
// tells whether it returned true; a child that has not ended within the bound is killed
// and counts as false.
bool PassesInChild(const std::function<bool()>& check);

// JournalSource::Open that fails the test when it fails; short retries so that tests
// of a journal that appears late do not wait long.
std::unique_ptr<JournalSource> OpenDirectory(const std::string& directory,
                                             std::string after_cursor = "");

}  // namespace vigilon::source::testing
