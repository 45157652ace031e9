// A few threads that run the slow part of some requests (gathering, encoding and
// compressing a scrape), so that the I/O threads stay free to accept connections and to
// answer cheap requests meanwhile. Jobs wait in one queue per client group and the
// threads take from the groups in turn, so that a client queueing many jobs delays
// another client's job by at most one of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "http/client_group.h"

namespace vigilon::http {

class WorkerPool {
 public:
  // Starts `threads` threads sharing at most `capacity` waiting jobs.
  WorkerPool(std::size_t threads, std::size_t capacity);
  // Same as Stop.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job for the client; false, and the job is dropped, when the pool is full
  // or stopped.
  bool TryPost(const ClientGroup& client, std::function<void()> job);

  // Lets the jobs that are running finish, drops the waiting ones and joins the threads.
  void Stop();

 private:
  void Run();

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::size_t waiting_ = 0;
  std::map<ClientGroup, std::deque<std::function<void()>>> queues_;
  std::deque<ClientGroup> turns_;  // clients with waiting jobs, next first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Worker threads for this host: one on one or two cores, so that a scrape cannot take
// every core from the I/O threads and the follower, two on larger hosts.
std::size_t DefaultWorkerThreads();

}  // namespace vigilon::http
