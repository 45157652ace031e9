// Nobody locked out: the real exporter under clients that hold connections open without
// a word and clients that guess passwords, over loopback from addresses of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness.h"
#include "http/test_client.h"

namespace vigilon::blackbox {
namespace {

using http::testing::TestClient;
using ::testing::HasSubstr;

// bcrypt of "s3cret" at the lowest cost, so that the tests do not wait on it.
constexpr const char* kAliceHash = "$2b$04$2FcB4PlLutltCB4gDITxz.ny.P9RYCTlJR4ZBb2a1cJkAH/nrD01S";
constexpr const char* kAliceRight = "Basic YWxpY2U6czNjcmV0";  // alice:s3cret
constexpr const char* kAliceWrong = "Basic YWxpY2U6bm9wZQ==";  // alice:nope

// The standard configuration with the extra lines, and basic auth for alice alone.
void WriteConfigWithAlice(Exporter& exporter, const std::string& extra = "") {
  exporter.WriteFile(exporter.dir() + "/web.yml",
                     std::string("basic_auth_users:\n  alice: ") + kAliceHash + "\n");
  exporter.WriteStandardConfig("web_config_file: " + exporter.dir() + "/web.yml\n" + extra);
}

// curl over TLS, bounded to 5 seconds: the status code, 000 when there is none.
std::string CurlStatus(const std::string& ca, int port) {
  const std::string command = "curl -sS --max-time 5 -o /dev/null -w '%{http_code}' --cacert " +
                              ca + " https://127.0.0.1:" + std::to_string(port) + "/healthz 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

// Room for this process's own flood of client sockets: a login shell on Debian gives
// 1,024 descriptors, so take what the hard limit allows, up to `wanted`, until the end
// of the scope.
class MoreDescriptors {
 public:
  explicit MoreDescriptors(rlim_t wanted) {
    getrlimit(RLIMIT_NOFILE, &own_);
    const rlimit raised{std::max<rlim_t>(own_.rlim_cur, std::min<rlim_t>(own_.rlim_max, wanted)),
                        own_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~MoreDescriptors() { setrlimit(RLIMIT_NOFILE, &own_); }
  MoreDescriptors(const MoreDescriptors&) = delete;
  MoreDescriptors& operator=(const MoreDescriptors&) = delete;

 private:
  rlimit own_{};
};

// Connections from 4 addresses x 1,024, each set up by `open` (a TestClient from that
// source address, connected); the test fails at the first that does not connect.
std::vector<std::unique_ptr<TestClient>> FourAddressesFlood(
    int port, const std::function<void(TestClient&)>& open = [](TestClient&) {}) {
  std::vector<std::unique_ptr<TestClient>> flood;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 1024; ++i) {
      flood.push_back(std::make_unique<TestClient>(port, false, source));
      EXPECT_TRUE(flood.back()->connected()) << source << " " << i;
      if (!flood.back()->connected()) return flood;
      open(*flood.back());
    }
  }
  return flood;
}

// 4 addresses x 1,024 connections that never send a byte (over TLS: never a ClientHello)
// take every slot the exporter has; a scrape from another address still gets in, also
// when the exporter starts with a soft descriptor limit below its connection limit (as
// systemd starts services, with 1,024).
TEST(HostileClients, ASilentFloodLocksNobodyOut) {
  const struct {
    const char* name;
    bool tls;
    rlim_t descriptors;  // soft limit; 0: as the test runs
  } cases[] = {
      {"plain", false, 0},
      {"plain, 1024 descriptors", false, 1024},
      {"TLS", true, 0},
  };
  MoreDescriptors descriptors(8192);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exporter exporter;
    std::string extra;
    if (c.tls) {
      ASSERT_EQ(std::system(("sh " VIGILON_MAKE_CERTS " " + exporter.dir() + "/certs").c_str()), 0);
      exporter.WriteFile(exporter.dir() + "/web.yml",
                         "tls_server_config:\n  cert_file: certs/server.pem\n"
                         "  key_file: certs/server.key\n");
      extra = "web_config_file: " + exporter.dir() + "/web.yml\n";
    }
    exporter.WriteStandardConfig(extra);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (c.descriptors != 0) {
      const rlimit low{c.descriptors, saved.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    exporter.Start();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(exporter.WaitForStdout("Listening")) << exporter.Stderr();
    auto scrape = [&] {
      return c.tls ? CurlStatus(exporter.dir() + "/certs/ca.pem", exporter.port())
                   : std::to_string(exporter.Get("/healthz").status);
    };
    ASSERT_TRUE(Eventually([&] { return scrape() == "200"; }, 10s));

    const auto flood = FourAddressesFlood(exporter.port());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scrape(), "200") << i;
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

// 4 addresses x 1,024 requests that announce a body and never send it hold every slot;
// scrapes from another address still get in, also with basic auth, whose check comes
// once the body is in.
TEST(HostileClients, BodiesThatNeverComeLockNobodyOut) {
  const struct {
    const char* name;
    bool basic_auth;
  } cases[] = {{"plain", false}, {"basic auth", true}};
  MoreDescriptors descriptors(8192);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exporter exporter;
    std::vector<std::pair<std::string, std::string>> credentials;
    if (c.basic_auth) {
      WriteConfigWithAlice(exporter);
      credentials = {{"Authorization", kAliceRight}};
    } else {
      exporter.WriteStandardConfig();
    }
    exporter.Start();
    ASSERT_TRUE(
        Eventually([&] { return exporter.Get("/healthz", credentials).status == 200; }, 10s));
    const std::size_t idle = exporter.OpenDescriptors();

    const auto flood = FourAddressesFlood(exporter.port(), [](TestClient& client) {
      client.Send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    });
    // The probe's own connection may still have been open when `idle` was counted.
    ASSERT_TRUE(Eventually([&] { return exporter.OpenDescriptors() >= idle + 4095; }, 10s))
        << "every slot taken: " << exporter.OpenDescriptors() << " descriptors, " << idle
        << " before";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(exporter.Get("/metrics", credentials).status, 200) << i;
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

// 60 addresses that each ask for a scrape of megabytes and never read it hold no more
// memory between them than the limit of replies in flight (64 MiB) and a few replies;
// scrapes from another address are served meanwhile, and an address asking for another
// reply while its first waits gets 503 with Retry-After.
TEST(HostileClients, UnreadRepliesOfManyAddressesHoldLittleMemory) {
  if (kUnderSanitizer) GTEST_SKIP() << kSanitizerSkip;
  Exporter exporter;
  std::string log;
  constexpr int kSeries = 80000;  // about 6 MB of text exposition
  for (int i = 0; i < kSeries; ++i) {
    log += fmt::format(
        "Mar  3 10:15:01 web1 sshd[812]: Failed password for user{} from 10.1.{}.{} port 22 "
        "ssh2\n",
        i, i / 250, i % 250);
  }
  exporter.WriteFile(exporter.AuthLogPath(), log);
  exporter.WriteStandardConfig();
  exporter.Start();
  ASSERT_TRUE(exporter.WaitForMetric(fmt::format("username=\"user{}\"", kSeries - 1), 30s));
  const std::size_t reply = exporter.Get("/metrics").body.size();
  ASSERT_GT(reply, 5u << 20);
  const std::size_t idle = exporter.ResidentBytes();

  std::vector<std::unique_ptr<TestClient>> never_read;
  for (int i = 0; i < 60; ++i) {
    const std::string source = "127.0.1." + std::to_string(i + 2);
    never_read.push_back(
        std::make_unique<TestClient>(exporter.port(), false, source.c_str(), 4096));
    ASSERT_TRUE(never_read.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(never_read.back()->WaitReadable()) << source;
  }
  for (int i = 0; i < 5; ++i) {
    const HttpResponse scrape = exporter.Get("/metrics");
    EXPECT_EQ(scrape.status, 200) << i;
    EXPECT_EQ(scrape.body.size(), reply) << i;
  }
  const std::size_t grown = exporter.ResidentBytes() - idle;
  EXPECT_LT(grown, (64u << 20) + 10 * reply) << "60 unread replies of " << reply << " bytes";

  TestClient again(exporter.port(), false, "127.0.1.61");
  ASSERT_TRUE(again.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto refused = again.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Retry-After"), "1");
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

// Past the 16,384 addresses the delays remember, guessing from more addresses still
// leaves the right password from a new address answered at once (within the client's
// 5 s), while an address that has just guessed wrong waits.
TEST(HostileClients, AFullTableOfGuessersLocksOutNoPassword) {
  Exporter exporter;
  WriteConfigWithAlice(exporter);
  exporter.Start();
  ASSERT_TRUE(Eventually([&] { return exporter.Get("/favicon.ico").status == 401; }, 10s));
  MoreDescriptors descriptors(4096);
  const std::string guess =
      std::string("GET /healthz HTTP/1.1\r\nHost: t\r\nAuthorization: ") + kAliceWrong + "\r\n\r\n";
  // Guesses from the addresses [first, last) of 127.1.0.0/16, a batch at a time, each
  // on a connection of its own; the statuses they got.
  auto guess_from = [&](int first, int last) {
    std::map<int, int> statuses;
    for (int batch = first; batch < last; batch += 256) {
      std::vector<std::unique_ptr<TestClient>> guessers;
      for (int i = batch; i < std::min(last, batch + 256); ++i) {
        const std::string source = fmt::format("127.1.{}.{}", i / 250, i % 250 + 1);
        guessers.push_back(std::make_unique<TestClient>(exporter.port(), false, source.c_str()));
        guessers.back()->Send(guess);
      }
      for (auto& guesser : guessers)
        ++statuses[guesser->ReadReply().value_or(http::testing::Reply{}).status];
    }
    return statuses;
  };
  constexpr int kTable = 16384;
  const std::map<int, int> filled = guess_from(0, kTable + 250);
  EXPECT_EQ(filled, (std::map<int, int>{{401, kTable + 250}})) << "each address checked once";

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int more = kTable + 250 * (round + 1);
    guess_from(more, more + 250);
    TestClient scraper(exporter.port(), false, fmt::format("127.2.0.{}", round + 1).c_str());
    ASSERT_TRUE(scraper.Send(std::string("GET /healthz HTTP/1.1\r\nHost: t\r\nAuthorization: ") +
                             kAliceRight + "\r\n\r\n"));
    const auto reply = scraper.ReadReply();
    ASSERT_TRUE(reply) << "no answer within 5 s";
    EXPECT_EQ(reply->status, 200);
  }
  const int last = kTable + 250 * 6;
  EXPECT_EQ(guess_from(last, last + 1), (std::map<int, int>{{401, 1}}));
  EXPECT_EQ(guess_from(last, last + 1), (std::map<int, int>{{429, 1}})) << "it waits";
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

// Wrong passwords from an address make its next check wait (429 with Retry-After, no
// bcrypt run), while credentials that passed before still pass at once from the same
// address, and other addresses are checked as usual; the self-metrics say what happened.
TEST(HostileClients, PasswordGuessesAreDelayedPerAddress) {
  Exporter exporter;
  WriteConfigWithAlice(exporter, "self_metrics: true\n");
  exporter.Start();
  ASSERT_TRUE(Eventually([&] { return exporter.Get("/favicon.ico").status == 401; }, 10s));
  // One request for /healthz from the address; its reply.
  auto ask = [&](const char* source, const char* authorization) {
    TestClient client(exporter.port(), false, source);
    client.Send(std::string("GET /healthz HTTP/1.1\r\nHost: t\r\nAuthorization: ") + authorization +
                "\r\n\r\n");
    return client.ReadReply().value_or(http::testing::Reply{});
  };
  ASSERT_EQ(ask("127.0.0.1", kAliceRight).status, 200);
  EXPECT_EQ(ask("127.0.0.1", kAliceWrong).status, 401);
  const http::testing::Reply delayed = ask("127.0.0.1", kAliceWrong);
  EXPECT_EQ(delayed.status_line, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(delayed.Header("Retry-After"), "1");
  EXPECT_EQ(ask("127.0.0.1", kAliceRight).status, 200);
  EXPECT_EQ(ask("127.0.0.2", kAliceWrong).status, 401);
  EXPECT_EQ(exporter.Get("/healthz").status, 401);

  const std::string body = exporter.Get("/metrics", {{"Authorization", kAliceRight}}).body;
  EXPECT_THAT(body, HasSubstr("\nvigilon_exporter_basic_auth_checks_total 3\n"));
  EXPECT_THAT(body,
              HasSubstr("\nvigilon_exporter_basic_auth_refusals_total{reason=\"delayed\"} 1\n"));
  EXPECT_THAT(
      body, HasSubstr("\nvigilon_exporter_basic_auth_refusals_total{reason=\"no_credentials\"} "));
  EXPECT_THAT(
      body,
      HasSubstr("\nvigilon_exporter_basic_auth_refusals_total{reason=\"wrong_credentials\"} 2\n"));
  EXPECT_THAT(body, HasSubstr("# TYPE vigilon_exporter_basic_auth_delayed_addresses gauge\n"));
  const std::string path = exporter.dir() + "/scrape.txt";
  exporter.WriteFile(path, body);
  if (system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  const std::string command = "timeout 30 promtool check metrics < " + path + " >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << "promtool found fault with:\n" << body;
}

}  // namespace
}  // namespace vigilon::blackbox
