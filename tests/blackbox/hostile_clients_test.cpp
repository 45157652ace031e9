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
#include <memory>
#include <string>
#include <vector>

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
  // The flood's 4,096 client sockets are this process's own: a login shell on Debian
  // gives 1,024 descriptors, so take what the hard limit allows.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlimit raised{std::max<rlim_t>(own.rlim_cur, std::min<rlim_t>(own.rlim_max, 8192)),
                      own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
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

    std::vector<std::unique_ptr<TestClient>> flood;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
      for (int i = 0; i < 1024; ++i) {
        flood.push_back(std::make_unique<TestClient>(exporter.port(), false, source));
        ASSERT_TRUE(flood.back()->connected()) << source << " " << i;
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scrape(), "200") << i;
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
  setrlimit(RLIMIT_NOFILE, &own);
}

// Wrong passwords from an address make its next check wait (429 with Retry-After, no
// bcrypt run), while credentials that passed before still pass at once from the same
// address, and other addresses are checked as usual; the self-metrics say what happened.
TEST(HostileClients, PasswordGuessesAreDelayedPerAddress) {
  Exporter exporter;
  exporter.WriteFile(exporter.dir() + "/web.yml",
                     std::string("basic_auth_users:\n  alice: ") + kAliceHash + "\n");
  exporter.WriteStandardConfig("web_config_file: " + exporter.dir() +
                               "/web.yml\nself_metrics: true\n");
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
