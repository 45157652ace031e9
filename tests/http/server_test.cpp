/*
 * Sends hand-written HTTP/1.x text to a server on a loopback port and checks the status, headers
 * and body that come back, and whether the connection stays open. Tests on the fixture share the
 * routes of TestRouter; those that need limits, a blocking handler or a throwing one start a
 * RunningServer of their own. Fetch serves where one request on a fresh connection is enough,
 * TestClient where the state of the connection matters. Several tests send a second request right
 * behind the first, because a correct second reply proves that the server found the exact end of
 * the first request.
 */
#include "http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "http/router.h"
#include "http/running_server.h"
#include "http/test_client.h"

namespace vigilon::http {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Fetch;
using ::testing::MatchesRegex;
using testing::Reply;
using testing::RunningServer;
using testing::TestClient;

// The caller's extra text must consist of whole header lines, each with its own \r\n, because the
// last \r\n of the format is the blank line that ends the header. With "Connection: close\r\n" the
// blank line follows that field; with the empty default it follows Host.
std::string Get(std::string_view path, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n{}\r\n", path, extra);
}

// The /metrics handler echoes method, path and query, so a test can read from the body how the
// server split the request: "/metrics?x=1" gives "metrics of GET /metrics query=x=1", with the
// question mark belonging to neither part. The "/" route picks up the paths that no other route
// takes.
Handler TestRouter() {
  Router router;
  router.Handle("/metrics", [](ResponseWriter& w, const IncomingRequest& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write("metrics of " + r.method + " " + r.path + " query=" + r.query + "\n");
  });
  router.Handle("/", [](ResponseWriter& w, const IncomingRequest&) { NotFound(w); });
  return router;
}

// GoogleTest builds a new fixture object for each test, so every test here has its own server, and
// connections left by one test cannot show up in another's counts.
class ServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to connect to
  // port 0.
  void SetUp() override { ASSERT_NE(server_.port(), 0); }
  RunningServer server_{TestRouter()};
};

TEST_F(ServerTest, ServesRoutesWithOnlyTheHandlersHeadersAndFraming) {
  auto reply = Fetch(server_.port(), Get("/metrics?x=1"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->body, "metrics of GET /metrics query=x=1\n");
  // Comparing the complete set of names, in whatever order, also catches a header that the server
  // adds on its own; checking the expected ones singly would miss it.
  std::vector<std::string> names;
  for (const auto& field : reply->headers) names.push_back(field.first);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Content-Type", "Date", "Content-Length"));
  // Only the shape is checked, since the time differs from run to run.
  EXPECT_THAT(reply->Header("Date"), MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));

  reply = Fetch(server_.port(), Get("/nothing"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "404 page not found\n");
  EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ServerTest, NonCanonicalPathsRedirectWithQueryKept) {
  // Three spellings of one path: a doubled slash, a "." segment, and a ".." that cancels the "a"
  // before it. All must lead to the same Location, with the query carried over.
  for (std::string_view path : {"//metrics?x=1", "/./metrics?x=1", "/a/../metrics?x=1"}) {
    auto reply = Fetch(server_.port(), Get(path));
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 301) << path;
    EXPECT_EQ(reply->Header("Location"), "/metrics?x=1") << path;
  }
}

TEST_F(ServerTest, AbsoluteFormTargetRoutesByItsPath) {
  // The target carries scheme and host as a client would send it to a proxy. The handler must see
  // just "/metrics" and "y=2".
  auto reply = Fetch(server_.port(), Get("http://test/metrics?y=2"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "metrics of GET /metrics query=y=2\n");
}

TEST_F(ServerTest, HeadGetsHeadersAndLengthWithoutBody) {
  TestClient client(server_.port());
  // Both requests go out in one piece, so the GET is already waiting when the HEAD reply is
  // written.
  ASSERT_TRUE(client.Send("HEAD /metrics HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/metrics")));
  // The flag tells the reader that no body follows, whatever Content-Length says. Without it the
  // reader would take the start of the GET reply for the missing body.
  auto head = client.ReadReply(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "text/plain");
  // The handler echoes the method, so the length is that of the text it writes for HEAD, 32 bytes,
  // and not the 31 of the same text for GET.
  EXPECT_EQ(head->Header("Content-Length"),
            std::to_string(std::string("metrics of HEAD /metrics query=\n").size()));
  // Had the HEAD reply carried a body, it would show up in front of this reply.
  auto get = client.ReadReply();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(get->body, "metrics of GET /metrics query=\n");
}

