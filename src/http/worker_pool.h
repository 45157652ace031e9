// A few threads that run the slow part of some requests (gathering, encoding and
// compressing a scrape), so that the I/O threads stay free to accept connections and to
// answer cheap requests meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vigilon::http {

class WorkerPool {
 public:
  // Starts `threads` threads sharing a queue of at most `capacity` waiting jobs.
  WorkerPool(std::size_t threads, std::size_t capacity);
  // Same as Stop.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false, and the job is dropped, when the queue is full or stopped.
  bool TryPost(std::function<void()> job);

  // Lets the jobs that are running finish, drops the waiting ones and joins the threads.
  void Stop();

 private:
  void Run();

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Worker threads for this host: one on one or two cores, so that a scrape cannot take
// every core from the I/O threads and the follower, two on larger hosts.
std::size_t DefaultWorkerThreads();

}  // namespace vigilon::http
