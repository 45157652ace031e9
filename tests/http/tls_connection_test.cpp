// Connections over TLS: requests on a kept-alive TLS connection, handshakes that never
// come or never end, and plain HTTP sent to the TLS port.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/running_server.h"
#include "http/server.h"
#include "http/test_client.h"
#include "support/temp_dir.h"

namespace vigilon::http {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace bhttp = boost::beast::http;
using testing::RunningServer;
using testing::TestClient;

// Gives each test fresh certificates, a server context that uses them, and a count of how often
// the server asked for that context. Tests use the count to tell when the server has taken up a
// connection, since the client side cannot see that.
class TlsConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script must succeed before the files are loaded; the assertion ends SetUp and skips the
    // test if it does not.
    ASSERT_EQ(std::system(("sh " VIGILON_MAKE_CERTS " " + dir_.path()).c_str()), 0);
    context_ = std::make_shared<ssl::context>(ssl::context::tls_server);
    context_->use_certificate_chain_file(dir_.path() + "/server.pem");
    context_->use_private_key_file(dir_.path() + "/server.key", ssl::context::pem);
  }

  // The source refers to the fixture, so it must not be called after the fixture is gone. The
  // tests keep to this by making the server a local of the test body, which is destroyed first.
  TlsContextSource Contexts() {
    return [this] {
      ++contexts_given_;
      return context_;
    };
  }

  static Handler Hello() {
    return [](ResponseWriter& w, const IncomingRequest& r) { w.Write("hello " + r.path); };
  }

  test_support::TempDir dir_;
  std::shared_ptr<ssl::context> context_;
  // Atomic because the test polls it while the server may be adding to it.
  std::atomic<int> contexts_given_ = 0;
};

TEST_F(TlsConnectionTest, RequestsShareOneKeptAliveConnection) {
  RunningServer server(Hello(), {}, "127.0.0.1:0", {}, Contexts());
  ASSERT_NE(server.port(), 0);

  asio::io_context io;
  ssl::context client_context(ssl::context::tls_client);
  // The client trusts only the test's own CA, so the handshake throws if the server presents a
  // certificate from elsewhere.
  client_context.load_verify_file(dir_.path() + "/ca.pem");
  client_context.set_verify_mode(ssl::verify_peer);
  ssl::stream<asio::ip::tcp::socket> stream(io, client_context);
  stream.next_layer().connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
  stream.handshake(ssl::stream_base::client);
  // One buffer has to serve both reads. Beast may read past the end of a message and leave the
  // rest in the buffer, and a new buffer for the second reply would lose those bytes.
  boost::beast::flat_buffer buffer;
  for (const char* path : {"/a", "/b"}) {
    // Beast writes the version as a number, and 11 stands for HTTP/1.1, which keeps the connection
    // open by default.
    bhttp::request<bhttp::empty_body> request(bhttp::verb::get, path, 11);
    request.set(bhttp::field::host, "localhost");
    bhttp::write(stream, request);
    bhttp::response<bhttp::string_body> reply;
    bhttp::read(stream, buffer, reply);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), std::string("hello ") + path);
  }
  // One context for two requests shows that both went over a single connection with a single
  // handshake.
  EXPECT_EQ(contexts_given_, 1);
}

// The client connects and says nothing. The header timeout must also cover the time before the
// handshake, or such a connection would stay open.
TEST_F(TlsConnectionTest, AHandshakeThatNeverComesIsCutAtTheHeaderTimeout) {
  Limits limits;
  limits.header_timeout = std::chrono::seconds(1);
  RunningServer server(Hello(), limits, "127.0.0.1:0", {}, Contexts());
  ASSERT_NE(server.port(), 0);
  TestClient silent(server.port());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.WaitClosed());
}

TEST_F(TlsConnectionTest, AHandshakeInProgressDoesNotHoldUpShutdown) {
  RunningServer server(Hello(), {}, "127.0.0.1:0", {}, Contexts());
  ASSERT_NE(server.port(), 0);
  TestClient silent(server.port());
  ASSERT_TRUE(silent.Send(std::string("\x16\x03\x01", 3)));  // a handshake record begun
  // Waiting for the context makes sure that the server has the connection in hand before the
  // shutdown starts.
  ASSERT_TRUE(testing::Eventually([&] { return contexts_given_ == 1; }));
  // A connection that is still in its handshake is not counted as in progress, so the shutdown has
  // nothing to wait for and ends without an error before its deadline of one second.
  EXPECT_EQ(server.server().ConnectionsInProgress(), 0u);
  EXPECT_EQ(server.server().Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1)),
            std::nullopt);
  EXPECT_TRUE(silent.WaitClosed());
}

// A connection that has sent nothing holds no handshake; handshakes past the limit take
// the place of the oldest, so that stalled ones cannot keep a real client out.
TEST_F(TlsConnectionTest, HandshakesBeyondTheLimitTakeThePlaceOfTheOldest) {
  Limits limits;
  limits.max_tls_handshakes = 1;
  RunningServer server(Hello(), limits, "127.0.0.1:0", {}, Contexts());
  ASSERT_NE(server.port(), 0);
  // Both idle clients come from another loopback address, so to the server they are a different
  // host from the real client, which connects from 127.0.0.1.
  TestClient silent(server.port(), false, "127.0.0.2");
  TestClient stalled(server.port(), false, "127.0.0.2");
  ASSERT_TRUE(testing::Eventually([&] { return contexts_given_ == 2; }));
  // Two contexts have been given out, yet no handshake is counted: it starts to count with the
  // first bytes from the client.
  EXPECT_EQ(server.server().HandshakesInProgress(), 0u);
  ASSERT_TRUE(stalled.Send(std::string("\x16\x03\x01", 3)));  // a handshake record begun
  // The stalled handshake must hold the only slot before the real client arrives, or it would not
  // be the older one.
  ASSERT_TRUE(testing::Eventually([&] { return server.server().HandshakesInProgress() == 1; }));

  asio::io_context io;
  ssl::context client_context(ssl::context::tls_client);
  client_context.load_verify_file(dir_.path() + "/ca.pem");
  ssl::stream<asio::ip::tcp::socket> stream(io, client_context);
  stream.next_layer().connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
  // This can finish only by pushing out the stalled handshake, whose connection is then found
  // closed.
  stream.handshake(ssl::stream_base::client);
  EXPECT_TRUE(stalled.WaitClosed());
  bhttp::request<bhttp::empty_body> request(bhttp::verb::get, "/a", 11);
  bhttp::write(stream, request);
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> reply;
  bhttp::read(stream, buffer, reply);
  EXPECT_EQ(reply.body(), "hello /a");
  // A finished handshake gives its slot back, although the connection itself is still open.
  EXPECT_EQ(server.server().HandshakesInProgress(), 0u);
}

TEST_F(TlsConnectionTest, PlainHttpGetsAShortRefusal) {
  RunningServer server(Hello(), {}, "127.0.0.1:0", {}, Contexts());
  ASSERT_NE(server.port(), 0);
  TestClient plain(server.port());
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: test\r\n\r\n"));
  // The reply is read without TLS: the server has to notice that the first bytes are no handshake
  // and answer in plain text.
  std::optional<testing::Reply> reply = plain.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "Client sent an HTTP request to an HTTPS server.\n");
  EXPECT_TRUE(plain.WaitClosed());
}

}  // namespace
}  // namespace vigilon::http
