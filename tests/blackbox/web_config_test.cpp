// The web configuration file against the real binary: its errors end set-up, and TLS,
// client certificates and basic auth as curl sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// bcrypt of "s3cret" at the lowest cost, so that the tests do not wait on it.
constexpr const char* kAliceHash = "$2b$04$2FcB4PlLutltCB4gDITxz.ny.P9RYCTlJR4ZBb2a1cJkAH/nrD01S";

struct CurlResult {
  int exit_code = -1;
  std::string out;  // standard output, then standard error
};

// Runs curl with the arguments (already quoted for the shell), bounded to 5 seconds.
CurlResult Curl(const std::string& args) {
  const std::string command = "curl -sS --max-time 5 " + args + " 2>&1";
  CurlResult result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    result.out.append(buffer.data(), n);
  }
  const int status = pclose(pipe.release());
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Certificates made once for the whole suite by tests/support/make_certs.sh.
class WebConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vigilon-certs.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    certs_ = pattern;
    ASSERT_EQ(std::system(("sh " VIGILON_MAKE_CERTS " " + certs_).c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(certs_); }

  static std::string Cert(const std::string& name) { return certs_ + "/" + name; }

  // Starts the exporter with this web configuration and waits until it serves.
  void Serve(const std::string& web_yaml) {
    exporter_.WriteFile(exporter_.dir() + "/web.yml", web_yaml);
    exporter_.WriteStandardConfig("web_config_file: " + exporter_.dir() + "/web.yml\n");
    exporter_.Start();
    ASSERT_TRUE(exporter_.WaitForStdout("Listening")) << exporter_.Stderr();
    ASSERT_TRUE(Eventually(
        [&] { return Curl("-k -o /dev/null " + Url("/favicon.ico")).exit_code == 0; }, 10s));
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(exporter_.port()) + path;
  }

  // The status code of a request (000 when there is none), with curl's error after it.
  std::string Status(const std::string& args, const std::string& path = "/healthz") const {
    CurlResult r = Curl("--cacert " + Cert("ca.pem") + " -o /dev/null -w '%{http_code}' " + args +
                        " " + Url(path));
    return r.out;
  }

  std::string TlsWithAlice(const std::string& tls_extra = "") const {
    return "tls_server_config:\n  cert_file: " + Cert("server.pem") +
           "\n  key_file: " + Cert("server.key") + "\n" + tls_extra +
           "basic_auth_users:\n  alice: " + kAliceHash + "\n";
  }

  static std::string certs_;
  Exporter exporter_;
};

std::string WebConfig::certs_;

TEST_F(WebConfig, ErrorsEndSetUpWithTheFileAndTheProblem) {
  const std::string tls = "tls_server_config:\n  cert_file: " + Cert("server.pem") +
                          "\n  key_file: " + Cert("server.key") + "\n";
  const struct {
    std::string yaml;  // empty: no file at all
    std::string problem;
  } cases[] = {
      {"", "open WEB: no such file or directory"},
      {"tls_config: {}\n", "line 1: unknown key \"tls_config\" in the file"},
      {tls + "  min_version: TLS11\n", "min_version \"TLS11\" is not one of TLS12, TLS13"},
      {tls + "  client_auth_type: Always\n", "client_auth_type \"Always\" is not one of"},
      {"basic_auth_users:\n  alice: s3cret\n", "the hash of user \"alice\" is not a bcrypt hash"},
      {"tls_server_config:\n  cert_file: /nonexistent/c.pem\n  key_file: " + Cert("server.key") +
           "\n",
       "cert_file: open /nonexistent/c.pem: no such file or directory"},
      {"tls_server_config:\n  cert_file: " + Cert("server.pem") +
           "\n  key_file: /nonexistent/k.pem\n",
       "key_file: open /nonexistent/k.pem: no such file or directory"},
      {"tls_server_config:\n  cert_file: " + certs_ + "\n  key_file: " + Cert("server.key") + "\n",
       "cert_file: read " + certs_ + ": is a directory"},
      {"tls_server_config:\n  cert_file: " + Cert("server.key") +
           "\n  key_file: " + Cert("server.key") + "\n",
       "cert_file \"" + Cert("server.key") + "\": no PEM certificate in the file"},
      {"tls_server_config:\n  cert_file: " + Cert("server.pem") +
           "\n  key_file: " + Cert("server.pem") + "\n",
       "key_file \"" + Cert("server.pem") + "\": no unencrypted PEM private key in the file"},
      {"tls_server_config:\n  cert_file: " + Cert("server.pem") +
           "\n  key_file: " + Cert("other.key") + "\n",
       "key_file \"" + Cert("other.key") + "\" does not match the certificate of cert_file \"" +
           Cert("server.pem") + "\""},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + Cert("ca.key") +
           "\n",
       "client_ca_file \"" + Cert("ca.key") + "\": no PEM certificate in the file"},
  };
  for (const auto& c : cases) {
    Exporter exporter;
    const std::string web = exporter.dir() + "/web.yml";
    if (!c.yaml.empty()) exporter.WriteFile(web, c.yaml);
    exporter.WriteStandardConfig("web_config_file: " + web + "\n");
    exporter.Start();
    ASSERT_EQ(exporter.Wait(), 1) << c.yaml;
    std::string problem = c.problem;
    if (auto at = problem.find("WEB"); at != std::string::npos) problem.replace(at, 3, web);
    const std::string error = "web_config_file \"" + web + "\": ";
    EXPECT_THAT(LastLine(exporter.Stderr()), HasSubstr(error)) << c.yaml;
    EXPECT_THAT(LastLine(exporter.Stderr()), HasSubstr(problem)) << c.yaml;
    const std::string log = exporter.DiagnosticLog();
    EXPECT_THAT(log, HasSubstr("SetUp error: " + error)) << c.yaml;
    // Never the contents of a key, never a fall-back to plain HTTP.
    EXPECT_THAT(log + exporter.Stderr(), Not(HasSubstr("PRIVATE KEY"))) << c.yaml;
    EXPECT_THAT(exporter.Stdout(), Not(HasSubstr("Listening"))) << c.yaml;
  }
}

