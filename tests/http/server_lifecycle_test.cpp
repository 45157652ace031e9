// Listening, serving and graceful shutdown of the HTTP server as the process drives them:
// ListenAndServe on one thread, Shutdown with a deadline on another.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "http/server.h"
#include "http/test_client.h"

namespace vigilon::http {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Fetch;
using testing::TestClient;

// Drives a real Server over loopback sockets through its start, its shutdown and its failures to
// listen. Serving runs ListenAndServe on a second thread and hands back the port; clients then
// connect to it, and the test ends the server with Shutdown or leaves that to a destructor. A
// Status holds an error or, as std::nullopt, success, and an ordinary shutdown comes back from
// ListenAndServe as an error that IsServerClosed recognises. The shutdown tests first bring a
// connection into a known state, because idle and busy connections are treated differently.
constexpr auto kWait = 5s;
constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";

Handler Hello() {
  return [](ResponseWriter& w, const IncomingRequest&) { w.Write("hello"); };
}

// ListenAndServe on its own thread; Start() returns the port once listening.
class Serving {
 public:
  explicit Serving(Server& server) : server_(server) {}
  ~Serving() {
    // The future is invalid if Start() never ran or Result() has already taken the value; there is
    // then no running ListenAndServe to end.
    if (result_.valid()) {
      server_.Shutdown(std::chrono::steady_clock::now() + 1s);
      result_.wait_for(kWait);
    }
  }

  // Gives 0 when no port is reported within kWait, so callers check for 0 before connecting.
  int Start() {
    std::promise<int> port;
    auto listening = port.get_future();
    // Registered before the thread starts, so the callback is in place by the time ListenAndServe
    // has a port to report.
    server_.OnListening([&port](int p) { port.set_value(p); });
    result_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    return listening.wait_for(kWait) == std::future_status::ready ? listening.get() : 0;
  }

