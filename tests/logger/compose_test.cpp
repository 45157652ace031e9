/*
 * Pins how Compose joins mixed arguments by comparing whole results.
 */
#include <gtest/gtest.h>

#include "logger/log.h"

namespace vigilon::logger {
namespace {

TEST(ComposeTest, SpacesOnlyBetweenTwoValuesThatAreNotText) {
  EXPECT_EQ(Compose("Failed to unpack config: ", Error("yaml: line 3")),
            "Failed to unpack config: yaml: line 3");
  EXPECT_EQ(Compose(Error("a"), Error("b")), "a b");
  // 1 and 2 are neighbours without text and get a space; "x" and "y" keep 3 unspaced.
  EXPECT_EQ(Compose(1, 2, "x", 3, std::string("y"), true, 7), "1 2x3ytrue 7");
  EXPECT_EQ(Compose(std::string_view("a"), "b"), "ab");
  EXPECT_EQ(Compose("alone"), "alone");
}

}  // namespace
}  // namespace vigilon::logger
