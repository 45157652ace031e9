/*
 * Runs a task on its own thread, sleeping between runs on a condition variable that Stop can wake.
 */
#include "app/periodic_task.h"

#include <utility>

namespace vigilon::app {

void PeriodicTask::Start(std::chrono::milliseconds interval, std::function<void()> task) {
  thread_ = std::thread([this, interval, task = std::move(task)] {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Unlocked, so that Stop can set stopping_ while a long task runs.
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

void PeriodicTask::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vigilon::app
