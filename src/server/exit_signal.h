// A one-shot signal: raised at most once, wakes every waiter, and a wait that begins
// after the raise returns at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vigilon::server {

class ExitSignal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace vigilon::server
