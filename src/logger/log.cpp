/*
 * Holds the process-wide logger: an atomic threshold, and a writer, a formatter and a caller flag
 * guarded by one mutex. Log stamps the entry, then formats and writes it under that mutex, so
 * lines do not interleave and the setters cannot swap a part in mid-line. Log does not test the
 * threshold itself; its callers do.
 */
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "logger/configure.h"
#include "logger/file.h"
#include "logger/log.h"
#include "logger/text_formatter.h"

namespace vigilon::logger {
namespace {

constexpr auto kDefaultLevel = static_cast<std::uint32_t>(Level::Info);

// Constant-initialised, so the threshold works before any dynamic initialisation.
constinit std::atomic<std::uint32_t> threshold{kDefaultLevel};

struct LoggerState {
  std::mutex mutex;
  std::shared_ptr<Writer> output;
  std::shared_ptr<EntryFormatter> formatter;
  bool report_caller = false;

  // Caller holds the mutex.
  void SetDefaults() {
    output = std::make_shared<DescriptorWriter>(STDERR_FILENO, "/dev/stderr");
    formatter = std::make_shared<TextFormatter>();
    report_caller = false;
  }
};

LoggerState& State() {
  static LoggerState* const state = [] {
    auto* created = new LoggerState;  // never destroyed: threads may log during exit
    // No lock is needed here, as other threads wait until the static is initialised.
    created->SetDefaults();
    return created;
  }();
  return *state;
}

}  // namespace

bool Enabled(Level level) {
  // With the threshold at Info (4), Warning (3) passes and Debug (5) does not. Relaxed order is
  // enough because the threshold guards no other data.
  return static_cast<std::uint32_t>(level) <= threshold.load(std::memory_order_relaxed);
}

void SetLevel(Level level) {
  threshold.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

Level GetLevel() { return static_cast<Level>(threshold.load(std::memory_order_relaxed)); }

void Log(Level level, Caller caller, std::string message, const Fields& fields) {
  Entry entry;
  // Taken before the lock, so under contention lines may be written slightly out of time order.
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = std::move(message);
  entry.fields = fields;
  LoggerState& state = State();
  {
    std::lock_guard lock(state.mutex);
    entry.reports_caller = state.report_caller;
  }
  if (entry.reports_caller && caller.file != nullptr) entry.caller = caller;

  std::lock_guard lock(state.mutex);
  // The raw pointer stays valid because the lock is held until the write is done.
  entry.output = state.output.get();
  const std::string bytes = state.formatter->Format(entry);
  const WriteOutcome outcome = state.output->Write(bytes);
  if (outcome.error) {
    // Goes straight to the descriptor: calling Log here would lock the mutex a second time.
    WriteAll(STDERR_FILENO, fmt::format("Failed to write to log, {}\n", outcome.error->message()));
  }
}

void SetOutput(std::shared_ptr<Writer> output) {
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  if (output) state.output = std::move(output);
}

void SetFormatter(std::shared_ptr<EntryFormatter> formatter) {
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  if (formatter) state.formatter = std::move(formatter);
}

void SetReportCaller(bool report) {
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  state.report_caller = report;
}

void RestoreDefaults() {
  SetLevel(static_cast<Level>(kDefaultLevel));
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  state.SetDefaults();
}

}  // namespace vigilon::logger
