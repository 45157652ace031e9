// The line source and the thread that runs it: opened on that thread, stopped and
// joined by its owner.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "config/collector_config.h"
#include "source/line_source.h"

namespace vigilon::app {

// How the source thread goes on from an earlier run, and what it does between lines.
struct Continuation {
  // Where the earlier run stopped; empty: from the start.
  std::optional<source::SourcePosition> start_at;
  // Called on the source thread after every line, whenever the source has handed out
  // every line it has for now, and once when the source has stopped.
  std::function<void(const source::LineSource&)> after_line;
  std::function<void(const source::LineSource&)> caught_up;
  std::function<void(const source::LineSource&)> at_end;
  // Every line names its program in its header (see LineSource::NameProgramsInLines).
  bool name_programs = false;
};

class SourceRunner {
 public:
  SourceRunner() = default;
  ~SourceRunner();  // Stop
  SourceRunner(const SourceRunner&) = delete;
  SourceRunner& operator=(const SourceRunner&) = delete;

  // Starts the source thread and returns at once. The thread opens the source the
  // record names; when that fails it logs "Error opening vigilon file: <error>" (for the
  // journal "Error opening the systemd journal: <error>") and ends the process with
  // status 1, at whatever point the rest of start-up has reached.
  // Otherwise it hands every line to `sink` until the source stops or fails for good,
  // and calls `caught_up` whenever the source has handed out every line it has for now
  // (see LineSource::SetCaughtUp). Once only.
  void Start(config::collector::Config config, source::LineSink sink,
             std::function<void()> caught_up = {});
  // As Start, but once the source is open the thread waits for Begin before reading.
  void StartHeld(config::collector::Config config, source::LineSink sink,
                 std::function<void()> caught_up = {});
  // Lets a held source thread read. When start_at no longer names the file, a rotation
  // happened meanwhile: the rest of the moved file, found by its identity in the same
  // directory, is read first, then every file rotated after it, oldest first; when it is
  // gone, or one of those cannot be read, a warning says lines may be missing. When
  // the journal no longer holds the entry of the saved cursor, a warning says entries
  // may be missing, and reading starts after where that entry was. Once only.
  void Begin(Continuation continuation);

  // Stops the source, whether it is still opening or already running, and joins the
  // thread. The sink is not called after this returns.
  void Stop();

  // Where the source stands and what it has counted; kStarting and zeros until it is
  // open. Callable from any thread.
  source::SourceState state() const;
  source::SourceStats stats() const;

 private:
  void RunSource(const config::collector::Config& config, const source::LineSink& sink,
                 const std::function<void()>& caught_up);
  // Waits for Begin; nullopt after Stop.
  std::optional<Continuation> AwaitBegin();
  // Makes source the one Stop stops; false after Stop.
  bool Install(std::unique_ptr<source::LineSource> source);
  // When the file of a saved position was rotated while the exporter was down, reads the
  // rest of it and every file rotated after it but `current` (the one under the path);
  // false after Stop.
  bool ReadRotatedFiles(const std::string& path, const source::FilePosition& saved,
                        const std::optional<source::FilePosition>& current,
                        const source::LineSink& sink, const std::function<void()>& caught_up,
                        const Continuation& continuation);
  // Runs the source installed, with the continuation's call after each line.
  void RunInstalled(const source::LineSink& sink, const std::function<void()>& caught_up,
                    const Continuation& continuation);

  mutable std::mutex mu_;
  std::condition_variable begun_cv_;
  bool stopping_ = false;                       // guarded by mu_
  std::optional<Continuation> continuation_;    // guarded by mu_; set by Begin
  std::unique_ptr<source::LineSource> source_;  // guarded by mu_; set once opened
  std::thread thread_;
};

}  // namespace vigilon::app
