// What one client, or many, may cost the server: header fields, request memory across
// connections, connections per client address, connections that sit idle, replies
// nobody reads, and handlers slow enough to block the threads that serve everyone else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/router.h"
#include "http/running_server.h"
#include "http/server.h"
#include "http/test_client.h"

namespace vigilon::http {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Fetch;
using testing::RunningServer;
using testing::TestClient;

std::string Get(std::string_view path, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n{}\r\n", path, extra);
}

std::string Fields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "a: b\r\n";
  return fields;
}

Handler Hello() {
  return [](ResponseWriter& w, const IncomingRequest&) { w.Write("hello"); };
}

int StatusOf(int port, const std::string& request, const char* source = nullptr) {
  TestClient client(port, false, source);
  if (!client.Send(request)) return 0;
  auto reply = client.ReadReply();
  return reply ? reply->status : 0;
}

TEST(HostileClientsTest, HeaderFieldCountIsLimited) {
  Limits limits;
  limits.max_header_fields = 100;
  RunningServer server(Hello(), limits);
  ASSERT_NE(server.port(), 0);
  struct Case {
    int fields;
    int status;
  };
  // Host is a field too; 20,000 tiny fields fit well inside the byte limit.
  for (Case c : {Case{99, 200}, Case{100, 431}, Case{20000, 431}}) {
    TestClient client(server.port());
    client.Send(Get("/", Fields(c.fields)));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.fields;
    EXPECT_EQ(reply->status, c.status) << c.fields;
    if (c.status == 431) {
      EXPECT_TRUE(client.WaitClosed()) << c.fields;
    }
  }
}

