#include "state/saved_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <string>

namespace vigilon::state {
namespace {

using ::testing::HasSubstr;

SavedState Sample() {
  return SavedState{
      .source_kind = "file",
      .source_identity = "/var/log/auth.log",
      .position = source::FilePosition{.device = 0x801,
                                       .inode = 1234567890123ull,
                                       .offset = 4096,
                                       .fingerprint = std::string("ab\0\n", 4)},
      .families = {{.name = "vigilon_ssh_login_success_total",
                    .label_names = {"username", "ip_address"},
                    .children = {{{"alice", "10.0.0.5"}, 3}, {{"", "\xef\xbf\xbd"}, 1ull << 40}}},
                   {.name = "vigilon_su_fail_total", .label_names = {"username"}, .children = {}}},
  };
}

// The state of the local journal: no identity, a cursor for a position.
SavedState JournalSample() {
  SavedState state = Sample();
  state.source_kind = "journal";
  state.source_identity = "";
  state.position = source::JournalPosition{
      "s=0123456789abcdef0123456789abcdef;i=2a;b=0123456789abcdef0123456789abcdef;"
      "m=f4240;t=60a2459d0c000;x=1a2b3c4d5e6f7081"};
  return state;
}

TEST(SavedState, RoundTripsEveryField) {
  SavedState no_position = Sample();
  no_position.position.reset();
  for (const SavedState& state : {Sample(), JournalSample(), no_position}) {
    Result<SavedState> decoded = DecodeState(EncodeState(state));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, state);
  }
}

// A file cut at any length, or with any one byte changed, is refused as a whole.
TEST(SavedState, RefusesEveryTruncationAndEveryFlippedByte) {
  for (const SavedState& state : {Sample(), JournalSample()}) {
    const std::string good = EncodeState(state);
    for (size_t size = 0; size < good.size(); ++size) {
      EXPECT_FALSE(DecodeState(good.substr(0, size))) << "cut at " << size;
    }
    for (size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] ^= 0x01;
      EXPECT_FALSE(DecodeState(bad)) << "flipped at " << at;
    }
    EXPECT_FALSE(DecodeState(good + '\0')) << "a byte too many";
  }
}

TEST(SavedState, NamesWhyAFileIsRefused) {
  const std::string good = EncodeState(Sample());
  // A sound file of the version before, which had no journal cursor: the version follows
  // the 8-byte magic text, and the checksum of all before it ends the file.
  std::string other_version = good.substr(0, good.size() - 4);
  other_version[8] = 1;
  const std::uint32_t crc = libdeflate_crc32(0, other_version.data(), other_version.size());
  for (int i = 0; i < 4; ++i) other_version.push_back(static_cast<char>(crc >> (8 * i)));
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"", "not a state file"},
      {"hello world, not ours", "not a state file"},
      {good.substr(0, good.size() - 1), "checksum"},
      {other_version, "version 1, expected 2"},
  };
  for (const auto& c : cases) {
    Result<SavedState> decoded = DecodeState(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error().message(), HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace vigilon::state
