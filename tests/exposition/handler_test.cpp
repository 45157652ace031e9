/*
 * Runs ServeMetrics against an in-memory writer and checks the status, headers and body it leaves
 * there. Most tests register fixed families, call Scrape with request headers and compare the
 * reply with kLoginText or with messages parsed back from the body. Compressed bodies go through
 * Gunzip first, and protobuf bodies through ParseDelimited or through SplitOn and
 * ParseTextMessages, ending in the same ExpectLoginFamilies. The tests that need a failing writer
 * build their own request and call ServeMetrics directly.
 */
#include "exposition/handler.h"
#include "exposition/encode.h"

#include <gmock/gmock.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "exposition/encode.h"
#include "exposition/static_collector.h"
#include "proto/metrics.pb.h"
#include "support/fake_response_writer.h"

namespace vigilon::exposition {
namespace {

namespace pb = io::prometheus::client;
using test_support::FakeResponseWriter;
using ::testing::ElementsAre;
using testing::Families;

// The reply type whenever the request asks for no other escaping scheme; the scheme is named even
// when there is no Accept header.
constexpr char kTextContentTypeUnderscores[] =
    "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
// Sent as an Accept value, in the compact spelling without spaces; the Content-Type of the reply
// has a space after each semicolon.
constexpr char kDelimitedRequest[] =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// Two families, the login one collected out of order.
std::vector<MetricFamily> LoginFamilies() {
  // bob comes before alice and username before ip_address, so expected output can only match if
  // both samples and labels were sorted on the way.
  return {
      {"vigilon_ssh_login_success_total",
       "Total number of successful SSH login attempts",
       MetricType::Counter,
       {{{{"username", "bob"}, {"ip_address", "10.0.0.7"}}, 1},
        {{{"username", "alice"}, {"ip_address", "10.0.0.5"}}, 3}}},
      {"vigilon_su_fail_total",
       "Total number of failed su attempts",
       MetricType::Counter,
       {{{{"username", "root"}}, 2}}},
  };
}

constexpr char kLoginText[] =
    "# HELP vigilon_ssh_login_success_total Total number of successful SSH login attempts\n"
    "# TYPE vigilon_ssh_login_success_total counter\n"
    "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} 3\n"
    "vigilon_ssh_login_success_total{ip_address=\"10.0.0.7\",username=\"bob\"} 1\n"
    "# HELP vigilon_su_fail_total Total number of failed su attempts\n"
    "# TYPE vigilon_su_fail_total counter\n"
    "vigilon_su_fail_total{username=\"root\"} 2\n";

// GoogleTest builds a new fixture for each test, so every test starts with an empty registry_. The
// leading :: is needed because plain testing means vigilon::exposition::testing in this namespace.
class ServeMetricsTest : public ::testing::Test {
 protected:
  // Serves one GET of /metrics with the given header fields and returns the writer by value, so a
  // test can scrape several times and compare separate replies. Collectors have to be registered
  // before the call to show up in it.
  FakeResponseWriter Scrape(std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::IncomingRequest request;
    request.method = "GET";
    request.target = request.path = "/metrics";
    for (const auto& [name, value] : headers) request.headers.Add(name, value);
    FakeResponseWriter w;
    ServeMetrics(registry_, request, w);
    return w;
  }

  Registry registry_;
};

// Inflates a whole gzip stream, recording a test failure if the data is not one complete stream.
// An empty string fails too, since it lacks even the gzip header.
std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib accept the gzip wrapper only, so a
  // bare zlib stream would be rejected.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // zlib declares next_in without const but only reads from it, which is why the cast does no harm
  // to data.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc;
  // inflate returns Z_OK while there is progress to make. Cut-off input ends the loop with
  // Z_BUF_ERROR instead of spinning, and the check after the loop then reports it.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the space left over, so the difference is what this round produced; the last
    // round usually fills only part of the buffer.
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&stream);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

TEST_F(ServeMetricsTest, NothingGatheredGivesAnEmptyTextReply) {
  auto w = Scrape();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "");
  // Comparing the full list of fields also proves that no second header, such as Content-Encoding,
  // was set.
  EXPECT_THAT(w.headers.fields(), ElementsAre(std::pair<std::string, std::string>(
                                      "Content-Type", kTextContentTypeUnderscores)));
}

