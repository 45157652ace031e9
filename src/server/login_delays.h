// Failed password checks, per client address, and the growing delay they earn: one
// check at a time per address, and after each failure a wait before the next (1 s, then
// twice as long each time up to 60 s), so that guessing costs the guesser time and the
// exporter little CPU. Addresses count by http::ClientGroup (IPv6 per /64).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "http/client_group.h"

namespace vigilon::server {

class LoginDelays {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    // Address groups remembered at once. Past that, a group not remembered takes the
    // place of the one whose last failure is oldest (never one being checked): memory
    // stays put, and a newcomer is checked at once however many addresses guess, while
    // a guesser with more addresses than this keeps each one's delay only until newer
    // ones push it out.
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
    Check(LoginDelays* delays, http::ClientGroup group) : delays_(delays), group_(group) {}
    LoginDelays* delays_;
    http::ClientGroup group_;
  };

  LoginDelays() : LoginDelays(Settings{}) {}
  explicit LoginDelays(Settings settings) : settings_(settings) {}

  // The check a client at `client` may run now, or how long it must wait first: while a
  // check of its group runs, or the delay of its last failure has not passed (or, with
  // every group remembered being checked, until one of them is done).
  std::pair<std::optional<Check>, Clock::duration> TryBegin(const boost::asio::ip::address& client,
                                                            Clock::time_point now);
  // Groups waiting out a delay at `now`.
  std::size_t DelayedGroups(Clock::time_point now) const;

 private:
  using AgeList = std::list<http::ClientGroup>;
  struct Entry {
    std::uint32_t failures = 0;
    bool checking = false;
    Clock::time_point until{};         // no check before this
    Clock::time_point last_failure{};  // forgotten after forget_after
    AgeList::iterator place;           // in by_age_
  };
  using Groups = std::unordered_map<http::ClientGroup, Entry, http::ClientGroup::Hash>;

  enum class Outcome { kDropped, kPassed, kFailed };
  void Finish(const http::ClientGroup& group, Outcome outcome, Clock::time_point now);
  Clock::duration DelayAfter(std::uint32_t failures) const;
  // Drops groups whose last failure is older than forget_after, at most once a second.
  void ForgetLocked(Clock::time_point now);
  // Drops the group whose last failure (or arrival) is oldest, of those not being
  // checked; false when every group is.
  bool MakeRoomLocked();
  void EraseLocked(Groups::iterator group);

  const Settings settings_;
  mutable std::mutex mu_;
  Groups groups_;
  AgeList by_age_;  // the groups remembered, oldest failure or arrival first
  Clock::time_point next_forget_{};
};

}  // namespace vigilon::server
