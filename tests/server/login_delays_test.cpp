#include "server/login_delays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vigilon::server {
namespace {

using namespace std::chrono_literals;
using Clock = LoginDelays::Clock;

boost::asio::ip::address Address(const char* text) { return boost::asio::ip::make_address(text); }

// How long the client must wait at `now`; zero when a check may begin (it is then ended
// with `outcome`: 'f' failed, 'p' passed, 'd' dropped).
Clock::duration Attempt(LoginDelays& delays, const char* client, Clock::time_point now,
                        char outcome = 'f') {
  auto [check, wait] = delays.TryBegin(Address(client), now);
  if (!check) return wait;
  if (outcome == 'f') check->Failed(now);
  if (outcome == 'p') check->Passed();
  return Clock::duration::zero();
}

TEST(LoginDelays, EachFailureDoublesTheDelayUpToItsCap) {
  LoginDelays delays;
  Clock::time_point now{};
  for (Clock::duration expected : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    ASSERT_EQ(Attempt(delays, "192.0.2.1", now), Clock::duration::zero());
    EXPECT_EQ(Attempt(delays, "192.0.2.1", now), expected);
    EXPECT_EQ(Attempt(delays, "192.0.2.1", now + expected - 1ms), 1ms);
    now += expected;
  }
  EXPECT_EQ(delays.DelayedGroups(now - 1ms), 1u);
  EXPECT_EQ(delays.DelayedGroups(now), 0u);
}

TEST(LoginDelays, AddressesCountByHostOrIpv6Slash64) {
  LoginDelays delays;
  const Clock::time_point now{};
  ASSERT_EQ(Attempt(delays, "2001:db8:0:1::1", now), Clock::duration::zero());
  const struct {
    const char* client;
    bool delayed;
  } cases[] = {
      {"2001:db8:0:1::1", true},
      {"2001:db8:0:1:ffff:ffff:ffff:ffff", true},  // the same /64
      {"2001:db8:0:2::1", false},
      {"192.0.2.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Attempt(delays, c.client, now, 'd') != Clock::duration::zero(), c.delayed)
        << c.client;
  }
}

TEST(LoginDelays, OneCheckAtATimeAndAPassClearsTheAddress) {
  LoginDelays delays;
  const Clock::time_point now{};
  {
    auto [running, wait] = delays.TryBegin(Address("192.0.2.1"), now);
    ASSERT_TRUE(running);
    EXPECT_EQ(Attempt(delays, "192.0.2.1", now), 1s) << "while another check runs";
    EXPECT_EQ(Attempt(delays, "192.0.2.2", now, 'd'), Clock::duration::zero());
  }  // dropped without an outcome: no delay
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now + 1s), Clock::duration::zero());  // 2nd failure
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now + 3s, 'p'), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now + 3s), Clock::duration::zero()) << "cleared";
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now + 3s), 1s) << "starting again from one failure";
}

TEST(LoginDelays, AddressesPastTheTableShareOneDelayUntilForgotten) {
  LoginDelays delays(LoginDelays::Settings{.max_groups = 2});
  const Clock::time_point now{};
  ASSERT_EQ(Attempt(delays, "192.0.2.1", now), Clock::duration::zero());
  ASSERT_EQ(Attempt(delays, "192.0.2.2", now), Clock::duration::zero());
  // The table is full: the next addresses share one entry and its delay.
  EXPECT_EQ(Attempt(delays, "192.0.2.3", now), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.4", now), 1s);
  EXPECT_EQ(delays.DelayedGroups(now), 3u);
  // Ten minutes without a failure: forgotten, and the table has room again.
  const Clock::time_point later = now + 10min;
  EXPECT_EQ(Attempt(delays, "192.0.2.4", later), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.4", later), 1s);
  EXPECT_EQ(Attempt(delays, "192.0.2.5", later), Clock::duration::zero());
  EXPECT_EQ(delays.DelayedGroups(later), 2u);
}

}  // namespace
}  // namespace vigilon::server
