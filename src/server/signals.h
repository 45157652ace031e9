// Waiting for the first SIGINT or SIGTERM (and, when asked, for SIGHUP), holding SIGHUP
// back until then, and keeping SIGPIPE from ending the process.
#pragma once

#include <functional>
#include <thread>

namespace vigilon::server {

class SignalWatcher {
 public:
  SignalWatcher();
  ~SignalWatcher();  // Stop
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Before Start: SIGHUP is caught too, and each one calls hang_up_fn on the watcher
  // thread until the exit signal comes; one held back by HoldHangUps is delivered then.
  // Without it SIGHUP keeps its default action.
  void OnHangUp(std::function<void()> hang_up_fn);

  // Starts the watcher thread: it subscribes to SIGINT and SIGTERM, waits for the first
  // of them, logs it, calls exit_fn once and ends. Signals that arrive later are
  // ignored. Delivery works whichever thread the kernel picks for the signal. Once only.
  void Start(std::function<void()> exit_fn);

  // Ends a watcher still waiting, without calling exit_fn, and joins the thread.
  // Signals stay subscribed and are ignored from then on.
  void Stop();

 private:
  int wake_fd_;  // an eventfd; readable once Stop has begun
  std::function<void()> hang_up_fn_;
  std::thread thread_;
};

// Ignores SIGPIPE for the whole process, so that writing to a standard output or error
// whose reader has gone fails with EPIPE instead of killing the exporter. Call it once,
// first thing at start-up.
void IgnoreBrokenPipes();

// Blocks SIGHUP in the calling thread and in every thread it starts afterwards, so that
// one sent during start-up waits for the watcher (see OnHangUp) instead of ending the
// process. Call it before any thread is started.
void HoldHangUps();

}  // namespace vigilon::server