// A header's buffer grows by doubling, 64 KiB of room at a time, and is charged at its
// capacity: how far it overshoots depends on how the bytes arrive. The limit leaves room
// for the largest buffer one header may take (the header limit plus one read), so that
// the holder alone always fits.
TEST(HostileClientsTest, RequestMemoryAcrossConnectionsIsBounded) {
  Limits limits;
  limits.max_request_memory_total = limits.max_header_bytes + (64 << 10);
  RunningServer server(Hello(), limits);
  ASSERT_NE(server.port(), 0);
  const auto field = [](std::size_t kib) {
    return "X-Big: " + std::string(kib * 1024, 'a') + "\r\n";
  };

  // A client holds a large unfinished header, sent in pieces that the server's reads
  // split unevenly...
  TestClient holder(server.port());
  const std::string held = "GET / HTTP/1.1\r\nHost: t\r\n" + field(700);
  for (std::size_t at = 0; at < held.size(); at += 10 << 10) {
    ASSERT_TRUE(holder.Send(std::string_view(held).substr(at, 10 << 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // ...until the server has it all and room for one more read of 64 KiB beyond the
  // allowance of 16 KiB every connection has: its buffer grows no more.
  ASSERT_TRUE(Eventually(
      [&] { return server.server().RequestMemoryCharged() >= held.size() + (48 << 10); }, 30s));
  // ...so another large header no longer fits, while ordinary requests still do.
  EXPECT_EQ(StatusOf(server.port(), Get("/", field(400))), 431);
  EXPECT_EQ(StatusOf(server.port(), Get("/")), 200);

  // Finished, and then idle on a kept-alive connection, the holder keeps nothing.
  ASSERT_TRUE(holder.Send("\r\n"));
  auto reply = holder.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(Eventually([&] { return server.server().RequestMemoryCharged() == 0; }, 30s));
  EXPECT_EQ(StatusOf(server.port(), Get("/", field(400))), 200);
}

TEST(HostileClientsTest, OneClientAddressCannotTakeEveryConnection) {
  Limits limits;
  limits.max_connections = 10;
  limits.max_connections_per_client = 2;
  RunningServer server(Hello(), limits);
  ASSERT_NE(server.port(), 0);

  std::vector<std::unique_ptr<TestClient>> hog;
  for (int i = 0; i < 2; ++i) {
    hog.push_back(std::make_unique<TestClient>(server.port(), false, "127.0.0.2"));
    ASSERT_TRUE(hog.back()->Send(Get("/")) && hog.back()->ReadReply()) << i;
  }
  TestClient refused(server.port(), false, "127.0.0.2");
  EXPECT_TRUE(refused.WaitClosed());

  // Other addresses are still served, and the hog gets its room back as it lets go.
  EXPECT_EQ(StatusOf(server.port(), Get("/"), "127.0.0.1"), 200);
  EXPECT_EQ(StatusOf(server.port(), Get("/"), "127.0.0.3"), 200);
  hog.pop_back();
  EXPECT_TRUE(Eventually([&] { return StatusOf(server.port(), Get("/"), "127.0.0.2") == 200; }));
}

// A socket connected from `source` to `server` at the port, with a bounded wait for
// replies; -1 if that fails.
int ConnectIpv6(const char* source, const char* server, int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  sockaddr_in6 remote{};
  remote.sin6_family = AF_INET6;
  remote.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, source, &local.sin6_addr);
  inet_pton(AF_INET6, server, &remote.sin6_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a request on the socket gets a reply (rather than the close of a refused
// connection).
bool Answered(int fd) {
  const std::string request = Get("/");
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return false;
  char reply[64];
  return recv(fd, reply, sizeof reply, 0) > 0;
}

// The addresses of one IPv6 /64 are one client to the connection limit: a host holds a
// whole /64 and would otherwise take a new share with each of its addresses. Runs in a
// network namespace of its own, whose loopback holds addresses of two /64s.
TEST(HostileClientsTest, AnIpv6Slash64IsOneClient) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip (iproute2) missing";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status: 0 when every step went as it should, else the number of the step.
    if (unshare(CLONE_NEWNET) != 0) _exit(10);
    if (std::system("ip link set lo up && ip -6 addr add 2001:db8:1::1/64 dev lo nodad && "
                    "ip -6 addr add 2001:db8:1::2/64 dev lo nodad && "
                    "ip -6 addr add 2001:db8:2::1/64 dev lo nodad") != 0) {
      _exit(11);
    }
    Limits limits;
    limits.max_connections_per_client = 2;
    RunningServer server(Hello(), limits, "[::]:0");
    if (server.port() == 0) _exit(12);
    const int first = ConnectIpv6("2001:db8:1::1", "2001:db8:1::1", server.port());
    const int second = ConnectIpv6("2001:db8:1::2", "2001:db8:1::1", server.port());
    if (!Answered(first) || !Answered(second)) _exit(1);
    const int third = ConnectIpv6("2001:db8:1::2", "2001:db8:1::1", server.port());
    if (Answered(third)) _exit(2);  // a third of the same /64
    const int other = ConnectIpv6("2001:db8:2::1", "2001:db8:1::1", server.port());
    if (!Answered(other)) _exit(3);  // another /64
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

// A full server makes room from idle connections: of the address holding the most, the
// oldest that has sent nothing, before any still sending its header; never one whose
// request is in progress.
TEST(HostileClientsTest, IdleConnectionsOfTheBusiestAddressGoFirst) {
  Limits limits;
  limits.max_connections = 4;
  RunningServer server(Hello(), limits);
  ASSERT_NE(server.port(), 0);
  TestClient lone(server.port(), false, "127.0.0.3");  // the oldest, silent
  TestClient header(server.port(), false, "127.0.0.2");
  ASSERT_TRUE(header.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 1; }));
  TestClient silent1(server.port(), false, "127.0.0.2");
  TestClient silent2(server.port(), false, "127.0.0.2");

  // Each newcomer stays, kept alive and idle, after its reply.
  auto served = [&](TestClient& client) {
    auto reply = client.Send(Get("/")) ? client.ReadReply() : std::nullopt;
    return reply && reply->status == 200;
  };
  TestClient first(server.port(), false, "127.0.0.4");
  EXPECT_TRUE(served(first));
  EXPECT_TRUE(silent1.WaitClosed());
  TestClient second(server.port(), false, "127.0.0.5");
  EXPECT_TRUE(served(second));
  EXPECT_TRUE(silent2.WaitClosed());
  // Every address now holds one: the one that has held it longest gives it up, and a
  // connection sending its header outlives the silent.
  TestClient third(server.port(), false, "127.0.0.6");
  EXPECT_TRUE(served(third));
  EXPECT_TRUE(lone.WaitClosed());
  ASSERT_TRUE(header.Send("Host: t\r\n\r\n"));
  auto reply = header.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// A request whose body does not come is as idle as one whose header does not: with every
// slot held by such requests, a newcomer takes the place of the oldest, whatever the
// framing the body was announced with.
TEST(HostileClientsTest, RequestsWaitingForTheirBodyMakeRoomLikeHeaders) {
  const std::string waiting[] = {
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nhalf",
      "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
  };
  Limits limits;
  limits.max_connections = 2;
  for (const std::string& request : waiting) {
    SCOPED_TRACE(request);
    RunningServer server(Hello(), limits);
    ASSERT_NE(server.port(), 0);
    TestClient oldest(server.port(), false, "127.0.0.2");
    ASSERT_TRUE(oldest.Send(request));
    ASSERT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 1; }));
    TestClient newest(server.port(), false, "127.0.0.2");
    ASSERT_TRUE(newest.Send(request));
    ASSERT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 2; }));

    EXPECT_EQ(StatusOf(server.port(), Get("/"), "127.0.0.3"), 200);
    EXPECT_TRUE(oldest.WaitClosed());
    EXPECT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 1; }))
        << "the newest still waits";
  }
}

