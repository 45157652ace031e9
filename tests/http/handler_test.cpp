/*
 * Checks the header list, the ready-made error replies and the in-memory writer that the handler
 * tests use. PlainTextError and NotFound write to a BufferedWriter, from which the tests read back
 * status, headers and body.
 */
#include "http/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/buffered_writer.h"

namespace vigilon::http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(HeadersTest, NamesCompareWithoutCaseAndOrderIsKept) {
  Headers headers;
  headers.Add("Content-Type", "text/plain");
  headers.Add("X-A", "1");
  headers.Add("x-a", "2");
  EXPECT_EQ(headers.Get("content-type"), "text/plain");
  EXPECT_EQ(headers.Get("X-A"), "1");
  EXPECT_TRUE(headers.Has("CONTENT-TYPE"));
  EXPECT_FALSE(headers.Has("Location"));
  // An absent field reads as an empty string, so only Has can tell it from a field with an empty
  // value.
  EXPECT_EQ(headers.Get("Location"), "");
  EXPECT_THAT(headers.fields(),
              ElementsAre(Pair("Content-Type", "text/plain"), Pair("X-A", "1"), Pair("x-a", "2")));
}

// The first match takes the new value and the new spelling of the name, and later matches go: X-A,
// Date, x-a becomes X-a, Date. A name not yet there is added at the end.
TEST(HeadersTest, SetReplacesEveryFieldOfTheNameInPlace) {
  Headers headers;
  headers.Add("X-A", "1");
  headers.Add("Date", "d");
  headers.Add("x-a", "2");
  headers.Set("X-a", "3");
  EXPECT_THAT(headers.fields(), ElementsAre(Pair("X-a", "3"), Pair("Date", "d")));
  headers.Set("Location", "/x");
  EXPECT_THAT(headers.fields(),
              ElementsAre(Pair("X-a", "3"), Pair("Date", "d"), Pair("Location", "/x")));
  headers.Remove("x-A");
  EXPECT_THAT(headers.fields(), ElementsAre(Pair("Date", "d"), Pair("Location", "/x")));
}

TEST(ErrorReplyTest, PlainTextWithStatusAndLineEnd) {
  BufferedWriter w;
  // Set beforehand to show that the error reply replaces a content type the handler had already
  // chosen.
  w.Header().Set("Content-Type", "text/html");
  PlainTextError(w, "Internal Server Error", 500);
  EXPECT_EQ(w.status(), 500);
  EXPECT_THAT(w.Header().fields(), ElementsAre(Pair("Content-Type", "text/plain; charset=utf-8"),
                                               Pair("X-Content-Type-Options", "nosniff")));
  EXPECT_EQ(w.TakeBody(), "Internal Server Error\n");
}

TEST(ErrorReplyTest, NotFound) {
  BufferedWriter w;
  NotFound(w);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.TakeBody(), "404 page not found\n");
}

TEST(BufferedWriterTest, FirstStatusWinsAndWriteAloneMeans200) {
  BufferedWriter implicit;
  implicit.Write("a");
  // Write has already fixed the status at 200, so this 500 comes too late to count.
  implicit.WriteHeader(500);
  EXPECT_EQ(implicit.status(), 200);

  BufferedWriter explicit_status;
  explicit_status.WriteHeader(429);
  explicit_status.WriteHeader(200);
  EXPECT_EQ(explicit_status.status(), 429);

  BufferedWriter nothing;
  EXPECT_EQ(nothing.status(), 200);
  BufferedWriter invalid;
  // 42 is no three-digit HTTP status, and the writer reports 500 in its place.
  invalid.WriteHeader(42);
  EXPECT_EQ(invalid.status(), 500);
}

}  // namespace
}  // namespace vigilon::http