TEST_F(WebConfig, BasicAuthOverTlsGuardsEveryRoute) {
  Serve(TlsWithAlice() + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  const std::string alice = "YWxpY2U6czNjcmV0";  // "alice:s3cret"
  const struct {
    std::string args;
    std::string status;
  } cases[] = {
      {"-u alice:s3cret", "200"},
      {"-H 'Authorization: basic " + alice + "'", "200"},  // the scheme in any case
      {"-H 'Authorization: Basic   " + alice + "'", "200"},
      {"", "401"},
      {"-u bob:s3cret", "401"},
      {"-u alice:wrong", "401"},
      {"-u alice:", "401"},
      {"-u Alice:s3cret", "401"},
      {"-H 'Authorization: Basic'", "401"},
      {"-H 'Authorization: Basic '", "401"},
      {"-H 'Authorization: Basic !!!!'", "401"},
      {"-H 'Authorization: Basic YWxpY2U'", "401"},          // no padding
      {"-H 'Authorization: Basic YWxpY2U='", "401"},         // "alice": no colon
      {"-H 'Authorization: Basic " + alice + "=='", "401"},  // padding too long
      {"-H 'Authorization: Basic=" + alice + "'", "401"},
      {"-H 'Authorization: Bearer " + alice + "'", "401"},
      {"-H 'Authorization: Basic " + alice + "' -H 'Authorization: Basic " + alice + "'", "401"},
      {"-H 'Authorization: Basic ////////////////////////////////'", "401"},
  };
  // Each request from a loopback address of its own: a wrong password delays the next
  // check from the same address (429), and every one of these is to be checked.
  int source = 0;
  for (const auto& c : cases) {
    for (const char* path : {"/healthz", "/metrics", "/", "/favicon.ico"}) {
      const std::string from = " --interface 127.0.1." + std::to_string(++source);
      EXPECT_EQ(Status(c.args + from, path), c.status) << c.args << " " << path;
    }
  }
  const CurlResult refused = Curl("-i --cacert " + Cert("ca.pem") + " " + Url("/healthz"));
  EXPECT_THAT(refused.out, HasSubstr("WWW-Authenticate: Basic realm=\"vigilon_exporter\""));
  EXPECT_THAT(refused.out, HasSubstr("X-Frame-Options: deny"));
  const CurlResult served =
      Curl("-i -u alice:s3cret --cacert " + Cert("ca.pem") + " " + Url("/healthz"));
  EXPECT_THAT(served.out, HasSubstr("X-Frame-Options: deny"));
  EXPECT_THAT(served.out, HasSubstr("\"status\":\"ok\""));
  // Neither passwords nor the header that carries them reach the log.
  EXPECT_THAT(exporter_.DiagnosticLog(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(exporter_.DiagnosticLog(), Not(HasSubstr(alice)));
}

TEST_F(WebConfig, BasicAuthAloneGuardsPlainHttpAndWarns) {
  exporter_.WriteFile(exporter_.dir() + "/web.yml",
                      std::string("basic_auth_users:\n  alice: ") + kAliceHash + "\n");
  exporter_.WriteStandardConfig("web_config_file: " + exporter_.dir() + "/web.yml\n");
  exporter_.Start();
  ASSERT_TRUE(Eventually([&] { return exporter_.Get("/favicon.ico").status == 401; }, 10s));
  EXPECT_THAT(exporter_.Stdout(), HasSubstr("[http://"));
  EXPECT_EQ(exporter_.Get("/healthz").status, 401);
  EXPECT_EQ(exporter_.Get("/healthz", {{"Authorization", "Basic YWxpY2U6czNjcmV0"}}).status, 200);
  EXPECT_TRUE(exporter_.WaitForLog("passwords cross the network in the clear"));
}

TEST_F(WebConfig, OldProtocolsAndPlainHttpAreRefused) {
  Serve(TlsWithAlice());
  EXPECT_EQ(Status("-u alice:s3cret --tls-max 1.2"), "200");
  EXPECT_THAT(Status("-u alice:s3cret --tls-max 1.1"), HasSubstr("000"));
  // Plain HTTP on the TLS port: a short answer at once, not a hang.
  const CurlResult plain = Curl("-i http://127.0.0.1:" + std::to_string(exporter_.port()) + "/");
  EXPECT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_THAT(plain.out, HasSubstr("400 Bad Request"));
  EXPECT_THAT(plain.out, HasSubstr("Client sent an HTTP request to an HTTPS server."));
  exporter_.Signal(SIGTERM);
  EXPECT_EQ(exporter_.Wait(), 0);
}

TEST_F(WebConfig, MinVersionTls13RefusesTls12) {
  Serve(TlsWithAlice("  min_version: TLS13\n"));
  EXPECT_EQ(Status("-u alice:s3cret --tlsv1.3"), "200");
  EXPECT_THAT(Status("-u alice:s3cret --tls-max 1.2"), HasSubstr("000"));
}

TEST_F(WebConfig, ClientCertificatesAsEachClientAuthTypeWants) {
  const std::string none = "";
  const std::string trusted = "--cert " + Cert("client.pem") + " --key " + Cert("client.key");
  const std::string stranger = "--cert " + Cert("stranger.pem") + " --key " + Cert("stranger.key");
  const struct {
    std::string type;
    bool with_ca;
    bool none_ok, trusted_ok, stranger_ok;
  } cases[] = {
      {"NoClientCert", false, true, true, true},
      {"RequestClientCert", false, true, true, true},
      {"RequireAnyClientCert", false, false, true, true},
      {"VerifyClientCertIfGiven", true, true, true, false},
      {"RequireAndVerifyClientCert", true, false, true, false},
  };
  for (const auto& c : cases) {
    Exporter exporter;
    exporter.WriteFile(exporter.dir() + "/web.yml",
                       "tls_server_config:\n  cert_file: " + Cert("server.pem") + "\n  key_file: " +
                           Cert("server.key") + "\n  client_auth_type: " + c.type + "\n" +
                           (c.with_ca ? "  client_ca_file: " + Cert("ca.pem") + "\n" : ""));
    exporter.WriteStandardConfig("web_config_file: " + exporter.dir() + "/web.yml\n");
    exporter.Start();
    ASSERT_TRUE(exporter.WaitForStdout("Listening")) << exporter.Stderr();
    const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port()) + "/healthz";
    auto status = [&](const std::string& cert) {
      return Curl("--cacert " + Cert("ca.pem") + " -o /dev/null -w '%{http_code}' " + cert + " " +
                  url)
          .out;
    };
    ASSERT_TRUE(Eventually([&] { return status(trusted) == "200"; }, 10s)) << c.type;
    EXPECT_EQ(status(none) == "200", c.none_ok) << c.type << ": " << status(none);
    EXPECT_EQ(status(stranger) == "200", c.stranger_ok) << c.type << ": " << status(stranger);
  }
}

TEST_F(WebConfig, ANewCertificateIsPickedUpWithoutRestart) {
  const std::string cert = exporter_.dir() + "/tls.crt";
  const std::string key = exporter_.dir() + "/tls.key";
  fs::copy_file(Cert("server.pem"), cert);
  fs::copy_file(Cert("server.key"), key);
  Serve("tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key + "\n");
  auto subject = [&] {
    return Curl("-v --cacert " + Cert("ca.pem") + " -o /dev/null " + Url("/healthz")).out;
  };
  EXPECT_THAT(subject(), HasSubstr("subject: CN=server\n"));

  // Replaced the way certbot and cert-manager do: new files renamed over the old ones.
  fs::copy_file(Cert("server2.key"), key + ".new");
  fs::rename(key + ".new", key);
  fs::copy_file(Cert("server2.pem"), cert + ".new");
  fs::rename(cert + ".new", cert);
  EXPECT_TRUE(
      Eventually([&] { return subject().find("subject: CN=server2\n") != std::string::npos; }, 10s))
      << subject();
  EXPECT_TRUE(exporter_.WaitForLog("Reloaded the TLS certificate from " + cert));
}

}  // namespace
}  // namespace vigilon::blackbox