// A new connection's header must come within the header timeout, while a kept-alive one
// may wait the longer idle timeout for its next request.
TEST(HostileClientsTest, ANewConnectionHasTheHeaderTimeoutToSendItsHeader) {
  Limits limits;
  limits.header_timeout = std::chrono::seconds(1);
  limits.idle_timeout = std::chrono::seconds(60);
  RunningServer server(Hello(), limits);
  ASSERT_NE(server.port(), 0);
  TestClient kept_alive(server.port());
  ASSERT_TRUE(kept_alive.Send(Get("/")) && kept_alive.ReadReply());
  TestClient silent(server.port());
  TestClient slow(server.port());
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(slow.WaitClosed());
  ASSERT_TRUE(kept_alive.Send(Get("/")));
  auto reply = kept_alive.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(HostileClientsTest, RepliesNobodyReadsAreBoundedInMemory) {
  const std::string body(32 << 20, 'x');  // far more than the socket buffers take
  Limits limits;
  limits.max_reply_bytes_in_flight = 48 << 20;
  RunningServer server([&](ResponseWriter& w, const IncomingRequest&) { w.Write(body); }, limits);
  ASSERT_NE(server.port(), 0);

  // A client that asks and never reads leaves its reply held; its next one does not fit.
  auto never_reads = std::make_unique<TestClient>(server.port(), false, "127.0.0.2", 4096);
  ASSERT_TRUE(never_reads->Send(Get("/")));
  ASSERT_TRUE(never_reads->WaitReadable()) << "its reply is on the way";
  EXPECT_EQ(StatusOf(server.port(), Get("/"), "127.0.0.2"), 503);
  // The first reply to another client still goes.
  EXPECT_EQ(StatusOf(server.port(), Get("/"), "127.0.0.3"), 200);

  never_reads->Reset();
  EXPECT_TRUE(Eventually([&] { return StatusOf(server.port(), Get("/"), "127.0.0.2") == 200; }));
}

// Clients of many addresses that each leave one reply unread cannot hold more than the
// limit and one reply between them: a newcomer takes the room of the reply that has
// waited longest, while a client asking for more than the others hold gets 503.
TEST(HostileClientsTest, UnreadRepliesOfManyAddressesStayNearTheLimit) {
  constexpr std::size_t kReply = 8 << 20;  // far more than the socket buffers take
  const std::string body(kReply, 'x');
  Limits limits;
  limits.max_reply_bytes_in_flight = 3 * kReply;
  RunningServer server([&](ResponseWriter& w, const IncomingRequest&) { w.Write(body); }, limits);
  ASSERT_NE(server.port(), 0);

  std::vector<std::unique_ptr<TestClient>> never_read;
  for (int i = 0; i < 10; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i);
    never_read.push_back(std::make_unique<TestClient>(server.port(), false, source.c_str(), 4096));
    ASSERT_TRUE(never_read.back()->Send(Get("/")));
    ASSERT_TRUE(never_read.back()->WaitReadable()) << source;
    EXPECT_LE(server.server().ReplyBytesHeld(), limits.max_reply_bytes_in_flight + kReply);
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(never_read[i]->WaitClosed()) << i;

  TestClient greedy(server.port(), false, "127.0.0.19");
  ASSERT_TRUE(greedy.Send(Get("/")));
  auto refused = greedy.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Retry-After"), "1");

  auto served = Fetch(server.port(), Get("/"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body.size(), kReply);
}

// A reply larger than the limit still goes to two clients at once (the two scrapers of a
// redundant pair on a large host); a third takes the room of the one held longest.
TEST(HostileClientsTest, TwoRepliesLargerThanTheLimitGoAtOnce) {
  constexpr std::size_t kReply = 16 << 20;
  const std::string body(kReply, 'x');
  Limits limits;
  limits.max_reply_bytes_in_flight = 8 << 20;
  RunningServer server([&](ResponseWriter& w, const IncomingRequest&) { w.Write(body); }, limits);
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<TestClient>> scrapers;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    scrapers.push_back(std::make_unique<TestClient>(server.port(), false, source, 4096));
    ASSERT_TRUE(scrapers.back()->Send(Get("/")));
    ASSERT_TRUE(scrapers.back()->WaitReadable()) << source;
    EXPECT_TRUE(Eventually([&] {
      return server.server().ReplyBytesHeld() == std::min<std::size_t>(scrapers.size(), 2) * kReply;
    })) << source;
  }
  EXPECT_TRUE(scrapers[0]->WaitClosed());
}

// Past the limit, a client holding no more than its share still gets replies: the
// health check of a host whose scrape is on the way, while another client hoards.
TEST(HostileClientsTest, AClientWithinItsShareGetsRepliesPastTheLimit) {
  const std::string big(32 << 20, 'x');
  const std::string medium(16 << 20, 'x');
  Limits limits;
  limits.max_reply_bytes_in_flight = 48 << 20;  // a share is 24 MiB with two clients
  RunningServer server(
      [&](ResponseWriter& w, const IncomingRequest& r) {
        w.Write(r.path == "/big" ? big : r.path == "/medium" ? medium : "ok");
      },
      limits);
  ASSERT_NE(server.port(), 0);

  TestClient hoarder(server.port(), false, "127.0.0.2", 4096);
  ASSERT_TRUE(hoarder.Send(Get("/big")));
  ASSERT_TRUE(hoarder.WaitReadable());
  TestClient scraper(server.port(), false, "127.0.0.3", 4096);
  ASSERT_TRUE(scraper.Send(Get("/medium")));
  ASSERT_TRUE(scraper.WaitReadable());

  EXPECT_EQ(StatusOf(server.port(), Get("/healthz"), "127.0.0.3"), 200);
  EXPECT_EQ(StatusOf(server.port(), Get("/healthz"), "127.0.0.2"), 503);
}

// Slow handlers run on the workers: blocked there, they leave the I/O threads free.
TEST(HostileClientsTest, SlowHandlersDoNotHoldUpTheOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered = 0;
  Router router;
  router.Handle(
      "/slow",
      [&](ResponseWriter& w, const IncomingRequest&) {
        ++entered;
        released.wait();
        w.Write("slow");
      },
      Router::RunsOn::kWorker);
  router.Handle("/healthz", Hello());
  Limits limits;
  limits.worker_threads = 1;
  RunningServer server(router, limits, "127.0.0.1:0",
                       [router](const IncomingRequest& r) { return router.WhereToRun(r); });
  ASSERT_NE(server.port(), 0);

  // More slow requests than the server has I/O threads.
  std::vector<std::unique_ptr<TestClient>> scrapers;
  for (int i = 0; i < 6; ++i) {
    scrapers.push_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(scrapers.back()->Send(Get("/slow")));
  }
  ASSERT_TRUE(Eventually([&] { return entered == 1; }));
  EXPECT_EQ(StatusOf(server.port(), Get("/healthz")), 200);
  EXPECT_TRUE(Eventually([&] { return server.server().ConnectionsInProgress() == 6; }));
  EXPECT_EQ(entered, 1) << "one worker thread";

  release.set_value();
  for (auto& scraper : scrapers) {
    auto reply = scraper->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "slow");
  }
  EXPECT_EQ(entered, 6);
}

