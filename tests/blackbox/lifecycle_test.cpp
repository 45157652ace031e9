// Start-up, set-up failures, signals and the stop, as seen from outside the process.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Positions of the texts in the haystack, which must appear in this order.
void ExpectInOrder(const std::string& haystack, const std::vector<std::string>& texts) {
  // Each search starts where the previous match ended, so a text listed twice must occur twice.
  // The ASSERT below returns from this helper only: the failure is recorded, and the calling test
  // carries on with its next statement.
  std::size_t from = 0;
  for (const auto& text : texts) {
    const std::size_t at = haystack.find(text, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\nin:\n"
                                     << haystack;
    from = at + text.size();
  }
}

// The text is taken by value because the trailing newlines are stripped from it first: "a\nb\n\n"
// gives "b". Text that is empty or holds only newlines gives an empty string.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// True once the process at the other end of the loopback connection has read everything
// sent on the connected socket: its kernel has acknowledged every byte, and its socket,
// looked up by the connection's addresses through the kernel's socket diagnostics,
// holds none of them unread.
bool ReadByThePeer(int fd) {
  // For a TCP socket SIOCOUTQ gives the bytes the peer has not yet acknowledged. Zero proves only
  // that they reached the peer's kernel, not that the process has read them, so the peer's receive
  // queue is looked up as well. Any failure on the way returns false, which suits a caller that
  // polls.
  int unacknowledged = -1;
  if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0) return false;
  sockaddr_in ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
  // The length is both input and output: getsockname may have changed it, so it is set again
  // before the next call.
  length = sizeof theirs;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;

  // A netlink request is a header followed at once by its payload, so both are sent as one object.
  // The braces zero the fields not set below.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks up the one socket that the addresses and ports identify,
  // so a single reply, or an error message, comes back.
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  // The peer's socket: its source is our peer, its destination is us.
  query.request.id.idiag_sport = theirs.sin_port;
  // Ports and addresses are copied as they stand: sockaddr_in holds them in network byte order,
  // and the diagnostics request expects the same.
  query.request.id.idiag_dport = ours.sin_port;
  query.request.id.idiag_src[0] = theirs.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = ours.sin_addr.s_addr;
  // The cookie would tie the lookup to one known socket. INET_DIAG_NOCOOKIE in both halves lets
  // the addresses and ports alone decide.
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const UniqueFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid() || send(diag.get(), &query, sizeof query, 0) != sizeof query) return false;
  // The buffer is read through an nlmsghdr pointer, so it needs that type's alignment, which a
  // plain char array does not promise.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t n = recv(diag.get(), reply, sizeof reply, 0);
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  // The length is tested first: a failed recv gives -1, which is below the minimum too, so the
  // header is not looked at unless it was filled. A lookup that finds no socket is answered with
  // another message type and ends here as well.
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
      header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return false;
  }
  // For a connected TCP socket idiag_rqueue is the number of bytes received but not yet read by
  // its process.
  return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_rqueue == 0;
}

// The parameter pairs the signal number to send with the text that the log line about the received
// signal must end in.
class Lifecycle : public ::testing::TestWithParam<std::pair<int, std::string>> {};

TEST_P(Lifecycle, SignalWhileIdleStopsInOrderWithStatusZero) {
  const auto& [signo, description] = GetParam();
  Exporter exporter;
  exporter.WriteStandardConfig();
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  ASSERT_TRUE(exporter.WaitForLog("Runing  vigilon_exporter"));
  // Taken only after the log file has shown the run line, so that start-up output is already in it
  // and the comparison at the end covers just the stop.
  const std::string stderr_before = exporter.Stderr();

  exporter.Signal(signo);
  ASSERT_EQ(exporter.Wait(), 0);

  const std::string out = exporter.Stdout();
  // Standard output is compared whole, so an extra line would fail the test. The last text has no
  // newline after it.
  EXPECT_EQ(out, "Listening and serving vigilon_exporter on [http://127.0.0.1:" +
                     std::to_string(exporter.port()) + "]\nShutting down server...");
  ExpectInOrder(
      exporter.DiagnosticLog(),
      {"Server is running on 127.0.0.1:" + std::to_string(exporter.port()),
       "vigilon_exporter sucessfully setup. SetUp running.", "Runing  vigilon_exporter",
       "service received signal: " + description, "Stopping Server", "Shutting down server...",
       "Server gracefully stopped", "Exit exporter server completed"});
  EXPECT_EQ(exporter.Stderr(), stderr_before) << "nothing more reaches standard error";
}

