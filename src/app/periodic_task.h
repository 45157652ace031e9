// A task run on a thread of its own at a fixed interval, until Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vigilon::app {

class PeriodicTask {
 public:
  PeriodicTask() = default;
  ~PeriodicTask() { Stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Runs task every interval, the first time one interval from now. At most once.
  void Start(std::chrono::milliseconds interval, std::function<void()> task);
  // Waits for a run in progress to end; no run starts after. Nothing when not started.
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vigilon::app
