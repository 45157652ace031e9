// The room kept for large replies: what is kept, what is taken, and that replies served
// in kept room carry their own bytes only.
#include "http/reply_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "http/router.h"
#include "http/running_server.h"
#include "http/test_client.h"

namespace vigilon::http {
namespace {

constexpr std::size_t kLarge = 4 * kKeptReplyBufferMinimum;

// Room of this size, written to, as a rendered reply leaves it.
std::string Rendered(std::size_t bytes) {
  std::string buffer = TakeReplyBuffer(bytes);
  buffer.assign(bytes, 'x');
  return buffer;
}

TEST(ReplyBuffer, KeepsTheLargestRoomGivenBackAndHandsItOutEmpty) {
  (void)TakeReplyBuffer(0);  // whatever an earlier test left
  std::string large = Rendered(kLarge);
  std::string larger = Rendered(2 * kLarge);
  const char* larger_room = larger.data();
  GiveBackReplyBuffer(std::move(large));
  GiveBackReplyBuffer(std::move(larger));
  GiveBackReplyBuffer(Rendered(kLarge));

  std::string taken = TakeReplyBuffer(kLarge);
  EXPECT_EQ(taken.data(), larger_room);
  EXPECT_TRUE(taken.empty());
  EXPECT_GE(taken.capacity(), 2 * kLarge);
  // Nothing is kept while the room is out: the next one is new.
  EXPECT_NE(TakeReplyBuffer(kLarge).data(), larger_room);
}

TEST(ReplyBuffer, SmallRoomIsNotKeptAndTooLittleRoomIsEnlarged) {
  (void)TakeReplyBuffer(0);
  std::string small = Rendered(kKeptReplyBufferMinimum / 2);
  const char* small_room = small.data();
  GiveBackReplyBuffer(std::move(small));
  EXPECT_NE(TakeReplyBuffer(16).data(), small_room);

  GiveBackReplyBuffer(Rendered(kLarge));
  EXPECT_GE(TakeReplyBuffer(3 * kLarge).capacity(), 3 * kLarge);
}

// Large replies, each shorter than the one before, rendered into the room the one before
// gave back: each reply holds its own bytes and no more.
TEST(ReplyBuffer, RepliesInKeptRoomHoldTheirOwnBytesOnly) {
  std::size_t served = 0;
  Router router;
  router.Handle("/big", [&served](ResponseWriter& w, const IncomingRequest&) {
    const std::size_t bytes = kLarge - served * 1000;
    const char fill = static_cast<char>('a' + served++);
    w.ExpectBodySize(kLarge);
    w.Write(std::string(bytes, fill));
  });
  testing::RunningServer server(router);
  ASSERT_NE(server.port(), 0);
  testing::TestClient client(server.port());
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, std::string(kLarge - i * 1000, static_cast<char>('a' + i))) << i;
  }
  auto other = testing::Fetch(server.port(), "GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, std::string(kLarge - 3000, 'd'));
}

}  // namespace
}  // namespace vigilon::http