// Checks that any client can start at will (a password check) have threads of their own:
// however many block there, the workers still serve.
TEST(HostileClientsTest, ChecksNeverHoldUpTheWorkers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> checking = 0;
  Router router;
  router.Handle(
      "/check",
      [&](ResponseWriter& w, const IncomingRequest&) {
        ++checking;
        released.wait();
        w.Write("checked");
      },
      Router::RunsOn::kCheckWorker);
  router.Handle("/scrape", Hello(), Router::RunsOn::kWorker);
  Limits limits;
  limits.worker_threads = 1;
  RunningServer server(router, limits, "127.0.0.1:0",
                       [router](const IncomingRequest& r) { return router.WhereToRun(r); });
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<TestClient>> guessers;
  for (int i = 0; i < 4; ++i) {
    guessers.push_back(std::make_unique<TestClient>(server.port(), false, "127.0.0.2"));
    ASSERT_TRUE(guessers.back()->Send(Get("/check")));
  }
  ASSERT_TRUE(Eventually([&] { return checking == 1; }));
  EXPECT_EQ(StatusOf(server.port(), Get("/scrape")), 200);
  release.set_value();
  for (auto& guesser : guessers) {
    auto reply = guesser->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "checked");
  }
}

TEST(HostileClientsTest, RequestsOfOneConnectionStayInOrderThroughTheWorkers) {
  Router router;
  router.Handle("/worker", Hello(), Router::RunsOn::kWorker);
  router.Handle("/io", [](ResponseWriter& w, const IncomingRequest&) { w.Write("io"); });
  RunningServer server(router, {}, "127.0.0.1:0",
                       [router](const IncomingRequest& r) { return router.WhereToRun(r); });
  ASSERT_NE(server.port(), 0);
  TestClient client(server.port());
  ASSERT_TRUE(
      client.Send(Get("/worker") + Get("/io") + Get("/worker") + "HEAD /worker HTTP/1.1\r\n\r\n"));
  for (const char* body : {"hello", "io", "hello"}) {
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, body);
  }
  auto head = client.ReadReply(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "5");
}

}  // namespace
}  // namespace vigilon::http