TEST_F(ServerTest, PostIsServedLikeGetAndItsBodyDropped) {
  // Three ways to frame a body: a length of 11, two chunks of 5 and 6 bytes that make up the same
  // text, and an explicit length of zero.
  const std::string posts[] = {
      "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\nhello world",
      "POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
      "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n",
  };
  for (const auto& post : posts) {
    TestClient client(server_.port());
    // If any of the body were left unread, the server would parse it as the start of the GET
    // behind it, and the second reply would not be the expected one.
    ASSERT_TRUE(client.Send(post + Get("/metrics")));
    auto first = client.ReadReply();
    ASSERT_TRUE(first) << post;
    EXPECT_EQ(first->body, "metrics of POST /metrics query=\n");
    auto second = client.ReadReply();
    ASSERT_TRUE(second) << post;
    EXPECT_EQ(second->body, "metrics of GET /metrics query=\n");
  }
}

TEST_F(ServerTest, ExpectContinueGetsInterimReply) {
  TestClient client(server_.port());
  // Only the header is sent at first. The client holds the five body bytes back until it has read
  // the 100, so a server that waited for the body before answering would leave the first read
  // without a reply.
  ASSERT_TRUE(client.Send(
      "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = client.ReadReply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send("hello"));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "metrics of POST /metrics query=\n");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestClient client(server_.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send(Get("/metrics")));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    // HTTP/1.1 connections persist by default, so the server has nothing to announce.
    EXPECT_FALSE(reply->HasHeader("Connection"));
  }
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  // HTTP/1.0 has the opposite default: without a Connection field the server closes after the
  // reply.
  TestClient plain(server_.port());
  ASSERT_TRUE(plain.Send("GET /metrics HTTP/1.0\r\n\r\n"));
  auto reply = plain.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.0 200 OK");
  EXPECT_TRUE(plain.WaitClosed());

  TestClient kept(server_.port());
  // The second round is the real proof. A keep-alive header alone would not show that the
  // connection still takes requests.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.Send("GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    reply = kept.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->Header("Connection"), "keep-alive");
  }
}

TEST_F(ServerTest, ConnectionCloseIsHonoured) {
  TestClient client(server_.port());
  ASSERT_TRUE(client.Send(Get("/metrics", "Connection: close\r\n")));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(ServerTest, MalformedRequestsGet400AndClose) {
  // Among the faults are a field without a colon, a request line without a version, a method with
  // a character that is not allowed there, a length that is no number, two lengths that disagree,
  // a chunk size that is not hexadecimal, and targets that have no path starting with a slash.
  const std::string requests[] = {
      "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
      "GET /\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET metrics HTTP/1.1\r\n\r\n",
      "GET http://host?x HTTP/1.1\r\n\r\n",
      "GET /metrics HTTP/2.0\r\n\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    // Each request needs a new connection, because the 400 ends the one it came on.
    TestClient client(server_.port());
    ASSERT_TRUE(client.Send(request));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "400 Bad Request");
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
  }
  // After all the refusals the server must still answer an ordinary request.
  EXPECT_TRUE(Fetch(server_.port(), Get("/metrics")));
}

