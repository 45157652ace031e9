/*
 * TryPost files a job under its client and wakes a thread, Run takes it out, and Stop ends both.
 * They share their state under one mutex, released while a job runs. Between calls, a client is in
 * the turn list once exactly while it has a queue.
 */
#include "http/worker_pool.h"

#include <algorithm>

namespace vigilon::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t capacity) : capacity_(capacity) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { Run(); });
  }
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::TryPost(const ClientGroup& client, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || waiting_ >= capacity_) return false;
    auto& queue = queues_[client];
    // A second entry would outlive the client's queue, and Run would then use a queue already
    // erased.
    if (queue.empty()) turns_.push_back(client);
    queue.push_back(std::move(job));
    ++waiting_;
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  std::map<ClientGroup, std::deque<std::function<void()>>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queues_);
    turns_.clear();
    waiting_ = 0;
  }
  ready_.notify_all();
  // Outside the lock: dropped jobs may own what they were to serve.
  dropped.clear();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      // With a1 and a2 from A, then b1 from B waiting, a single thread runs a1, b1, a2.
      const auto client = turns_.front();
      turns_.pop_front();
      auto queue = queues_.find(client);
      job = std::move(queue->second.front());
      queue->second.pop_front();
      if (queue->second.empty()) {
        queues_.erase(queue);
      } else {
        turns_.push_back(client);  // its next job waits for the other clients' turns
      }
      --waiting_;
    }
    job();
  }
}

std::size_t DefaultWorkerThreads() {
  // An unknown core count reads as 0 and is raised to 1; 8 cores give 4, cut to 2.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 2);
}

}  // namespace vigilon::http
