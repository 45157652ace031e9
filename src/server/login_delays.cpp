/*
 * Hands out permission to run one password check at a time per address group and turns each
 * outcome into a wait. TryBegin either returns a Check or the time to wait; the Check reports back
 * through Finish exactly once, from Passed, Failed or its destructor. The map of entries and the
 * age list hold the same groups and change together under one mutex.
 */
#include "server/login_delays.h"

#include <algorithm>

namespace vigilon::server {

// Nulls the source's pointer, so that only the newest owner reports an outcome.
LoginDelays::Check::Check(Check&& other) noexcept
    : delays_(std::exchange(other.delays_, nullptr)), group_(other.group_) {}

LoginDelays::Check::~Check() {
  if (delays_ != nullptr) delays_->Finish(group_, Outcome::kDropped, Clock::now());
}

// Clearing the pointer first keeps the destructor from reporting a second outcome. A check takes
// only one call of Passed or Failed.
void LoginDelays::Check::Passed() {
  std::exchange(delays_, nullptr)->Finish(group_, Outcome::kPassed, Clock::now());
}

void LoginDelays::Check::Failed(Clock::time_point now) {
  std::exchange(delays_, nullptr)->Finish(group_, Outcome::kFailed, now);
}

std::pair<std::optional<LoginDelays::Check>, LoginDelays::Clock::duration> LoginDelays::TryBegin(
    const boost::asio::ip::address& client, Clock::time_point now) {
  // Another check of the group is running: its outcome comes within a bcrypt's time.
  constexpr auto kWhileChecking = std::chrono::seconds(1);
  std::lock_guard lock(mu_);
  // Runs before the lookup, so that a group whose failures have expired starts again with none.
  ForgetLocked(now);
  const http::ClientGroup group = http::ClientGroup::Of(client);
  auto found = groups_.find(group);
  if (found == groups_.end()) {
    if (groups_.size() >= settings_.max_groups && !MakeRoomLocked()) {
      return {std::nullopt, kWhileChecking};
    }
    found = groups_.try_emplace(group).first;
    found->second.place = by_age_.insert(by_age_.end(), group);
  }
  Entry& entry = found->second;
  if (entry.checking) return {std::nullopt, kWhileChecking};
  if (now < entry.until) return {std::nullopt, entry.until - now};
  entry.checking = true;
  // The temporary is emptied when it moves into the pair. Otherwise its destructor would call
  // Finish here and lock the mutex this function still holds.
  return {Check(this, group), Clock::duration::zero()};
}

void LoginDelays::Finish(const http::ClientGroup& group, Outcome outcome, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A group being checked is never dropped, so its entry is still there.
  auto found = groups_.find(group);
  Entry& entry = found->second;
  entry.checking = false;
  if (outcome == Outcome::kPassed) {
    EraseLocked(found);  // the password is known there: nothing to hold against it
  } else if (outcome == Outcome::kFailed) {
    ++entry.failures;
    entry.last_failure = now;
    entry.until = now + DelayAfter(entry.failures);
    // Splicing moves the node without invalidating the stored iterator, and keeps the list ordered
    // by latest failure.
    by_age_.splice(by_age_.end(), by_age_, entry.place);
  }
}

LoginDelays::Clock::duration LoginDelays::DelayAfter(std::uint32_t failures) const {
  Clock::duration delay = settings_.first_delay;
  // With the default settings the fourth failure gives 1, 2, 4, then 8 s; the seventh reaches 64 s
  // and is cut to 60. Stopping at the maximum also keeps the doubling from overflowing.
  for (std::uint32_t i = 1; i < failures && delay < settings_.max_delay; ++i) delay *= 2;
  return std::min(delay, settings_.max_delay);
}

void LoginDelays::ForgetLocked(Clock::time_point now) {
  if (now < next_forget_) return;
  next_forget_ = now + std::chrono::seconds(1);
  for (auto group = groups_.begin(); group != groups_.end();) {
    const Entry& entry = group->second;
    const bool stale = !entry.checking && now - entry.last_failure >= settings_.forget_after;
    if (stale) {
      by_age_.erase(entry.place);
      group = groups_.erase(group);
    } else {
      ++group;
    }
  }
}

bool LoginDelays::MakeRoomLocked() {
  // Only checks that run are skipped, and there are never more of them than threads
  // running bcrypt, so this looks at a handful of groups.
  for (const http::ClientGroup& group : by_age_) {
    auto found = groups_.find(group);
    if (found->second.checking) continue;
    EraseLocked(found);
    return true;
  }
  return false;
}

void LoginDelays::EraseLocked(Groups::iterator group) {
  by_age_.erase(group->second.place);
  groups_.erase(group);
}

std::size_t LoginDelays::DelayedGroups(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      groups_.begin(), groups_.end(), [&](const auto& group) { return now < group.second.until; }));
}

}  // namespace vigilon::server
