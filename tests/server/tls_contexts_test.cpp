/*
 * Checks that the served TLS context follows the certificate and key files on disk. The fixture
 * makes certificates in a temporary directory and installs a first pair; tests then replace files
 * and ask Current for the context, telling contexts apart by pointer and by the common name in
 * their certificate. The interval given to Create decides whether a replacement is noticed: zero
 * looks at the files on each call, an hour outlasts the test. The chain test builds its context
 * directly, without reloading.
 */
#include "server/tls_contexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vigilon::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The certificate still belongs to the context and must not be freed here. A context without one
// gives "", and so does a subject without a common name, since the buffer starts zeroed.
std::string CommonName(const std::shared_ptr<boost::asio::ssl::context>& context) {
  X509* cert = SSL_CTX_get0_certificate(context->native_handle());
  if (cert == nullptr) return "";
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

class TlsContextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(("sh " VIGILON_MAKE_CERTS " " + dir_.path() + "/certs").c_str()), 0);
    Install("server.pem", "tls.crt");
    Install("server.key", "tls.key");
    tls_.CertFile = dir_.path() + "/tls.crt";
    tls_.KeyFile = dir_.path() + "/tls.key";
  }

  // Puts a made file in place under `name` the way rotation does: a rename over the old.
  void Install(const std::string& made, const std::string& name) {
    const fs::path target = fs::path(dir_.path()) / name;
    // The copy goes to a second name in the same directory, so the rename replaces the target in
    // one step and a reader finds either the old file or the whole new one.
    fs::copy_file(fs::path(dir_.path()) / "certs" / made, target.string() + ".new",
                  fs::copy_options::overwrite_existing);
    fs::rename(target.string() + ".new", target);
  }

  test_support::TempDir dir_;
  config::web::TlsServerConfig tls_;
};

TEST_F(TlsContextsTest, ChangedFilesGiveANewContextAndBrokenOnesKeepTheOld) {
  auto contexts = TlsContexts::Create(tls_, std::chrono::seconds(0));
  ASSERT_TRUE(contexts) << contexts.error().message();
  auto first = (*contexts)->Current();
  EXPECT_EQ(CommonName(first), "server");
  EXPECT_EQ((*contexts)->Current(), first);  // nothing changed: the same context

  // Halfway through a rotation the key no longer fits: the old context stays.
  test_support::LogCapture log;
  // The key goes first, leaving the certificate of "server" beside the key of "server2" until the
  // next Install.
  Install("server2.key", "tls.key");
  EXPECT_EQ((*contexts)->Current(), first);
  ASSERT_FALSE(log.entries().empty());
  EXPECT_THAT(log.entries().back().message,
              HasSubstr("Failed to reload the TLS certificate, keeping the previous one: "
                        "key_file \"" +
                        tls_.KeyFile + "\" does not match"));

  Install("server2.pem", "tls.crt");
  auto second = (*contexts)->Current();
  EXPECT_EQ(CommonName(second), "server2");
  EXPECT_THAT(log.entries().back().message, HasSubstr("Reloaded the TLS certificate from"));
  // A connection still holding the first context keeps it.
  EXPECT_EQ(CommonName(first), "server");
}

TEST_F(TlsContextsTest, FilesAreLookedAtOncePerInterval) {
  auto contexts = TlsContexts::Create(tls_, std::chrono::hours(1));
  ASSERT_TRUE(contexts);
  auto first = (*contexts)->Current();
  Install("server2.key", "tls.key");
  Install("server2.pem", "tls.crt");
  // The files now hold a matching new pair, so only the unexpired interval keeps the first context
  // in place.
  EXPECT_EQ((*contexts)->Current(), first);
}

TEST_F(TlsContextsTest, ACertificateChainIsServedWhole) {
  // The server certificate followed by its authority.
  const std::string chain = dir_.path() + "/chain.pem";
  std::system(
      ("cat " + dir_.path() + "/certs/server.pem " + dir_.path() + "/certs/ca.pem > " + chain)
          .c_str());
  // The key stays tls.key, which belongs to server.pem, the first certificate in the chain file.
  tls_.CertFile = chain;
  auto context = BuildTlsContext(tls_);
  ASSERT_TRUE(context) << context.error().message();
  // OpenSSL lists the extra certificates without the server's own, so two in the file give a count
  // of 1. The stack is owned by the context.
  STACK_OF(X509)* extra = nullptr;
  SSL_CTX_get0_chain_certs((*context)->native_handle(), &extra);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(sk_X509_num(extra), 1);
}

}  // namespace
}  // namespace vigilon::server