  // What ListenAndServe returned; nothing if it is still running.
  std::optional<Status> Result() {
    if (result_.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    // get() empties the future, so a test calls Result() once at most after the server has ended.
    return result_.get();
  }

 private:
  // Only a reference: the Server has to be declared before the Serving, so that it is destroyed
  // after it.
  Server& server_;
  // A future from std::async blocks in its destructor until the task ends, so ListenAndServe never
  // outlives this object.
  std::future<Status> result_;
};

// Standard error sent to an unlinked temporary file for as long as it lives, readable
// meanwhile without opening anything: tests that use up every file descriptor can still
// wait for a line there.
class StderrFile {
 public:
  StderrFile() {
    char name[] = "/tmp/server-stderr-XXXXXX";
    fd_ = mkstemp(name);
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp
    // however the test ends.
    unlink(name);
    // Text still buffered belongs to the old standard error and has to go out before the
    // descriptor is switched.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
  }
  // A copy would restore and close the same two descriptors a second time.
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  // What has been written so far, at most 64 KiB.
  std::string Text() const {
    char buffer[64 << 10];
    // After dup2, standard error shares its file offset with fd_. pread leaves that offset alone,
    // whereas seeking back to read would make later messages overwrite earlier ones.
    const ssize_t n = pread(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

// A loopback socket bound and listening on a free port, to collide with.
class OccupiedPort {
 public:
  OccupiedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed sin_port asks the kernel for a free port, and getsockname reads back which one it
    // chose. If a step fails, port_ stays 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~OccupiedPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(ServerShutdownTest, IdleConnectionsAreClosedAndShutdownSucceeds) {
  Server server("127.0.0.1:0", Hello());
  Serving serving(server);
  int port = serving.Start();
  ASSERT_NE(port, 0);

  TestClient after_request(port);
  ASSERT_TRUE(after_request.Send(kGet));
  ASSERT_TRUE(after_request.ReadReply());
  TestClient silent(port);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(Fetch(port, kGet));  // the silent connection has surely been accepted by now

  auto deadline = std::chrono::steady_clock::now() + kWait;
  EXPECT_EQ(server.Shutdown(deadline), std::nullopt);
  EXPECT_TRUE(after_request.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed());
  auto result = serving.Result();
  ASSERT_TRUE(result);
  // Two layers: the outer optional says that ListenAndServe returned, the inner Status carries the
  // error it returned.
  EXPECT_TRUE(IsServerClosed(*result));
  EXPECT_EQ((*result)->message(), "http: Server closed");
  EXPECT_FALSE(TestClient(port).connected());  // the listener is gone
}

TEST(ServerShutdownTest, HalfSentRequestHoldsShutdownUntilTheDeadline) {
  Server server("127.0.0.1:0", Hello());
  Serving serving(server);
  int port = serving.Start();
  ASSERT_NE(port, 0);

  TestClient client(port);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHo"));
  // Shutdown closes idle connections at once, so the server must have begun reading this request
  // before the deadline is set.
  ASSERT_TRUE(Eventually([&] { return server.ConnectionsInProgress() == 1; }));

  auto deadline = std::chrono::steady_clock::now() + 200ms;
  Status status = server.Shutdown(deadline);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "context deadline exceeded");
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  // Missing the deadline fails Shutdown only; ListenAndServe still ends as closed.
  auto result = serving.Result();
  ASSERT_TRUE(result);
  EXPECT_TRUE(IsServerClosed(*result));
}

TEST(ServerShutdownTest, RequestInProgressIsAnsweredInFullBeforeShutdownReturns) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  Server server("127.0.0.1:0", [&](ResponseWriter& w, const IncomingRequest&) {
    // A promise can be set once, so a single request may reach this handler. The probes for the
    // closed listener below connect without sending one.
    entered.set_value();
    // Bounded, so that an assertion failing before the release still lets the handler finish.
    released.wait_for(kWait);
    w.Write("finished");
  });
  Serving serving(server);
  int port = serving.Start();
  ASSERT_NE(port, 0);

  TestClient client(port);
  ASSERT_TRUE(client.Send(kGet));
  // Shutdown may start only once the handler is running; before that the connection could still
  // count as idle.
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
  // Shutdown blocks until the reply is out, and the reply waits for this thread, so it needs a
  // thread of its own.
  auto shutdown = std::async(std::launch::async, [&] {
    return server.Shutdown(std::chrono::steady_clock::now() + kWait);
  });
  // The listener closes while the request is still being served.
  ASSERT_TRUE(Eventually([&] { return !TestClient(port).connected(); }));
  release.set_value();

  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_EQ(shutdown.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(shutdown.get(), std::nullopt);
}

TEST(ServerShutdownTest, ShutdownBeforeListenAndServe) {
  Server server("127.0.0.1:0", Hello());
  EXPECT_EQ(server.Shutdown(std::chrono::steady_clock::now() + 1s), std::nullopt);
  // Called on the test's own thread, because after an earlier Shutdown it has to return at once
  // instead of serving.
  Status status = server.ListenAndServe();
  EXPECT_TRUE(IsServerClosed(status));
}

TEST(ServerShutdownTest, ShutdownRacingListenAndServeAlwaysEndsIt) {
  // Repeated so that Shutdown lands at different points of the startup; whichever call comes
  // first, the outcome must be the same.
  for (int i = 0; i < 20; ++i) {
    Server server("127.0.0.1:0", Hello());
    auto result = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
    EXPECT_EQ(server.Shutdown(std::chrono::steady_clock::now() + kWait), std::nullopt);
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready) << i;
    EXPECT_TRUE(IsServerClosed(result.get())) << i;
  }
}

TEST(ServerShutdownTest, DestroyingTheServerEndsListenAndServeFirst) {
  auto server = std::make_unique<Server>("127.0.0.1:0", Hello());
  std::promise<int> port;
  server->OnListening([&port](int p) { port.set_value(p); });
  // The task gets the raw pointer by value, since reset() below changes the unique_ptr while
  // ListenAndServe may still be running.
  auto result =
      std::async(std::launch::async, [raw = server.get()] { return raw->ListenAndServe(); });
  auto listening = port.get_future();
  ASSERT_EQ(listening.wait_for(kWait), std::future_status::ready);
  TestClient client(listening.get());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHo"));

  // No Shutdown comes first: the destructor alone has to drop the half-sent request and end
  // ListenAndServe.
  server.reset();
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(IsServerClosed(result.get()));
}

TEST(ServerListenTest, PortInUse) {
  OccupiedPort occupied;
  ASSERT_NE(occupied.port(), 0);
  Server server(fmt::format("127.0.0.1:{}", occupied.port()), Hello());
  Status status = server.ListenAndServe();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", occupied.port()));
  EXPECT_FALSE(IsServerClosed(status));
  EXPECT_EQ(server.Shutdown(std::chrono::steady_clock::now() + 1s), std::nullopt);
}

TEST(ServerListenTest, InvalidAddresses) {
  // Address and expected message. 70000 is above the largest port, 65535; a bare ::1:8080 has
  // several colons, so an IPv6 host needs brackets; and a service name such as http is refused as
  // a port.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
      {"127.0.0.1:http", "listen tcp: lookup tcp/http: unknown port"},
  };
  for (const auto& [address, error] : cases) {
    Server server(address, Hello());
    Status status = server.ListenAndServe();
    ASSERT_TRUE(status) << address;
    EXPECT_EQ(status->message(), error) << address;
  }
}

// A name that does not resolve fails the lookup with the resolver's reason: "no such host"
// when a resolver answers that the name does not exist, its own words when none answers.
TEST(ServerListenTest, HostThatDoesNotResolve) {
  addrinfo* found = nullptr;
  // The same lookup made directly shows what this machine's resolver says, which decides how much
  // of the server's message can be checked.
  const int resolver = getaddrinfo("host.invalid", nullptr, nullptr, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (resolver == 0) GTEST_SKIP() << "this host's resolver gives host.invalid an address";

  Server server("host.invalid:8080", Hello());
  Status status = server.ListenAndServe();
  ASSERT_TRUE(status);
  const std::string prefix = "listen tcp: lookup host.invalid: ";
  ASSERT_TRUE(status->message().starts_with(prefix)) << status->message();
  const std::string why = status->message().substr(prefix.size());
  EXPECT_FALSE(why.empty());
  // These two codes mean the name has no address; other failures leave that open, so only the
  // prefix and a non-empty reason are checked.
  if (resolver != EAI_NONAME && resolver != EAI_NODATA) {
    GTEST_SKIP() << "no DNS resolver answers (" << gai_strerror(resolver)
                 << "), so the wording for a name that does not exist is not checked; got: " << why;
  }
  EXPECT_EQ(why, "no such host");
}

TEST(ServerListenTest, EmptyHostListensOnEveryInterface) {
  // The colon is what counts: ":0" has an empty host and a port, while an empty address lacks the
  // port and is refused.
  Server server(":0", Hello());
  Serving serving(server);
  int port = serving.Start();
  ASSERT_NE(port, 0);
  auto reply = Fetch(port, kGet);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

TEST(ServerListenTest, Ipv6Literal) {
  // Nothing needs to listen on port 1: a refused connection still proves that ::1 exists, and only
  // EADDRNOTAVAIL means it is absent.
  if (!TestClient(1, /*ipv6=*/true).connected() && errno == EADDRNOTAVAIL) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  Server server("[::1]:0", Hello());
  Serving serving(server);
  int port = serving.Start();
  if (port == 0) GTEST_SKIP() << "cannot listen on ::1";
  TestClient client(port, /*ipv6=*/true);
  ASSERT_TRUE(client.Send(kGet));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

// With no file descriptor left, accepting fails; the server waits and recovers instead
// of ending or giving up on the listener.
TEST(ServerListenTest, RecoversFromRunningOutOfFileDescriptors) {
  Server server("127.0.0.1:0", Hello());
  Serving serving(server);
  int port = serving.Start();
  ASSERT_NE(port, 0);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so it can be raised again afterwards, and at most 512
  // descriptors need filling.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  const std::string notice = fmt::format(
      "http: Accept error: accept tcp 127.0.0.1:{}: too many open files; retrying in 5ms", port);
  // Created before the table is filled, because it needs descriptors of its own.
  StderrFile diagnostics;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  // Client and server share this process's descriptor table, so duplicating descriptor 0 until dup
  // fails starves both.
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  close(filler.back());  // room for the client's socket, none for the server's
  filler.pop_back();
  TestClient client(port);
  // The kernel completes the connection from the listen queue, so the client connects although the
  // server cannot accept it yet.
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(kGet));
  // The server has met the full table once it says so.
  const bool noticed =
      Eventually([&] { return diagnostics.Text().find(notice) != std::string::npos; }, 30s);
  // Descriptors and limit are restored before the result is asserted, so a failure here does not
  // starve later tests.
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(noticed) << diagnostics.Text();
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

}  // namespace
}  // namespace vigilon::http
