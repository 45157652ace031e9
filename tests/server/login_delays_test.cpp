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

// A full table makes room for a newcomer with the group that failed longest ago, so a
// new address is checked at once however many others guess; a group being checked
// keeps its place.
TEST(LoginDelays, ANewcomerTakesThePlaceOfTheOldestFailure) {
  LoginDelays delays(LoginDelays::Settings{.max_groups = 2});
  const Clock::time_point now{};
  ASSERT_EQ(Attempt(delays, "192.0.2.1", now), Clock::duration::zero());
  ASSERT_EQ(Attempt(delays, "192.0.2.2", now + 1ms), Clock::duration::zero());
  const struct {
    const char* client;
    Clock::duration wait;  // at now + 2ms, in this order
  } cases[] = {
      {"192.0.2.3", Clock::duration::zero()},  // takes the place of .1
      {"192.0.2.3", 1s},                       // and earns a delay of its own
      {"192.0.2.2", 1s - 1ms},                 // still remembered
      {"192.0.2.4", Clock::duration::zero()},  // takes the place of .2
      {"192.0.2.1", Clock::duration::zero()},  // forgotten: checked again at once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Attempt(delays, c.client, now + 2ms), c.wait) << c.client;
  }
  EXPECT_EQ(delays.DelayedGroups(now + 2ms), 2u) << "the table holds two groups";

  auto [running, wait] = delays.TryBegin(Address("192.0.2.5"), now + 2s);
  ASSERT_TRUE(running);  // in place of .4
  EXPECT_EQ(Attempt(delays, "192.0.2.6", now + 2s, 'd'), Clock::duration::zero());  // of .1
  EXPECT_EQ(Attempt(delays, "192.0.2.7", now + 2s, 'd'), Clock::duration::zero());  // of .6
  auto [second, second_wait] = delays.TryBegin(Address("192.0.2.8"), now + 2s);
  ASSERT_TRUE(second);  // in place of .7
  EXPECT_EQ(Attempt(delays, "192.0.2.9", now + 2s), 1s) << "every group is being checked";
  running->Failed(now + 2s);
  EXPECT_EQ(Attempt(delays, "192.0.2.5", now + 2s), 1s) << "kept its place while checked";
}

TEST(LoginDelays, GroupsAreForgottenTenMinutesAfterTheirLastFailure) {
  LoginDelays delays(LoginDelays::Settings{.max_groups = 2});
  const Clock::time_point now{};
  ASSERT_EQ(Attempt(delays, "192.0.2.1", now), Clock::duration::zero());
  ASSERT_EQ(Attempt(delays, "192.0.2.1", now + 1s), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.1", now + 1s), 2s);
  const Clock::time_point later = now + 1s + 10min;
  EXPECT_EQ(delays.DelayedGroups(later), 0u);
  EXPECT_EQ(Attempt(delays, "192.0.2.1", later), Clock::duration::zero());
  EXPECT_EQ(Attempt(delays, "192.0.2.1", later), 1s) << "starting again from one failure";
}

}  // namespace
}  // namespace vigilon::server