INSTANTIATE_TEST_SUITE_P(Signals, Lifecycle,
                         ::testing::Values(std::make_pair(SIGTERM, std::string("terminated")),
                                           std::make_pair(SIGINT, std::string("interrupt"))));

TEST(LifecycleStart, DefaultSetUpLinesGoToStandardErrorBeforeTheLogFile) {
  Exporter exporter;
  exporter.WriteStandardConfig();
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());
  const std::string err = exporter.Stderr();
  // The message itself ends in a newline, which this format prints escaped inside the quotes as a
  // backslash and an n; the real newline follows the closing quote.
  EXPECT_THAT(err, StartsWith("level=info msg=\"vigilon_exporter version: " VIGILON_EXPECTED_VERSION
                              "\\n\"\n"));
  EXPECT_THAT(err, HasSubstr("level=info msg=\"Loaded config file from: "
                             "/etc/kyt-exporter/vigilon-exporter.yaml\""));
  EXPECT_THAT(err, HasSubstr("level=info msg=\"CommonConfig file loaded\""));
  // The log file is written in the line format, with the caller's source location.
  EXPECT_THAT(exporter.DiagnosticLog(), HasSubstr("[INFO] "));
  EXPECT_THAT(exporter.DiagnosticLog(), HasSubstr(".cpp:"));
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

// Writing to a pipe that has no reader raises SIGPIPE, whose default action ends the process. An
// answered scrape and exit status 0 show that the exporter outlives that write.
TEST(LifecycleStart, StandardOutputWithoutAReaderDoesNotKillTheProcess) {
  Exporter exporter;
  exporter.WriteStandardConfig();
  exporter.BreakStandardOutput();
  exporter.Start();
  // Set-up writes its "Listening and serving" line to the broken standard output.
  ASSERT_TRUE(exporter.WaitUntilServing());
  EXPECT_EQ(exporter.Get("/metrics").status, 200);
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

TEST(LifecycleStart, PortInUseRunsTheStopSequenceAndExitsOne) {
  Exporter exporter;
  // The test's own listener holds the exporter's port before the exporter starts, and is closed
  // only after it has exited, so the exporter cannot bind the port at any moment of its run.
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(exporter.port()));
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);

  exporter.WriteStandardConfig();
  exporter.Start();
  ASSERT_EQ(exporter.Wait(), 1);
  close(blocker);

  // The "Listening and serving" line is printed even though the bind fails, so it does not by
  // itself show that the port was obtained.
  EXPECT_THAT(exporter.Stdout(), StartsWith("Listening and serving vigilon_exporter on [http://"));
  const std::string log = exporter.DiagnosticLog();
  ExpectInOrder(
      log, {"ListenAndServe Error: ", "Run error: ", "Stopping Server", "Shutting down server...",
            "Server gracefully stopped", "Exit exporter server completed"});
  EXPECT_THAT(LastLine(exporter.Stderr()), HasSubstr("address already in use"));
}

