/*
 * Builds journal files for tests and runs a JournalSource against them. Entries are turned into
 * the journal export format and piped to systemd-journal-remote, which writes the journal file and
 * ends once the pipe is closed. A source then runs on a thread of its own and hands its lines to a
 * Recorder, where the test thread waits for them on a condition variable. Those waits are bounded
 * by kPatience, so a source that delivers nothing fails a test instead of hanging it.
 */
#include "journal_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vigilon::source::testing {

namespace {

constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";
constexpr std::string_view kBootId = "0123456789abcdef0123456789abcdef";

// Entries written by this program so far, the source of their time stamps.
std::atomic<uint64_t> entries_written{0};

// Bytes are taken as unsigned, so those from 0x80 up compare as above 0x7e and not as negative.
// Tab and line feed need the binary form too; an empty value does not.
bool NeedsBinaryForm(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e) return true;
  }
  return false;
}

// Plain text goes out as NAME=value. Otherwise the name stands on its own line, followed by the
// size in eight bytes, lowest first, then the raw value; the size is what lets a value contain
// line feeds. A size of 300 (0x012c) is written as 2c 01 and six zero bytes.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  if (!NeedsBinaryForm(value)) {
    out.append("=").append(value).append("\n");
    return;
  }
  out.append("\n");
  uint64_t size = value.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  out.append(value).append("\n");
}

}  // namespace

std::string ExportFormat(const std::vector<JournalEntry>& entries) {
  std::string out;
  for (const JournalEntry& entry : entries) {
    // The counter is shared by the whole process, so later calls keep getting later times,
    // whichever file they write. With n = 2 the real time is 1'700'000'002'000'000 and the
    // monotonic time 1'002'000, both in microseconds.
    const uint64_t n = entries_written.fetch_add(1);
    AppendField(out, "__REALTIME_TIMESTAMP", std::to_string(1'700'000'000'000'000 + n * 1'000'000));
    AppendField(out, "__MONOTONIC_TIMESTAMP", std::to_string(1'000'000 + n * 1'000));
    AppendField(out, "_BOOT_ID", kBootId);
    AppendField(out, "_PID", "812");
    AppendField(out, "SYSLOG_IDENTIFIER", entry.identifier);
    if (entry.facility) AppendField(out, "SYSLOG_FACILITY", std::to_string(*entry.facility));
    if (entry.message) AppendField(out, "MESSAGE", *entry.message);
    // An empty line ends the entry.
    out.append("\n");
  }
  return out;
}

// A shell runs this command, so path must not contain a single quote.
JournalWriter::JournalWriter(const std::string& path)
    : command_(std::string(kJournalRemote) + " --output='" + path + "' - 2>/dev/null") {
  // Close-on-exec: a process another thread starts meanwhile must not hold the pipe open,
  // or journal-remote would never see the end of its input.
  pipe_ = ::popen(command_.c_str(), "we");
  if (pipe_ == nullptr) ADD_FAILURE() << "cannot start " << command_;
}

JournalWriter::~JournalWriter() { Close(); }

void JournalWriter::Write(const std::vector<JournalEntry>& entries) {
  ASSERT_NE(pipe_, nullptr) << command_;
  const std::string text = ExportFormat(entries);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), pipe_), text.size()) << command_;
  // Without the flush, entries could stay in this process's buffer until Close.
  ASSERT_EQ(std::fflush(pipe_), 0) << command_;
}

// pclose waits for journal-remote to exit. Clearing pipe_ lets the destructor call this again
// after an explicit Close without closing twice.
void JournalWriter::Close() {
  if (pipe_ == nullptr) return;
  const int status = ::pclose(pipe_);
  pipe_ = nullptr;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command_ << ": status " << status;
}

void AppendToJournal(const std::string& path, const std::vector<JournalEntry>& entries) {
  JournalWriter writer(path);
  // The writer's destructor closes the pipe and waits, so journal-remote has exited when this
  // function returns.
  writer.Write(entries);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "journal_test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void Recorder::OnLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
  changed_.notify_all();
}

bool Recorder::WaitForLineCount(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return lines_.size() >= count; });
}

bool Recorder::WaitForLine(const std::string& line) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  });
}

std::vector<std::string> Recorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

RunningSource::RunningSource(std::unique_ptr<JournalSource> source, Recorder& recorder)
    : source_(std::move(source)) {
  // The thread refers to recorder, which must therefore outlive this object. Run is called without
  // the lock; ended_ is set only once it has returned.
  thread_ = std::thread([this, &recorder] {
    source_->Run([&recorder](std::string_view line) { recorder.OnLine(line); });
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_changed_.notify_all();
  });
}

bool RunningSource::WaitUntilEnded() {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_for(lock, kPatience, [this] { return ended_; });
}

bool RunningSource::WaitForState(SourceState state) {
  // The state has no notification of its own; looking every few milliseconds is enough.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (source_->state() != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

RunningSource::~RunningSource() {
  source_->Stop();
  if (!WaitUntilEnded()) {
    // Joining would hang the whole test run; a source that ignores Stop is a failure
    // worth stopping for.
    ADD_FAILURE() << "Run did not return after Stop";
    std::abort();
  }
  thread_.join();
}

bool PassesInChild(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  // _exit skips the exit handlers and does not flush the stdio buffers copied from the parent,
  // whose output would otherwise appear twice.
  if (child == 0) ::_exit(check() ? 0 : 1);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal, such as a crash, counts as not passing.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<JournalSource> OpenDirectory(const std::string& directory,
                                             std::string after_cursor) {
  JournalOptions options;
  options.directory = directory;
  options.after_cursor = std::move(after_cursor);
  options.first_retry = std::chrono::milliseconds(10);
  options.longest_retry = std::chrono::milliseconds(50);
  auto opened = JournalSource::Open(std::move(options));
  if (!opened) {
    ADD_FAILURE() << "Open failed: " << opened.error().message();
    return nullptr;
  }
  return std::move(opened.value());
}

}  // namespace vigilon::source::testing
