/*
 * Runs the health handler against a fake writer and checks its JSON reply, including names that
 * need escaping or are not valid UTF-8. The logging tests install a log capture before calling the
 * handler, so that they see what it logs during the call.
 */
#include "server/health.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/fake_response_writer.h"
#include "support/log_capture.h"

namespace vigilon::server {
namespace {

using test_support::FakeResponseWriter;
using test_support::MakeRequest;

// Builds a handler for the name, calls it once and returns the writer with the recorded status,
// headers and body.
FakeResponseWriter Serve(const std::string& name, const char* method = "GET") {
  FakeResponseWriter w;
  HealthzHandler(name)(w, MakeRequest(method, "/healthz"));
  return w;
}

TEST(HealthTest, RepliesOkWithTheMessage) {
  for (const char* method : {"GET", "POST", "HEAD"}) {
    const FakeResponseWriter w = Serve("vigilon_exporter", method);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body,
              "{\"status\":\"ok\",\"message\":\"vigilon_exporter is running normally.\"}\n");
  }
}

TEST(HealthTest, NamesAreJsonEscaped) {
  const std::string names[] = {
      "say \"hi\"", "back\\slash", "line\nbreak\ttab", "<b>&amp;</b>", "\x01\x1f", "é日本",
  };
  for (const std::string& name : names) {
    const FakeResponseWriter w = Serve(name);
    ASSERT_EQ(w.status, 200) << name;
    ASSERT_FALSE(w.body.empty());
    EXPECT_EQ(w.body.back(), '\n');
    // The first newline must be the last byte, so a line break inside a name has to appear in
    // escaped form.
    EXPECT_EQ(w.body.find('\n'), w.body.size() - 1) << "one line end only: " << w.body;
    const auto decoded = nlohmann::json::parse(w.body);
    EXPECT_EQ(decoded.at("status"), "ok");
    // Decoding must give back the exact name, whichever escapes the handler chose.
    EXPECT_EQ(decoded.at("message"), name + " is running normally.");
  }
}

TEST(HealthTest, InvalidUtf8BecomesReplacementCharacters) {
  const FakeResponseWriter w = Serve("bad\xff\xfe");
  ASSERT_EQ(w.status, 200);
  const auto decoded = nlohmann::json::parse(w.body);
  // Each invalid byte is replaced by its own U+FFFD, which is EF BF BD in UTF-8: two bad bytes,
  // two replacements.
  EXPECT_EQ(decoded.at("message"), "bad\xEF\xBF\xBD\xEF\xBF\xBD is running normally.");
}

TEST(HealthTest, FailedWriteIsLoggedWithTheRequest) {
  test_support::LogCapture log;
  FakeResponseWriter w;
  // Makes the write fail, which the handler can only report through the log.
  w.fail_writes = true;
  HealthzHandler("vigilon_exporter")(w, MakeRequest("POST", "/healthz?probe=1"));

  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  const logger::Entry& entry = entries[0];
  EXPECT_EQ(entry.level, logger::Level::Error);
  EXPECT_EQ(entry.message, "Failed to write healthz response to client");
  EXPECT_EQ(std::get<std::string>(entry.fields.at("method")), "POST");
  // The logged path leaves out the query string ?probe=1 of the request.
  EXPECT_EQ(std::get<std::string>(entry.fields.at("path")), "/healthz");
  EXPECT_EQ(std::get<Error>(entry.fields.at("error")).message(), "write: broken pipe");
}

TEST(HealthTest, SuccessIsNotLogged) {
  test_support::LogCapture log;
  Serve("vigilon_exporter");
  // The capture would also hold entries of lower levels that reach it, so a successful check must
  // add nothing at all.
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace vigilon::server