// The body's length comes from Transfer-Encoding only when its last coding is chunked;
// any other framing a proxy in front might read differently is refused, and the request
// pipelined behind it is never taken as a request of its own.
TEST_F(ServerTest, TransferEncodingMustEndInChunked) {
  const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
  // The version has a default, so only the row that tries chunked coding under HTTP/1.0 names one.
  // In the rows that expect 200, the coding name is matched without regard to case, and two
  // Transfer-Encoding fields count as one list: gzip then chunked ends in chunked and passes,
  // while chunked then gzip ends in gzip and is refused.
  const struct {
    std::string fields;
    std::string body;
    int status;
    const char* version = "HTTP/1.1";
  } cases[] = {
      {"Transfer-Encoding: xchunked\r\n", chunked_body, 400},
      {"Transfer-Encoding: chunked, gzip\r\n", chunked_body, 400},
      {"Transfer-Encoding: gzip\r\n", chunked_body, 400},
      {"Transfer-Encoding: \r\n", chunked_body, 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", chunked_body, 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 17\r\n", chunked_body, 400},
      {"Content-Length: 17\r\nTransfer-Encoding: chunked\r\n", chunked_body, 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 17\r\n", chunked_body, 400},
      {"Transfer-Encoding: chunked\r\n", chunked_body, 400, "HTTP/1.0"},
      {"Transfer-Encoding: CHUNKED\r\n", chunked_body, 200},
      {"Transfer-Encoding: gzip, Chunked\r\n", chunked_body, 200},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked_body, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    TestClient client(server_.port());
    // The GET behind the body is the probe. It must be answered after an accepted request and lost
    // with the connection after a refused one.
    ASSERT_TRUE(client.Send(
        fmt::format("POST /metrics {}\r\nHost: t\r\n{}\r\n{}", c.version, c.fields, c.body) +
        Get("/metrics")));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(reply->Header("Connection"), "close");
      EXPECT_TRUE(client.WaitClosed());
    } else {
      // This reply shows that the body ended exactly at its last chunk and that the bytes after it
      // were read as a new request.
      auto next = client.ReadReply();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "metrics of GET /metrics query=\n");
    }
  }
}