TEST(LifecycleStart, UnknownSizeUnitFailsSetUpBeforeAnyLogFile) {
  Exporter exporter;
  exporter.WriteFixedConfig(
      "vigilon_path: " + exporter.AuthLogPath() + "\nport: " + std::to_string(exporter.port()) +
      "\nlog:\n  log_path: " + exporter.DiagnosticLogPath() + "\n  max_size: 10 parsecs\n");
  exporter.WriteFile(exporter.AuthLogPath(), "");
  exporter.Start();
  ASSERT_EQ(exporter.Wait(), 1);
  const std::string err = exporter.Stderr();
  // The SetUp error is listed twice because it must be logged twice; the second search starts
  // after the first match.
  ExpectInOrder(err, {"level=error msg=\"Parsing log size failed: unhandled size name: parsecs\"",
                      "level=error msg=\"SetUp error: unhandled size name: parsecs\"",
                      "level=error msg=\"SetUp error: unhandled size name: parsecs\""});
  // The final line is the bare error text, without the level and msg fields of the logged lines
  // before it.
  EXPECT_EQ(LastLine(err), "unhandled size name: parsecs");
  EXPECT_EQ(exporter.Stdout(), "");
  EXPECT_FALSE(std::filesystem::exists(exporter.DiagnosticLogPath()));
}

TEST(LifecycleStart, MetricsPathThatCannotBeARouteFailsSetUp) {
  // The first path lacks the leading slash; the other two have it and must be refused all the
  // same.
  for (const std::string path : {"metrics", "/healthz", "/"}) {
    Exporter exporter;
    exporter.WriteStandardConfig("metricsPath: \"" + path + "\"\n");
    exporter.Start();
    ASSERT_EQ(exporter.Wait(), 1) << path;
    const std::string log = exporter.DiagnosticLog();
    // Here the errors are looked for in the log file, unlike those of an unknown size unit: the
    // path is rejected after logging has switched to the file.
    ExpectInOrder(log, {"SetUp error: invalid metrics path", "SetUp error: invalid metrics path"});
    EXPECT_THAT(LastLine(exporter.Stderr()), StartsWith("invalid metrics path \"" + path + "\""));
    EXPECT_THAT(exporter.Stdout(), Not(HasSubstr("Listening")));
  }
}

