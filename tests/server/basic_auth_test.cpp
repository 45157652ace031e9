/*
 * Checks how Basic credentials are parsed and how BasicAuth decides on a request. Requests come
 * from WithAuthorization and go to Check, while EffortOf tells beforehand how much work that
 * decision would take. Both depend on the credentials that have passed so far, so the order of
 * calls matters: the same request is rated as bcrypt work before its first pass and as an
 * immediate pass afterwards.
 */
#include "server/basic_auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/fake_response_writer.h"

namespace vigilon::server {
namespace {

// bcrypt of "s3cret" at cost 4 and at cost 10.
constexpr const char* kCost4 = "$2b$04$2FcB4PlLutltCB4gDITxz.ny.P9RYCTlJR4ZBb2a1cJkAH/nrD01S";
// The cost is an exponent of two: this hash takes 2^10 rounds to check, 64 times the 2^4 of
// kCost4.
constexpr const char* kCost10 = "$2b$10$/2IuXizKauuLETaXuEhxOOHrxPI/Or4Ut/bM8HAYf.DaW60vnRnqi";

// One header field is added per value: an empty list gives a request without the header, two
// values a repeated field. make_address throws if client is not an address.
http::IncomingRequest WithAuthorization(const std::vector<std::string>& values,
                                        const char* client = "192.0.2.1") {
  http::IncomingRequest request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  for (const std::string& value : values) request.headers.Add("Authorization", value);
  request.client = boost::asio::ip::make_address(client);
  return request;
}

bool Allowed(BasicAuth& auth, const http::IncomingRequest& request) {
  return auth.Check(request).outcome == BasicAuth::Outcome::kAllowed;
}

// The scheme is matched without regard to case and needs a space after it; a tab will not do. The
// token must come in groups of four with padding at the very end: "YT=i" has it too early, and in
// "Y===" the single character gives 6 bits, too few for a byte.
TEST(ParseBasicCredentials, AcceptsOnlyWellFormedValues) {
  using Pair = std::pair<std::string, std::string>;
  const struct {
    std::string value;
    std::optional<Pair> credentials;
  } cases[] = {
      {"Basic YWxpY2U6czNjcmV0", Pair{"alice", "s3cret"}},
      {"basic YWxpY2U6czNjcmV0", Pair{"alice", "s3cret"}},
      {"BASIC   YWxpY2U6czNjcmV0  ", Pair{"alice", "s3cret"}},
      {"Basic YTo=", Pair{"a", ""}},         // "a:"
      {"Basic OmI=", Pair{"", "b"}},         // ":b"
      {"Basic YTpiOmM=", Pair{"a", "b:c"}},  // the first colon ends the name
      {"Basic YTpi", Pair{"a", "b"}},        // no padding needed
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic\tYWxpY2U6czNjcmV0", std::nullopt},
      {"BasicYWxpY2U6czNjcmV0", std::nullopt},
      {"Bearer YWxpY2U6czNjcmV0", std::nullopt},
      {"Basic YWxpY2U", std::nullopt},   // length not a multiple of 4
      {"Basic YWxpY2U=", std::nullopt},  // "alice": no colon
      {"Basic YTpi====", std::nullopt},
      {"Basic YT=i", std::nullopt},
      {"Basic Y===", std::nullopt},
      {"Basic YTo=YTo=", std::nullopt},  // padding inside
      {"Basic YWxp Y2U6", std::nullopt},
      {"Basic YWxpY2U6czNjcmV0!", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBasicCredentials(c.value), c.credentials) << c.value;
  }
}

TEST(BasicAuth, BcryptVariantsAndFailures) {
  EXPECT_TRUE(BasicAuth::BcryptMatches("s3cret", kCost4));
  EXPECT_FALSE(BasicAuth::BcryptMatches("s3creT", kCost4));
  // $2y$ is the same algorithm as $2b$.
  std::string y = kCost4;
  y[2] = 'y';
  EXPECT_TRUE(BasicAuth::BcryptMatches("s3cret", y));
  EXPECT_FALSE(BasicAuth::BcryptMatches("s3cret", "*0"));
  EXPECT_FALSE(BasicAuth::BcryptMatches("s3cret", ""));
}

// Both users have the same hash, so eve:s3cret fails on the name alone. Two fields are refused
// although either would pass by itself.
TEST(BasicAuth, AllowsOnlyAUserWithItsPassword) {
  auto auth = BasicAuth::Create({{"alice", kCost4}, {"bob", kCost4}}, "realm");
  ASSERT_TRUE(auth);
  const struct {
    std::vector<std::string> values;
    bool allowed;
  } cases[] = {
      {{"Basic YWxpY2U6czNjcmV0"}, true},   // alice:s3cret
      {{"Basic Ym9iOnMzY3JldA=="}, true},   // bob:s3cret
      {{"Basic ZXZlOnMzY3JldA=="}, false},  // eve:s3cret
      {{"Basic YWxpY2U6bm9wZQ=="}, false},  // alice:nope
      {{}, false},
      {{"Basic YWxpY2U6czNjcmV0", "Basic YWxpY2U6czNjcmV0"}, false},  // two fields
  };
  for (int round = 0; round < 2; ++round) {  // the second from the cache
    // Numbers the clients from 1 to 6 within a round; with the round in the address as well, the
    // twelve checks come from twelve clients.
    int i = 0;
    for (const auto& c : cases) {
      // Each from an address of its own, so that no failure delays another check.
      const std::string client = "192.0." + std::to_string(round) + "." + std::to_string(++i);
      EXPECT_EQ(Allowed(**auth, WithAuthorization(c.values, client.c_str())), c.allowed)
          << round << " " << (c.values.empty() ? "" : c.values[0]);
    }
  }
}

TEST(BasicAuth, OnlyPassedCredentialsSkipBcrypt) {
  auto auth = BasicAuth::Create({{"alice", kCost10}}, "realm");
  ASSERT_TRUE(auth);
  const auto right = WithAuthorization({"Basic YWxpY2U6czNjcmV0"});
  const auto wrong = WithAuthorization({"Basic YWxpY2U6bm9wZQ=="});
  const auto unknown = WithAuthorization({"Basic ZXZlOnMzY3JldA=="});
  using Effort = BasicAuth::Effort;
  EXPECT_EQ((*auth)->EffortOf(WithAuthorization({})), Effort::kRefuseAtOnce);
  EXPECT_EQ((*auth)->EffortOf(WithAuthorization({"Bearer x"})), Effort::kRefuseAtOnce);
  // Nothing has passed yet, so even the right password is rated like that of an unknown user.
  EXPECT_EQ((*auth)->EffortOf(right), Effort::kBcrypt);
  EXPECT_EQ((*auth)->EffortOf(unknown), Effort::kBcrypt);

  EXPECT_TRUE(Allowed(**auth, right));
  EXPECT_EQ((*auth)->EffortOf(right), Effort::kPassAtOnce);
  // A wrong password is never remembered, and does not evict the right one.
  EXPECT_FALSE(Allowed(**auth, wrong));
  EXPECT_EQ((*auth)->EffortOf(wrong), Effort::kBcrypt);
  EXPECT_EQ((*auth)->EffortOf(right), Effort::kPassAtOnce);
}

// Refuse is called with a ready-made refusal, so no request is checked first. The realm in the
// challenge is the second argument of Create.
TEST(BasicAuth, RefusalCarriesTheChallenge) {
  auto auth = BasicAuth::Create({{"alice", kCost4}}, "vigilon_exporter");
  ASSERT_TRUE(auth);
  test_support::FakeResponseWriter w;
  (*auth)->Refuse(w, {BasicAuth::Outcome::kRefused});
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.headers.Get("WWW-Authenticate"),
            "Basic realm=\"vigilon_exporter\", charset=\"UTF-8\"");
  EXPECT_EQ(w.body, "Unauthorized\n");
}

// An empty user list makes Create fail, instead of giving an object that would refuse everyone.
TEST(BasicAuth, NeedsAUser) { EXPECT_FALSE(BasicAuth::Create({}, "realm")); }

}  // namespace
}  // namespace vigilon::server