TEST_F(ServerTest, OversizedHeaderGets431AndClose) {
  TestClient client(server_.port());
  // The two sizes, 1100 and 1000 KiB, lie on either side of the default header limit. Moving that
  // limit out of this range breaks one half of the test.
  std::string huge = Get("/metrics", "X-Big: " + std::string(1100 * 1024, 'a') + "\r\n");
  client.Send(huge);  // the server may stop reading before all of it is sent
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
  EXPECT_TRUE(client.WaitClosed());

  // Just under the limit is served.
  reply =
      Fetch(server_.port(), Get("/metrics", "X-Big: " + std::string(1000 * 1024, 'a') + "\r\n"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(ServerTest, OversizedBodyGets413AndClose) {
  TestClient client(server_.port());
  // The result of Send is left unchecked because the server may refuse on the announced length and
  // close before it has taken all the bytes.
  client.Send("POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n" +
              std::string(2000000, 'x'));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(ServerTest, ManyConnectionsOpenedAndDroppedDoNoHarm) {
  {
    // The remainder of i by 3 picks what a client has done when it goes away: nothing, half a
    // request line, or a full request whose reply it leaves unread.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 300; ++i) {
      clients.push_back(std::make_unique<TestClient>(server_.port()));
      ASSERT_TRUE(clients.back()->connected()) << i;
      if (i % 3 == 1) clients.back()->Send("GET /metr");
      if (i % 3 == 2) clients.back()->Send(Get("/metrics"));
    }
    // Resetting the even ones cuts across the three kinds: clients 0 and 3 both sent nothing, but
    // only 0 is reset. The odd ones go when the vector is destroyed at the end of the block.
    for (size_t i = 0; i < clients.size(); i += 2) clients[i]->Reset();
  }
  auto reply = Fetch(server_.port(), Get("/metrics"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The server learns of closed connections in its own time, so the count is polled until it
  // reaches zero.
  EXPECT_TRUE(Eventually([&] { return server_.server().ConnectionsInProgress() == 0; }));
}

// With every slot taken by a request in progress, one more connection is closed at once;
// once those connections are idle again, a new one takes the place of one of them.
TEST(ServerLimitsTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  // The handler refers to these locals, so they are declared before the server and thus destroyed
  // after it. The future is shared so that one set_value lets both waiting handlers go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handling = 0;
  Router router;
  // This handler blocks until it is released, so it is routed to a worker and does not hold up a
  // thread that serves connections.
  router.Handle(
      "/slow",
      [&](ResponseWriter& w, const IncomingRequest&) {
        ++handling;
        released.wait();
        w.Write("slow");
      },
      Router::RunsOn::kWorker);
  router.Handle("/metrics", [](ResponseWriter& w, const IncomingRequest&) { w.Write("m"); });
  Limits limits;
  limits.max_connections = 2;
  // The last argument passes the router's own choice of thread on to the server; the lambda keeps
  // a copy of the router for it.
  RunningServer server(router, limits, "127.0.0.1:0",
                       [router](const IncomingRequest& r) { return router.WhereToRun(r); });
  ASSERT_NE(server.port(), 0);
  TestClient first(server.port());
  TestClient second(server.port());
  ASSERT_TRUE(first.Send(Get("/slow")) && second.Send(Get("/slow")));
  // Both past their headers: a connection still reading one could make room.
  ASSERT_TRUE(Eventually([&] { return handling == 2; }));

  // It sends no request: the connection itself is one too many and must be closed while both
  // handlers are still blocked.
  TestClient third(server.port());
  EXPECT_TRUE(third.WaitClosed());

  release.set_value();
  ASSERT_TRUE(first.ReadReply() && second.ReadReply());
  // A reply can reach the client before the server has marked its connection idle.
  ASSERT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 0; }));
  auto reply = Fetch(server.port(), Get("/metrics"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(ServerLimitsTest, UnfinishedHeaderTimesOut) {
  Limits limits;
  // One second is well below the few seconds after which the test client gives up, so WaitClosed
  // sees the server's close and not its own timeout.
  limits.header_timeout = 1s;
  RunningServer server(TestRouter(), limits);
  ASSERT_NE(server.port(), 0);
  TestClient client(server.port());
  ASSERT_TRUE(client.Send("GET /metrics HTTP/1.1\r\nHost:"));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 0; }));
}

TEST(ServerHandlerTest, ThrowingHandlerCostsOnlyItsConnection) {
  // The same failure is tried on both kinds of thread, since an exception that escapes a thread's
  // function would end the whole process.
  for (bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "on a worker" : "on an I/O thread");
    RunningServer server(
        [](ResponseWriter& w, const IncomingRequest& r) {
          if (r.path == "/throw") throw std::runtime_error("boom");
          w.Write("fine");
        },
        {}, "127.0.0.1:0",
        [on_worker](const IncomingRequest&) {
          return on_worker ? RunsOn::kWorker : RunsOn::kIoThread;
        });
    ASSERT_NE(server.port(), 0);
    ::testing::internal::CaptureStderr();
    TestClient client(server.port());
    ASSERT_TRUE(client.Send(Get("/throw")));
    // The client gets no reply, not even an error status; the connection just ends.
    EXPECT_FALSE(client.ReadReply());
    // Stderr is read as soon as the client sees the connection end, so the server has to write its
    // message before it closes.
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(diagnostics, ::testing::HasSubstr("http: panic serving 127.0.0.1:"));
    EXPECT_THAT(diagnostics, ::testing::HasSubstr(": boom"));
    auto reply = Fetch(server.port(), Get("/fine"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "fine");
  }
}

TEST(ServerHandlerTest, HugeRedirectTargetDoesNotBringTheServerDown) {
  RunningServer server(TestRouter());
  ASSERT_NE(server.port(), 0);
  // The canonical path is too long for a header field.
  auto reply = Fetch(server.port(), Get("//" + std::string(100 * 1024, 'a')));
  ASSERT_TRUE(reply);
  // A shorter path of this form gets a 301. Here the Location would have to hold more than 100,000
  // characters, so the request fails with a 500 instead.
  EXPECT_EQ(reply->status, 500);
  EXPECT_TRUE(Fetch(server.port(), Get("/metrics")));
}

}  // namespace
}  // namespace vigilon::http