TEST(LifecycleStart, RequestInProgressAtTheDeadlineTimesOutButExitsZero) {
  Exporter exporter;
  exporter.WriteStandardConfig();
  exporter.Start();
  ASSERT_TRUE(exporter.WaitUntilServing());

  // A request whose header never completes keeps its connection in progress.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(exporter.port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The request line and one header are complete, but the empty line that ends the header block is
  // left out, so the exporter has to go on waiting for more.
  const std::string partial = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(send(fd, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  // In progress once the exporter has read those bytes: at the stop it then waits for it.
  ASSERT_TRUE(Eventually([&] { return ReadByThePeer(fd); }, 30s));

  exporter.Signal(SIGTERM);
  ASSERT_EQ(exporter.Wait(), 0);
  // The connection is closed only after the exporter has exited. Closing it earlier would end the
  // request in progress, and the stop would have nothing left to time out on.
  close(fd);
  const std::string log = exporter.DiagnosticLog();
  ExpectInOrder(log, {"Stopping Server", "[WARNING]", "Server shutdown timed out",
                      "Exit exporter server completed"});
  EXPECT_THAT(log, Not(HasSubstr("Server gracefully stopped")));
}

TEST(LifecycleStart, MissingFixedConfigEndsEvenHelpWithStatusOne) {
  // Run once without arguments and once with --help: the configuration file is loaded before help
  // is handled, so both must fail in the same way and print no usage text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
    Exporter exporter;  // no fixed configuration file written
    exporter.Start(args);
    ASSERT_EQ(exporter.Wait(), 1);
    const std::string err = exporter.Stderr();
    EXPECT_THAT(err, StartsWith("time=\""));
    EXPECT_THAT(err, HasSubstr("level=error msg=\"Error loading config file: "));
    EXPECT_THAT(err, Not(HasSubstr("usage:")));
  }
}

TEST(LifecycleStart, MissingAuthenticationLogExitsOne) {
  Exporter exporter;
  // Only vigilon_path is set, with no log_path, which is why the check below reads
  // DefaultLogPath() and not DiagnosticLogPath().
  exporter.WriteFixedConfig("vigilon_path: " + exporter.dir() + "/absent.log\n");
  exporter.Start();
  ASSERT_EQ(exporter.Wait(), 1);
  // The follower thread logs wherever logging stands at that moment: standard error, or
  // the log file once set-up has switched to it.
  EXPECT_THAT(exporter.Stderr() + ReadFile(exporter.DefaultLogPath()),
              HasSubstr("Error opening vigilon file: open " + exporter.dir() +
                        "/absent.log: no such file or directory"));
}

TEST(LifecycleStart, HelpAndCommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stderr_text;
  };
  // Asking for help is the one case that exits with 0; each of the others is a command-line error,
  // exits with 1 and names the offending flag or value.
  const Case cases[] = {
      {{"-h"}, 0, "usage: vigilon_exporter [<flags>]\n\nFlags:\n"},
      {{"--port=1"}, 1, "vigilon_exporter: error: unknown long flag '--port', try --help\n"},
      {{"--config=a", "--config=b"},
       1,
       "vigilon_exporter: error: flag 'config' cannot be repeated, try --help\n"},
      {{"--use_ratelimit=true"}, 1, "vigilon_exporter: error: unexpected true, try --help\n"},
      {{"--rate_limit_interval=90"},
       1,
       "vigilon_exporter: error: time: missing unit in duration \"90\", try --help\n"},
  };
  for (const Case& c : cases) {
    Exporter exporter;
    // A valid configuration is needed even for these cases, since a missing one would end the
    // process before the arguments are dealt with.
    exporter.WriteStandardConfig();
    // COLUMNS is set to a fixed value so that the terminal the tests run in does not decide the
    // width the exporter sees.
    exporter.Start(c.args, {{"COLUMNS", "80"}});
    ASSERT_EQ(exporter.Wait(), c.status) << c.args[0];
    EXPECT_THAT(exporter.Stderr(), HasSubstr(c.stderr_text)) << c.args[0];
    EXPECT_THAT(exporter.Stdout(), Not(HasSubstr("Listening"))) << c.args[0];
  }
}

TEST(LifecycleStart, ScrapeUriAndInsecureChecksWarnOnStandardError) {
  Exporter exporter;
  exporter.WriteStandardConfig();
  // Neither flag stops the start: the exporter warns, falls back to the default URI, which is
  // empty here, and serves.
  exporter.Start({"--scrape_uri=ftp://host/", "--insecure"});
  ASSERT_TRUE(exporter.WaitUntilServing());
  const std::string err = exporter.Stderr();
  ExpectInOrder(err, {"level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"",
                      "level=warning msg=\"Use default scrape uri: \"",
                      "level=warning msg=\"Insecure mode enabled, this is not recommended for "
                      "production use.\""});
  // A rejected URI does not count as an override, so the line that ValidScrapeUriOverridesTheFile
  // waits for must be absent.
  EXPECT_THAT(exporter.DiagnosticLog(),
              Not(HasSubstr("Using command-line parameters to override configuration")));
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

TEST(LifecycleStart, ValidScrapeUriOverridesTheFile) {
  Exporter exporter;
  // The file and the command line give different URIs, so there is a value to override; the log
  // line is the sign that it happened.
  exporter.WriteStandardConfig("scrape_uri: http://from-file/\n");
  exporter.Start({"--scrape_uri=http://from-command-line/"});
  ASSERT_TRUE(exporter.WaitUntilServing());
  EXPECT_TRUE(
      exporter.WaitForLog("Using command-line parameters to override configuration parameters"));
  exporter.Signal(SIGTERM);
  EXPECT_EQ(exporter.Wait(), 0);
}

}  // namespace
}  // namespace vigilon::blackbox
