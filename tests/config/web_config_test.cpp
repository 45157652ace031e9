#include "config/web_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vigilon::config::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kHash = "$2y$10$9KtEBKYFHgqZHY3Lr8cKxeU1Q5ynA7Ex4n2Zg5nqeAqHHl3yzt4ES";

TEST(WebConfig, EverySectionIsRead) {
  auto config = Parse(std::string(R"(
tls_server_config:
  cert_file: /c.pem
  key_file: /k.pem
  client_ca_file: /ca.pem
  client_auth_type: RequireAndVerifyClientCert
  min_version: TLS13
basic_auth_users:
  alice: )") + kHash + R"(
  bob: ")" + kHash + R"("
http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000
    X-Frame-Options: deny
)");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->Tls);
  EXPECT_EQ(config->Tls->CertFile, "/c.pem");
  EXPECT_EQ(config->Tls->KeyFile, "/k.pem");
  EXPECT_EQ(config->Tls->ClientCaFile, "/ca.pem");
  EXPECT_EQ(config->Tls->ClientAuthType, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(config->Tls->MinVersion, TlsVersion::kTls13);
  EXPECT_EQ(config->BasicAuthUsers, (Pairs{{"alice", kHash}, {"bob", kHash}}));
  EXPECT_EQ(config->Headers, (Pairs{{"Strict-Transport-Security", "max-age=31536000"},
                                    {"X-Frame-Options", "deny"}}));
}

TEST(WebConfig, EachPartAloneAndTheDefaults) {
  auto tls = Parse("tls_server_config:\n  cert_file: c\n  key_file: k\n");
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_EQ(tls->Tls->ClientAuthType, ClientAuth::kNoClientCert);
  EXPECT_EQ(tls->Tls->MinVersion, TlsVersion::kTls12);
  EXPECT_TRUE(tls->BasicAuthUsers.empty());

  auto users = Parse(std::string("basic_auth_users:\n  alice: ") + kHash + "\n");
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_FALSE(users->Tls);

  for (const char* nothing : {"", "# only a comment\n", "tls_server_config:\n"}) {
    auto empty = Parse(nothing);
    ASSERT_TRUE(empty) << nothing;
    EXPECT_FALSE(empty->Tls);
    EXPECT_TRUE(empty->BasicAuthUsers.empty());
  }
}

TEST(WebConfig, ErrorsNameTheProblem) {
  const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"tls_server_config: [a]\n", "line 1: tls_server_config must be a mapping"},
      {"- a\n", "line 1: the file must be a mapping"},
      {"tls: {}\n", "line 1: unknown key \"tls\" in the file"},
      {tls + "  cipher_suites: x\n", "line 4: unknown key \"cipher_suites\" in tls_server_config"},
      {tls + "  cert_file: d\n", "line 4: key \"cert_file\" given twice in tls_server_config"},
      {"tls_server_config:\n  key_file: k\n", "tls_server_config: cert_file is required"},
      {"tls_server_config:\n  cert_file: c\n", "tls_server_config: key_file is required"},
      {tls + "  min_version: TLS11\n", "line 4: min_version \"TLS11\" is not one of TLS12, TLS13"},
      {tls + "  client_auth_type: Verify\n",
       "line 4: client_auth_type \"Verify\" is not one of NoClientCert, RequestClientCert, "
       "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "client_auth_type verifies client certificates and needs client_ca_file"},
      {tls + "  client_ca_file: ca\n",
       "client_ca_file is set, but client_auth_type NoClientCert does not verify"},
      {"tls_server_config:\n  cert_file: c\n  key_file: [k]\n", "line 3: key_file must be a text"},
      {"basic_auth_users:\n  alice: secret\n",
       "line 2: the hash of user \"alice\" is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $1$abc$def\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$03$9KtEBKYFHgqZHY3Lr8cKxeU1Q5ynA7Ex4n2Zg5nqeAqHHl3yzt4ES\n",
       "is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$10$9KtEBKYFHgqZHY3Lr8cKxeU1Q5ynA7Ex4n2Zg5nqeAqHHl3yzt4E\n",
       "is not a bcrypt hash"},
      {"basic_auth_users:\n  \"a:b\": x\n", "line 2: user name \"a:b\" is empty or holds a colon"},
      {"basic_auth_users:\n  alice:\n", "the hash of user \"alice\" must be a text"},
      {"http_server_config:\n  header: {}\n",
       "line 2: unknown key \"header\" in http_server_config"},
      {"http_server_config:\n  headers:\n    \"X Bad\": v\n", "\"X Bad\" is not a header name"},
      {"http_server_config:\n  headers:\n    content-length: 5\n",
       "header \"content-length\" is set by the server itself"},
      {"http_server_config:\n  headers:\n    X-A: \"a\\r\\nX-B: b\"\n",
       "header \"X-A\" holds a control character"},
      {"tls_server_config: {\n", "yaml: line"},
  };
  for (const auto& c : cases) {
    auto config = Parse(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_THAT(config.error().message(), HasSubstr(c.error)) << c.text;
  }
}

TEST(WebConfig, AHashThatIsNotBcryptIsNeverQuoted) {
  auto config = Parse("basic_auth_users:\n  alice: MyPlainPassword\n");
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message(), Not(HasSubstr("MyPlainPassword")));
}

TEST(WebConfig, LoadReadsTheFileAndNamesOneThatCannotBeRead) {
  test_support::TempDir dir;
  auto missing = Load(dir.path() + "/none.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + dir.path() + "/none.yml: no such file or directory");
  auto good = Load(dir.Write("web.yml",
                             "tls_server_config:\n  cert_file: c.pem\n  key_file: "
                             "/k.pem\n  client_ca_file: ../ca.pem\n"
                             "  client_auth_type: VerifyClientCertIfGiven\n"));
  ASSERT_TRUE(good) << good.error().message();
  // Relative to the file's directory; absolute names as they are.
  EXPECT_EQ(good->Tls->CertFile, dir.path() + "/c.pem");
  EXPECT_EQ(good->Tls->KeyFile, "/k.pem");
  EXPECT_EQ(good->Tls->ClientCaFile, dir.path() + "/../ca.pem");
}

}  // namespace
}  // namespace vigilon::config::web
