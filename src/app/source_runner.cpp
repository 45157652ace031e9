/*
 * Runs a line source on its own thread and passes its lines to a sink. The thread opens the source
 * at once, then waits for Begin to say where to continue, or for Stop. After a rotation it first
 * reads what is left of the older files, then the current one, each installed in turn as source_.
 * mu_ guards source_, continuation_ and stopping_, but is not held while a source runs, so Stop,
 * state and stats can get in.
 */
#include "app/source_runner.h"

#include <utility>
#include <variant>

#include "common/process.h"
#include "logger/log.h"
#include "source/file/rotated_files.h"
#include "source/open_line_source.h"
#include "source/run_or_exit.h"

namespace vigilon::app {

namespace {

std::unique_ptr<source::LineSource> OpenOrExit(
    const config::collector::Config& config, std::optional<source::SourcePosition> start_at = {}) {
  auto opened = source::OpenLineSource(config, std::move(start_at));
  if (!opened) {
    if (config.Source == config::collector::SourceKind::kJournal) {
      LOG_ERRORF("Error opening the systemd journal: {}", opened.error());
    } else {
      LOG_ERRORF("Error opening vigilon file: {}", opened.error());
    }
    // Called on the source thread, so a failed open ends the whole process, not just this thread.
    ExitProcess(1);
  }
  return std::move(opened.value());
}

}  // namespace

SourceRunner::~SourceRunner() { Stop(); }

void SourceRunner::Start(config::collector::Config config, source::LineSink sink,
                         std::function<void()> caught_up) {
  StartHeld(std::move(config), std::move(sink), std::move(caught_up));
  // An empty Continuation still fills the optional that AwaitBegin tests, so the thread goes on
  // from the source as first opened.
  Begin({});
}

void SourceRunner::StartHeld(config::collector::Config config, source::LineSink sink,
                             std::function<void()> caught_up) {
  // Call once: assigning to a std::thread that is still joinable terminates the process. The
  // arguments are moved into the lambda, so they live as long as the thread needs them.
  thread_ = std::thread([this, config = std::move(config), sink = std::move(sink),
                         caught_up = std::move(caught_up)] { RunSource(config, sink, caught_up); });
}

void SourceRunner::Begin(Continuation continuation) {
  {
    std::lock_guard lock(mu_);
    continuation_ = std::move(continuation);
  }
  begun_cv_.notify_all();
}

std::optional<Continuation> SourceRunner::AwaitBegin() {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so a Begin or Stop that came earlier is not missed.
  // When both have happened, Stop wins.
  begun_cv_.wait(lock, [this] { return stopping_ || continuation_; });
  if (stopping_) return std::nullopt;
  return continuation_;
}

bool SourceRunner::Install(std::unique_ptr<source::LineSource> source) {
  std::lock_guard lock(mu_);
  // Checked under the same lock that Stop takes: either Stop finds the new source and stops it, or
  // the source is refused here. Otherwise one could start unseen and leave Stop waiting in join.
  if (stopping_) return false;
  source_ = std::move(source);
  return true;
}

void SourceRunner::RunSource(const config::collector::Config& config, const source::LineSink& sink,
                             const std::function<void()>& caught_up) {
  // Opened at once, so that a log that cannot be opened ends the process at the same
  // point of start-up whether or not the thread is held.
  std::unique_ptr<source::LineSource> opened = OpenOrExit(config);
  std::optional<Continuation> continuation = AwaitBegin();
  if (!continuation) return;
  if (const auto& start_at = continuation->start_at) {
    opened = OpenOrExit(config, start_at);
    if (!opened->started_at_saved_position()) {
      if (const auto* file = std::get_if<source::FilePosition>(&*start_at)) {
        // Runs before the current file is installed, so older lines are counted first; false means
        // Stop was called.
        if (!ReadRotatedFiles(config.VigilonPath, *file, opened->file_position(), sink, caught_up,
                              *continuation)) {
          return;
        }
      } else {
        // Going on after where the entry was, rather than from the journal's head, counts
        // none of the entries still there twice.
        LOG_WARN(
            "The journal no longer holds the entry of the saved cursor (vacuumed while the "
            "exporter was down): counting from the first entry after it; entries removed "
            "meanwhile may be missing");
      }
    }
  }
  if (!Install(std::move(opened))) return;
  // Returns after Stop, or when the source has failed for good; the counts then stay
  // as they are while the process goes on serving them.
  RunInstalled(sink, caught_up, *continuation);
}

bool SourceRunner::ReadRotatedFiles(const std::string& path, const source::FilePosition& saved,
                                    const std::optional<source::FilePosition>& current,
                                    const source::LineSink& sink,
                                    const std::function<void()>& caught_up,
                                    const Continuation& continuation) {
  source::file::RotatedFiles rotated = source::file::FindRotatedFiles(path, saved, current);
  if (rotated.to_read.empty()) {
    // The same device and inode mean the same file, now without the saved position: saved inode 41
    // and current 41 is a truncation, 41 and 57 a replacement.
    if (current && current->device == saved.device && current->inode == saved.inode) {
      // As copytruncate leaves it: the lines read last may well be in a copy (auth.log.1),
      // which is another file, never read for them.
      LOG_WARNF(
          "{} was truncated while the exporter was down (as by copytruncate): counting it "
          "again from its start; lines written to it between the last save and the "
          "truncation are not read from any copy of it, and lines written meanwhile may be "
          "missing",
          path);
    } else {
      LOG_WARNF(
          "{} was replaced while the exporter was down, and the file read last is no longer "
          "beside it with the text read from it: counting the new file from its start; lines "
          "written meanwhile may be missing",
          path);
    }
    return true;
  }
  for (const source::file::RotationGap& gap : rotated.gaps) {
    LOG_WARNF(
        "{} was rotated while the exporter was down and {} cannot be read ({}): lines "
        "written meanwhile may be missing",
        path, gap.path, gap.reason);
  }
  for (size_t i = 0; i < rotated.to_read.size(); ++i) {
    std::unique_ptr<source::file::FileRemainder>& file = rotated.to_read[i];
    if (i == 0) {
      LOG_INFOF("{} was rotated while the exporter was down: reading the rest of {} first", path,
                file->path());
    } else {
      LOG_INFOF("{} was rotated while the exporter was down: reading {} next", path, file->path());
    }
    // Ownership moves to source_ in the next step; this pointer stays valid until the following
    // Install, which this same thread makes.
    const source::LineSource* reading = file.get();
    if (!Install(std::move(file))) return false;
    RunInstalled(sink, caught_up, continuation);
    // Only a stop ends the sequence; a remainder that finished in another state leads to the next
    // file.
    if (reading->state() == source::SourceState::kStopped) return false;
  }
  return true;
}

void SourceRunner::RunInstalled(const source::LineSink& sink,
                                const std::function<void()>& caught_up,
                                const Continuation& continuation) {
  source::LineSource* running = nullptr;
  {
    std::lock_guard lock(mu_);
    // Usable after the lock is released, because only this thread replaces source_.
    running = source_.get();
  }
  if (continuation.caught_up) {
    running->SetCaughtUp([running, caught_up, then = continuation.caught_up] {
      if (caught_up) caught_up();
      then(*running);
    });
  } else {
    running->SetCaughtUp(caught_up);
  }
  // The last save comes after Run, behind the same guard: counting what still waits
  // may throw there too.
  std::function<void()> at_end;
  if (continuation.at_end) at_end = [&] { continuation.at_end(*running); };
  if (!continuation.after_line) {
    source::RunOrExit(*running, sink, at_end);
  } else {
    source::RunOrExit(
        *running,
        [&](std::string_view line) {
          sink(line);
          // Called after the sink has returned, so the line is already handled.
          continuation.after_line(*running);
        },
        at_end);
  }
}

void SourceRunner::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Null while the thread is still held; stopping_ and the notification then end the wait.
    if (source_) source_->Stop();
  }
  begun_cv_.notify_all();
  // Joined without the lock, which the source thread may need to finish. Must not be called from
  // that thread, which cannot join itself. A second call finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

source::SourceState SourceRunner::state() const {
  std::lock_guard lock(mu_);
  return source_ ? source_->state() : source::SourceState::kStarting;
}

source::SourceStats SourceRunner::stats() const {
  std::lock_guard lock(mu_);
  // Figures of the installed source alone, not a sum over the rotated files read before it.
  return source_ ? source_->source_stats() : source::SourceStats{};
}

}  // namespace vigilon::app
