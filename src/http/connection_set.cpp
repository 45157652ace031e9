#include "http/connection_set.h"

namespace vigilon::http {

bool ConnectionSet::Add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mu_);
  if (closing_ || open_.size() >= limits_.max_connections) return false;
  open_.emplace(connection.get(), connection);
  return true;
}

void ConnectionSet::Remove(const Connection* connection) {
  std::lock_guard lock(mu_);
  open_.erase(connection);
}

std::vector<std::shared_ptr<Connection>> ConnectionSet::BeginClosing() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (const auto& [key, weak] : open_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  changed_.notify_all();
  return open;
}

void ConnectionSet::WaitUntilClosing() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closing_.load(); });
}

void ConnectionSet::RequestStarted() {
  std::lock_guard lock(mu_);
  ++in_progress_;
}

void ConnectionSet::RequestEnded() {
  {
    std::lock_guard lock(mu_);
    --in_progress_;
  }
  changed_.notify_all();
}

std::size_t ConnectionSet::InProgress() const {
  std::lock_guard lock(mu_);
  return in_progress_;
}

bool ConnectionSet::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline, [&] { return in_progress_ == 0; });
}

}  // namespace vigilon::http
