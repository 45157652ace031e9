#include "server/login_delays.h"

#include <algorithm>

namespace vigilon::server {

LoginDelays::Group LoginDelays::Group::Of(const boost::asio::ip::address& client) {
  if (client.is_v4()) return {client.to_v4().to_uint(), false};
  const auto bytes = client.to_v6().to_bytes();
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | bytes[i];
  return {bits, true};
}

LoginDelays::Check::Check(Check&& other) noexcept
    : delays_(std::exchange(other.delays_, nullptr)), group_(other.group_) {}

LoginDelays::Check::~Check() {
  if (delays_ != nullptr) delays_->Finish(group_, Outcome::kDropped, Clock::now());
}

void LoginDelays::Check::Passed() {
  std::exchange(delays_, nullptr)->Finish(group_, Outcome::kPassed, Clock::now());
}

void LoginDelays::Check::Failed(Clock::time_point now) {
  std::exchange(delays_, nullptr)->Finish(group_, Outcome::kFailed, now);
}

std::pair<std::optional<LoginDelays::Check>, LoginDelays::Clock::duration> LoginDelays::TryBegin(
    const boost::asio::ip::address& client, Clock::time_point now) {
  std::lock_guard lock(mu_);
  ForgetLocked(now);
  std::optional<Group> group = Group::Of(client);
  auto found = groups_.find(*group);
  Entry* entry = nullptr;
  if (found != groups_.end()) {
    entry = &found->second;
  } else if (groups_.size() < settings_.max_groups) {
    entry = &groups_[*group];
  } else {
    group.reset();
    entry = &shared_;
  }
  // Another check of the group is running: its outcome comes within a bcrypt's time.
  if (entry->checking) return {std::nullopt, std::chrono::seconds(1)};
  if (now < entry->until) return {std::nullopt, entry->until - now};
  entry->checking = true;
  return {Check(this, group), Clock::duration::zero()};
}

void LoginDelays::Finish(const std::optional<Group>& group, Outcome outcome,
                         Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A group being checked is never forgotten, so its entry is still there.
  Entry& entry = group ? groups_[*group] : shared_;
  entry.checking = false;
  if (outcome == Outcome::kPassed && group) {
    groups_.erase(*group);  // the password is known there: nothing to hold against it
  } else if (outcome == Outcome::kFailed) {
    ++entry.failures;
    entry.last_failure = now;
    entry.until = now + DelayAfter(entry.failures);
  }
}

LoginDelays::Clock::duration LoginDelays::DelayAfter(std::uint32_t failures) const {
  Clock::duration delay = settings_.first_delay;
  for (std::uint32_t i = 1; i < failures && delay < settings_.max_delay; ++i) delay *= 2;
  return std::min(delay, settings_.max_delay);
}

void LoginDelays::ForgetLocked(Clock::time_point now) {
  if (now < next_forget_) return;
  next_forget_ = now + std::chrono::seconds(1);
  auto stale = [&](const Entry& entry) {
    return !entry.checking && now - entry.last_failure >= settings_.forget_after;
  };
  std::erase_if(groups_, [&](const auto& group) { return stale(group.second); });
  if (stale(shared_)) shared_ = {};
}

std::size_t LoginDelays::DelayedGroups(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  std::size_t delayed = now < shared_.until ? 1 : 0;
  for (const auto& [group, entry] : groups_) {
    if (now < entry.until) ++delayed;
  }
  return delayed;
}

}  // namespace vigilon::server