TEST_F(ServeMetricsTest, WritesSortedFamiliesInTheTextFormat) {
  registry_.Register(Families(LoginFamilies()));
  auto w = Scrape();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, kLoginText);
  EXPECT_EQ(w.headers.Get("Content-Type"), kTextContentTypeUnderscores);
  EXPECT_FALSE(w.headers.Has("Content-Encoding"));
}

TEST_F(ServeMetricsTest, OpenMetricsRequestGetsTheTextFormat) {
  registry_.Register(Families(LoginFamilies()));
  // OpenMetrics is not among the formats served, so the request falls back to the plain text
  // format instead of being refused.
  auto w = Scrape({{"Accept", "application/openmetrics-text;version=1.0.0"}});
  EXPECT_EQ(w.body, kLoginText);
  EXPECT_EQ(w.headers.Get("Content-Type"), kTextContentTypeUnderscores);
}

TEST_F(ServeMetricsTest, EscapingParameterChangesOnlyTheContentType) {
  registry_.Register(Families(LoginFamilies()));
  // The names and values here need no escaping, and the body must stay byte for byte the same;
  // only the scheme echoed in the header differs.
  auto w = Scrape({{"Accept", "text/plain;escaping=allow-utf-8"}});
  EXPECT_EQ(w.body, kLoginText);
  EXPECT_EQ(w.headers.Get("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8");
}

TEST_F(ServeMetricsTest, CompressesWhenGzipIsPreferred) {
  registry_.Register(Families(LoginFamilies()));
  auto w = Scrape({{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(w.headers.Get("Content-Type"), kTextContentTypeUnderscores);
  EXPECT_EQ(Gunzip(w.body), kLoginText);
  // Exactly Content-Encoding and Content-Type: the compressed reply carries no further field.
  EXPECT_EQ(w.headers.fields().size(), 2u);
}

TEST_F(ServeMetricsTest, EmptyGatheringCompressedIsAnEmptyGzipStream) {
  auto w = Scrape({{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.headers.Get("Content-Encoding"), "gzip");
  // The body itself is not empty. Gunzip demands Z_STREAM_END, so a header and trailer must be
  // there even around zero bytes of text.
  EXPECT_EQ(Gunzip(w.body), "");
}

TEST_F(ServeMetricsTest, SendsUncompressedWhenGzipDoesNotWin) {
  registry_.Register(Families(LoginFamilies()));
  // Gzip needs a higher quality than identity: the first value ties at 1, the second rules gzip
  // out, and the last two never name it.
  for (const char* accept_encoding : {"gzip, identity", "gzip;q=0", "*", "deflate"}) {
    auto w = Scrape({{"Accept-Encoding", accept_encoding}});
    EXPECT_EQ(w.body, kLoginText) << accept_encoding;
    EXPECT_FALSE(w.headers.Has("Content-Encoding")) << accept_encoding;
  }
}

TEST_F(ServeMetricsTest, GatheringErrorGives500WithEveryProblem) {
  registry_.Register(Families(LoginFamilies()));
  // The root sample repeats one from LoginFamilies with another value, 7 instead of 2, and the
  // second sample has a byte that is not UTF-8. That makes two separate problems for one reply.
  registry_.Register(Families({{"vigilon_su_fail_total",
                                "Total number of failed su attempts",
                                MetricType::Counter,
                                {{{{"username", "root"}}, 7}, {{{"username", "\xff"}}, 1}}}}));
  auto w = Scrape({{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
  // The request accepts gzip, yet the error text must go out plain and without a Content-Encoding
  // that would mislabel it.
  EXPECT_FALSE(w.headers.Has("Content-Encoding"));
  // One bad sample is enough to withhold all metrics: none of the good login samples appear. The
  // invalid byte is shown as the four characters \xff, which keeps the error text itself valid
  // UTF-8.
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "2 error(s) occurred:\n"
            "* collected metric \"vigilon_su_fail_total\" { label:<name:\"username\" "
            "value:\"root\" > counter:<value:7 > } was collected before with the same name and "
            "label values\n"
            "* collected metric \"vigilon_su_fail_total\" { label:<name:\"username\" "
            "value:\"\\xff\" > counter:<value:1 > } has a label named \"username\" whose label "
            "value \"\\xff\" is not valid UTF-8\n");
}

TEST_F(ServeMetricsTest, FailedWriteEndsTheReply) {
  registry_.Register(Families(LoginFamilies()));
  http::IncomingRequest request;
  FakeResponseWriter w;
  w.fail_writes = true;
  ServeMetrics(registry_, request, w);
  // The fake records 200 before it reports the failure, so the status is already sent and cannot
  // turn into a 500. A count of one shows that nothing was retried or written afterwards.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.writes, 1);
}

// A reply far bigger than one piece of output: plain, it reaches the writer in several
// writes that add up to the whole text, and the first failed write ends it; compressed,
// it is one write that inflates to the same text.
TEST_F(ServeMetricsTest, LargeRepliesArriveWhole) {
  std::vector<Sample> samples;
  for (int i = 0; i < 20000; ++i) {
    // Starting at 100000 keeps each number at six digits, so the order by text equals the order by
    // number and each sample line has the same length.
    samples.push_back({{{"username", "user" + std::to_string(100000 + i)}}, 1});
  }
  const std::vector<MetricFamily> families = {{"a_total", "h", MetricType::Counter, samples}};
  registry_.Register(Families(families));
  // The expected text comes from the same encoder, so this test is about how the reply is
  // delivered, not about the format.
  const std::string text = Encode(registry_.Gather().families, Format::Text);
  // A sample line such as a_total{username="user100000"} 1 takes 33 bytes with its line feed, so
  // 20000 of them make 660,000 bytes. The assertion keeps the test from quietly shrinking to a
  // reply that fits one write.
  ASSERT_GT(text.size(), 600'000u);

  auto plain = Scrape();
  EXPECT_EQ(plain.body, text);
  EXPECT_GT(plain.writes, 1);

  auto compressed = Scrape({{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(compressed.writes, 1);
  EXPECT_EQ(Gunzip(compressed.body), text);

  http::IncomingRequest request;
  FakeResponseWriter failing;
  failing.fail_writes = true;
  ServeMetrics(registry_, request, failing);
  // The plain reply takes several writes when they succeed, so a count of one proves that the
  // first failure stopped the rest.
  EXPECT_EQ(failing.writes, 1);
}

// Reads length-delimited MetricFamily messages until the data ends.
std::vector<pb::MetricFamily> ParseDelimited(const std::string& data) {
  google::protobuf::io::ArrayInputStream stream(data.data(), static_cast<int>(data.size()));
  google::protobuf::io::CodedInputStream input(&stream);
  std::vector<pb::MetricFamily> families;
  std::uint32_t size;
  // Each message is preceded by its length as a varint. Reading the length fails at the end of the
  // data, which is the normal way out of the loop.
  while (input.ReadVarint32(&size)) {
    // Protobuf messages do not mark their own end. Without the limit, the parser would run on into
    // the length and fields of the next family and merge them into this one.
    auto limit = input.PushLimit(static_cast<int>(size));
    pb::MetricFamily family;
    EXPECT_TRUE(family.ParseFromCodedStream(&input));
    EXPECT_TRUE(input.ConsumedEntireMessage());
    // Restores the outer limit, or the next length could not be read.
    input.PopLimit(limit);
    families.push_back(std::move(family));
  }
  // A length that cannot be read ends the loop as well, so this check makes sure that the loop
  // stopped at the end of the data and not before it.
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(data.size()));
  return families;
}

// Checks the content of LoginFamilies after sorting, whichever protobuf encoding it came through.
// The ASSERT lines guard the indexing below them; they return from this function only, so the
// calling test goes on.
void ExpectLoginFamilies(const std::vector<pb::MetricFamily>& families) {
  ASSERT_EQ(families.size(), 2u);
  const auto& login = families[0];
  EXPECT_EQ(login.name(), "vigilon_ssh_login_success_total");
  EXPECT_EQ(login.help(), "Total number of successful SSH login attempts");
  EXPECT_EQ(login.type(), pb::COUNTER);
  ASSERT_EQ(login.metric_size(), 2);
  const auto& alice = login.metric(0);
  ASSERT_EQ(alice.label_size(), 2);
  EXPECT_EQ(alice.label(0).name(), "ip_address");
  EXPECT_EQ(alice.label(0).value(), "10.0.0.5");
  EXPECT_EQ(alice.label(1).name(), "username");
  EXPECT_EQ(alice.label(1).value(), "alice");
  // The value is read through the counter field, so its presence is checked first; an unset field
  // would read as 0.
  EXPECT_TRUE(alice.has_counter());
  EXPECT_EQ(alice.counter().value(), 3);
  EXPECT_EQ(login.metric(1).label(1).value(), "bob");
  EXPECT_EQ(families[1].name(), "vigilon_su_fail_total");
  EXPECT_EQ(families[1].metric(0).counter().value(), 2);
}

TEST_F(ServeMetricsTest, DelimitedProtobufDecodesBack) {
  registry_.Register(Families(LoginFamilies()));
  auto w = Scrape({{"Accept", kDelimitedRequest}});
  EXPECT_EQ(w.headers.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  ExpectLoginFamilies(ParseDelimited(w.body));
}

TEST_F(ServeMetricsTest, DelimitedProtobufCompressed) {
  registry_.Register(Families(LoginFamilies()));
  auto w = Scrape({{"Accept", kDelimitedRequest}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.headers.Get("Content-Encoding"), "gzip");
  // Compression wraps the whole delimited stream, so the body is inflated once and then split into
  // messages.
  ExpectLoginFamilies(ParseDelimited(Gunzip(w.body)));
}

TEST_F(ServeMetricsTest, GaugesAndUntypedInProtobuf) {
  // Each type has to land in its own value field of the message. Neither sample has labels, and
  // the values 0.25 and -3 show that fractions and signs survive.
  registry_.Register(Families(
      {{"g", "h", MetricType::Gauge, {{{}, 0.25}}}, {"u", "h", MetricType::Untyped, {{{}, -3}}}}));
  auto families = ParseDelimited(Scrape({{"Accept", kDelimitedRequest}}).body);
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].type(), pb::GAUGE);
  EXPECT_EQ(families[0].metric(0).gauge().value(), 0.25);
  EXPECT_EQ(families[1].type(), pb::UNTYPED);
  EXPECT_EQ(families[1].metric(0).untyped().value(), -3);
}

// Splits the text-format body into one MetricFamily per message, as the encoding
// separates them, and parses each.
std::vector<pb::MetricFamily> ParseTextMessages(const std::vector<std::string>& messages) {
  std::vector<pb::MetricFamily> families;
  for (const auto& message : messages) {
    pb::MetricFamily family;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(message, &family)) << message;
    families.push_back(std::move(family));
  }
  return families;
}

// Cuts text at each separator and requires one after the last part as well. With a two-byte
// separator, a##b## is cut at 1 and 4, and at ends on 6, the size. Empty text gives no parts and
// passes.
std::vector<std::string> SplitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(separator, at)) != std::string::npos;) {
    parts.push_back(text.substr(at, next - at));
    at = next + separator.size();
  }
  EXPECT_EQ(at, text.size()) << "body does not end with the separator";
  return parts;
}

TEST_F(ServeMetricsTest, ProtobufTextFormatsParseBack) {
  registry_.Register(Families(LoginFamilies()));
  const std::string proto_request =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";

  // The multi-line form. A blank line can serve as the separator because no message has one
  // inside.
  auto text = Scrape({{"Accept", proto_request + "text"}});
  EXPECT_EQ(text.headers.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=text; escaping=underscores");
  EXPECT_THAT(text.body, ::testing::StartsWith("name: \"vigilon_ssh_login_success_total\"\n"));
  // Each message ends with a line end, then one more separates it from the next.
  ExpectLoginFamilies(ParseTextMessages(SplitOn(text.body, "\n\n")));

  auto compact = Scrape({{"Accept", proto_request + "compact-text"}});
  EXPECT_EQ(compact.headers.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text; escaping=underscores");
  // In the compact form a message has no line feed of its own, so a single one is enough to
  // separate messages.
  auto lines = SplitOn(compact.body, "\n");
  ASSERT_EQ(lines.size(), 2u);
  // Compared as exact text, because parsing alone would accept other spacing and would not show
  // that the message stays on one line.
  EXPECT_EQ(lines[1],
            "name: \"vigilon_su_fail_total\" help: \"Total number of failed su attempts\" type: "
            "COUNTER metric { label { name: \"username\" value: \"root\" } counter { value: 2 } }");
  ExpectLoginFamilies(ParseTextMessages(lines));
}

}  // namespace
}  // namespace vigilon::exposition
