// Failed password checks, per client address, and the growing delay they earn: one
// check at a time per address, and after each failure a wait before the next (1 s, then
// twice as long each time up to 60 s), so that guessing costs the guesser time and the
// exporter little CPU. IPv6 clients count per /64, the block one host usually holds.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vigilon::server {

class LoginDelays {
  // An IPv4 address, or the first 64 bits of an IPv6 one.
  struct Group {
    std::uint64_t bits = 0;
    bool v6 = false;
    static Group Of(const boost::asio::ip::address& client);
    bool operator==(const Group&) const = default;
    struct Hash {
      std::size_t operator()(const Group& group) const {
        return std::hash<std::uint64_t>()(group.bits) ^ (group.v6 ? 0x9e3779b97f4a7c15u : 0u);
      }
    };
  };

 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    // Address groups remembered at once. Past that, the groups not remembered share one
    // entry: together they get one check at a time and one growing delay, so that a
    // guesser with more addresses than this gains nothing, while the memory stays put.
    std::size_t max_groups = 16384;
    Clock::duration first_delay = std::chrono::seconds(1);
    Clock::duration max_delay = std::chrono::seconds(60);
    // A group with no failure for this long starts afresh.
    Clock::duration forget_after = std::chrono::minutes(10);
  };

  // A check that may run, begun by TryBegin; ends with its outcome, or with none if it
  // is dropped before (the group may then be checked again at once).
  class Check {
   public:
    Check(Check&& other) noexcept;
    Check& operator=(Check&&) = delete;
    ~Check();
    void Passed();
    void Failed(Clock::time_point now);

   private:
    friend class LoginDelays;
    Check(LoginDelays* delays, std::optional<Group> group) : delays_(delays), group_(group) {}
    LoginDelays* delays_;
    std::optional<Group> group_;  // empty: the shared entry
  };

  LoginDelays() : LoginDelays(Settings{}) {}
  explicit LoginDelays(Settings settings) : settings_(settings) {}

  // The check a client at `client` may run now, or how long it must wait first: while a
  // check of its group runs, or the delay of its last failure has not passed.
  std::pair<std::optional<Check>, Clock::duration> TryBegin(const boost::asio::ip::address& client,
                                                            Clock::time_point now);
  // Groups waiting out a delay at `now`, the shared entry counted as one.
  std::size_t DelayedGroups(Clock::time_point now) const;

 private:
  struct Entry {
    std::uint32_t failures = 0;
    bool checking = false;
    Clock::time_point until{};         // no check before this
    Clock::time_point last_failure{};  // forgotten after forget_after
  };

  enum class Outcome { kDropped, kPassed, kFailed };
  void Finish(const std::optional<Group>& group, Outcome outcome, Clock::time_point now);
  Clock::duration DelayAfter(std::uint32_t failures) const;
  // Drops groups whose last failure is older than forget_after, at most once a second.
  void ForgetLocked(Clock::time_point now);

  const Settings settings_;
  mutable std::mutex mu_;
  std::unordered_map<Group, Entry, Group::Hash> groups_;
  Entry shared_;  // every group past max_groups
  Clock::time_point next_forget_{};
};

}  // namespace vigilon::server
