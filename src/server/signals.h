// Waiting for the first SIGINT or SIGTERM on a thread of its own.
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

  // Starts the watcher thread: it subscribes to SIGINT and SIGTERM, waits for the first
  // of them, logs it, calls exit_fn once and ends. Signals that arrive later are
  // ignored. Delivery works whichever thread the kernel picks for the signal. Once only.
  void Start(std::function<void()> exit_fn);

  // Ends a watcher still waiting, without calling exit_fn, and joins the thread.
  // Signals stay subscribed and are ignored from then on.
  void Stop();

 private:
  int wake_fd_;  // an eventfd; readable once Stop has begun
  std::thread thread_;
};

}  // namespace vigilon::server
