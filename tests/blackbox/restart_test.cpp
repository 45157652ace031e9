// Counts kept across restarts in the state file: restored before the first scrape, and
// neither lost nor doubled whatever happened to the log while the exporter was down.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "common/system_call.h"
#include "common/unique_fd.h"
#include "harness.h"
#include "source/journal/journal_fixture.h"

namespace vigilon::blackbox {
namespace {

using source::testing::AppendToJournal;
using source::testing::JournalEntry;
using ::testing::HasSubstr;
using ::testing::Not;

// The messages, as the journal holds them, and the lines of the log file that carry them.
std::string AcceptedMessage(const std::string& user, const std::string& address = "10.0.0.5") {
  return "Accepted publickey for " + user + " from " + address + " port 52144 ssh2";
}
std::string MarkerMessage(int n) {
  return "FAILED SU (to root) marker" + std::to_string(n) + " on pts/0";
}
std::string Accepted(const std::string& user, const std::string& address = "10.0.0.5") {
  return "Mar  3 10:15:01 web1 sshd[812]: " + AcceptedMessage(user, address) + "\n";
}
std::string Marker(int n) { return "Mar  3 10:15:02 web1 su: " + MarkerMessage(n) + "\n"; }
std::string AliceSeries(int count) {
  return "vigilon_ssh_login_success_total{ip_address=\"10.0.0.5\",username=\"alice\"} " +
         std::to_string(count) + "\n";
}
std::string MarkerSeries(int n) {
  return "vigilon_su_fail_total{username=\"marker" + std::to_string(n) + "\"} 1\n";
}
std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The i-th login a writer produces: 85 series, each of them written again and again.
struct Login {
  std::string user;
  std::string address;
  std::string Series() const {
    return "vigilon_ssh_login_success_total{ip_address=\"" + address + "\",username=\"" + user +
           "\"}";
  }
};
Login NthLogin(int i) {
  return {"u" + std::to_string(10 + i % 17), "10.0.1." + std::to_string(i % 5)};
}

// Checks that every series of the scrape holds exactly what was written to it; prints
// the totals and returns the lines expected in all.
long ExpectExactCounts(const std::string& body, const std::map<std::string, int>& expected,
                       const std::string& what) {
  long expected_total = 0, counted_total = 0;
  for (const auto& [series, count] : expected) {
    expected_total += count;
    const auto at = body.find(series + " ");
    EXPECT_NE(at, std::string::npos) << series;
    if (at == std::string::npos) continue;
    const long counted = std::strtol(body.c_str() + at + series.size() + 1, nullptr, 10);
    counted_total += counted;
    EXPECT_EQ(counted, count) << series;
  }
  std::printf("%s expected %ld, counted %ld over 2 kills\n", what.c_str(), expected_total,
              counted_total);
  return expected_total;
}

class Restart : public ::testing::Test {
 protected:
  std::string StatePath() const { return exporter.dir() + "/state"; }
  std::string Log() const { return exporter.AuthLogPath(); }

  void Run() {
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
  }
  void StopOrderly() {
    ASSERT_TRUE(exporter.WaitUntilCatchingSignals());
    exporter.Signal(SIGTERM);
    ASSERT_EQ(exporter.Wait(), 0);
  }
  // A first run that counts `alice` times alice and saves at its stop.
  void FirstRun(int alice) {
    exporter.WriteStandardConfig("state_path: " + StatePath() + "\n");
    exporter.WriteFile(Log(), Repeat(Accepted("alice"), alice) + Marker(0));
    Run();
    ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
    StopOrderly();
    ASSERT_TRUE(std::filesystem::exists(StatePath()));
  }
  // Kills the exporter twice and starts it again, each run once it has saved, so that the
  // next start restores that save. The first run began before any line: its save is a
  // periodic one, 10 s after its start; a later run saves once it has caught up.
  void KillTwice() {
    std::string saved_before;  // the state as the run began: none for the first
    for (int kill = 0; kill < 2; ++kill) {
      ASSERT_TRUE(Eventually([&] { return ReadFile(StatePath()) != saved_before; }, 30s))
          << "run " << kill + 1 << " saved nothing";
      exporter.Signal(SIGKILL);
      exporter.Wait();
      saved_before = ReadFile(StatePath());
      Run();
    }
  }
  // Once the marker, the last line written, is counted, every line before it is too.
  std::string ScrapeAfterMarker(int n) {
    EXPECT_TRUE(exporter.WaitForMetric(MarkerSeries(n)));
    return exporter.Get("/metrics").body;
  }
  // After a first run of three alice, two more and marker 1 were written while down.
  void RunAgainAndExpectTheSavedCountsFirstThenFiveAlice() {
    Run();
    EXPECT_THAT(exporter.Get("/metrics").body, HasSubstr(MarkerSeries(0)))
        << "the saved counts are there before the first scrape";
    const std::string body = ScrapeAfterMarker(1);
    EXPECT_THAT(body, HasSubstr(AliceSeries(5)));
    EXPECT_THAT(body, HasSubstr(MarkerSeries(0)));
  }
  void TearDown() override {
    exporter.Signal(SIGTERM);
    exporter.Wait();
  }
  Exporter exporter;
};

TEST_F(Restart, LinesAppendedWhileDownAreCountedOnceAndTheFirstScrapeHasTheSavedCounts) {
  FirstRun(3);
  exporter.AppendFile(Log(), Repeat(Accepted("alice"), 2) + Marker(1));
  RunAgainAndExpectTheSavedCountsFirstThenFiveAlice();
}

TEST_F(Restart, RenameRotationWhileDownReadsTheRestOfTheOldFileThenTheNewOne) {
  FirstRun(3);
  exporter.AppendFile(Log(), Repeat(Accepted("alice"), 2));
  std::filesystem::rename(Log(), Log() + ".1");
  exporter.WriteFile(Log(), Accepted("alice") + Marker(1));
  Run();
  EXPECT_THAT(ScrapeAfterMarker(1), HasSubstr(AliceSeries(6)));
}

// The file read last is not to be found: the counts stay, the log is counted from its
// start, and the warning says which of the two happened.
TEST_F(Restart, CopyTruncateOrAReplacedLogWhileDownKeepsTheCountsAndWarns) {
  const struct {
    const char* what;
    bool copytruncate;  // else a new file renamed over the log, the old one gone
    std::string warning;
  } cases[] = {
      {"copytruncate", true,
       " was truncated while the exporter was down (as by copytruncate): counting it again "
       "from its start"},
      {"replaced", false,
       " was replaced while the exporter was down, and the file read last is no longer beside "
       "it with the text read from it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Log() + ".1");
    std::filesystem::remove(StatePath());
    FirstRun(3);
    if (c.copytruncate) {
      std::filesystem::copy_file(Log(), Log() + ".1");
      exporter.WriteFile(Log(), Accepted("alice") + Marker(1));
    } else {
      exporter.WriteFile(Log() + ".new", Accepted("alice") + Marker(1));
      std::filesystem::rename(Log() + ".new", Log());
    }
    Run();
    EXPECT_THAT(ScrapeAfterMarker(1), HasSubstr(AliceSeries(4)));
    EXPECT_TRUE(exporter.WaitForLog(Log() + c.warning));
    EXPECT_TRUE(exporter.WaitForLog("lines written meanwhile may be missing"));
    StopOrderly();
  }
}

// The rules changed between two runs: the families that are still defined (the ten
// always) keep their counts and reading goes on where it stood; a family no rule counts
// in now is left out with a warning.
TEST_F(Restart, FamiliesThatStillExistKeepTheirCountsWhenTheRulesChange) {
  const std::string refused =
      "Mar  3 10:15:03 web1 sudo:      bob : command not allowed ; PWD=/home/bob ; USER=root ; "
      "COMMAND=/bin/sh -c true\n";
  const std::string vpn = "Mar  3 10:15:04 web1 vpnd[77]: login failed for carol from 10.0.0.9\n";
  const std::string rules = exporter.dir() + "/vpn.yml";
  exporter.WriteFile(rules,
                     "rules:\n"
                     "  - name: vpnLoginFailed\n"
                     "    pattern: 'login failed for (?P<user>\\S+) from (?P<address>\\S+)'\n"
                     "    family: vigilon_vpn_login_fail_total\n"
                     "    help: Total number of failed VPN logins\n"
                     "    labels:\n"
                     "      username: user\n"
                     "      ip_address: address\n");
  const struct {
    const char* what;
    std::string first_keys;  // the second run has neither
    std::string left_out;
  } cases[] = {
      {"the extended set turned off", "vigilon_rule_set: extended\n", "vigilon_sudo_refused_total"},
      {"the rule files removed", "vigilon_rule_files: [" + rules + "]\n",
       "vigilon_vpn_login_fail_total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(StatePath());
    exporter.WriteStandardConfig("state_path: " + StatePath() + "\n" + c.first_keys);
    exporter.WriteFile(Log(), Repeat(Accepted("alice"), 3) + refused + vpn + Marker(0));
    Run();
    const std::string first = ScrapeAfterMarker(0);
    ASSERT_THAT(first, HasSubstr(c.left_out + "{"));
    StopOrderly();

    exporter.WriteStandardConfig("state_path: " + StatePath() + "\n");
    exporter.AppendFile(Log(), Accepted("alice") + Marker(1));
    Run();
    const std::string body = ScrapeAfterMarker(1);
    EXPECT_THAT(body, HasSubstr(AliceSeries(4))) << "restored, and no line counted twice";
    EXPECT_THAT(body, HasSubstr(MarkerSeries(0)));
    EXPECT_THAT(body, Not(HasSubstr(c.left_out)));
    EXPECT_TRUE(exporter.WaitForLog("The counts saved for " + c.left_out + " are not restored"));
    EXPECT_THAT(exporter.DiagnosticLog(), Not(HasSubstr("Ignoring the saved state")));
    StopOrderly();
  }
}

// Whatever else stands at the state path is refused at once, as a damaged file is: a FIFO
// or a device would hang start-up in the reading, or never end.
TEST_F(Restart, AFifoOrADeviceAtTheStatePathIsAWarningAndAFreshStart) {
  const struct {
    const char* what;
    mode_t type;
    dev_t device;
  } cases[] = {
      {"FIFO", S_IFIFO, 0},
      {"device like /dev/zero", S_IFCHR, makedev(1, 5)},
  };
  exporter.WriteStandardConfig("state_path: " + StatePath() + "\n");
  exporter.WriteFile(Log(), Repeat(Accepted("alice"), 3) + Marker(0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(StatePath());
    ASSERT_EQ(::mknod(StatePath().c_str(), c.type | 0600, c.device), 0) << std::strerror(errno);
    Run();
    EXPECT_THAT(ScrapeAfterMarker(0), HasSubstr(AliceSeries(3))) << "counted afresh, once";
    EXPECT_TRUE(exporter.WaitForLog("Ignoring the saved state " + StatePath() + ": read " +
                                    StatePath() + ": not a regular file; counting from the start"));
    StopOrderly();
    EXPECT_TRUE(std::filesystem::is_regular_file(StatePath())) << "saved over it at the stop";
  }
}

TEST_F(Restart, WithoutTheKeyNothingIsSavedAndEveryStartCountsFromTheBeginning) {
  exporter.WriteStandardConfig();
  exporter.WriteFile(Log(), Repeat(Accepted("alice"), 3) + Marker(0));
  Run();
  ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
  StopOrderly();
  exporter.AppendFile(Log(), Accepted("alice") + Marker(1));
  Run();
  EXPECT_THAT(ScrapeAfterMarker(1), HasSubstr(AliceSeries(4)));
  EXPECT_FALSE(std::filesystem::exists(StatePath()));
}

TEST_F(Restart, AnUnusableStateFileIsAWarningAndAFreshStart) {
  FirstRun(3);
  const std::string good = ReadFile(StatePath());
  ASSERT_GT(good.size(), 40u);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  // A sound file of another version: the version follows the 8-byte magic text, and the
  // CRC-32 of all before it ends the file.
  std::string other_version = good.substr(0, good.size() - 4);
  other_version[8] = 7;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(other_version.data()),
                          static_cast<uInt>(other_version.size()));
  for (int i = 0; i < 4; ++i) other_version.push_back(static_cast<char>(crc >> (8 * i)));
  const std::map<std::string, std::string> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte flipped", flipped},
      {"another version", other_version},
      {"text", "vigilon_ssh_login_success_total 99\n"},
      {"garbage after", good + "x"},
  };
  const auto warnings = [&] {
    return Occurrences(exporter.DiagnosticLog(), "Ignoring the saved state");
  };
  size_t runs = 0;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    exporter.WriteFile(StatePath(), content);
    Run();
    EXPECT_THAT(ScrapeAfterMarker(0), HasSubstr(AliceSeries(3))) << "counted afresh, once";
    ++runs;
    EXPECT_TRUE(Eventually([&] { return warnings() == runs; }, 10s));
    StopOrderly();
  }
}

TEST_F(Restart, AStateSavedForAnotherLogIsNotApplied) {
  FirstRun(3);
  exporter.WriteStandardConfig("state_path: " + StatePath() + "\nvigilon_path: " + exporter.dir() +
                               "/other.log\n");
  exporter.WriteFile(exporter.dir() + "/other.log", Accepted("alice") + Marker(1));
  Run();
  const std::string body = ScrapeAfterMarker(1);
  EXPECT_THAT(body, HasSubstr(AliceSeries(1)));
  EXPECT_THAT(body, ::testing::Not(HasSubstr(MarkerSeries(0))));
  EXPECT_TRUE(exporter.WaitForLog("saved for another source"));
}

// Down across two rotations: the rest of the saved file, then every file rotated after it,
// oldest first, then the log. A file of them that cannot be read is named in a warning; a
// symbolic link in its place (to any file of the host, for a process run as root) is never
// followed.
TEST_F(Restart, RotationsWhileDownReadEveryLaterFileOfTheRotationOnce) {
  enum class Middle { kRenamed, kCompressed, kLinkElsewhere };
  const struct {
    const char* what;
    Middle middle;
    int alice;
    std::string gap;  // the warning's words for the middle file; empty: none
  } cases[] = {
      {"renamed twice", Middle::kRenamed, 7, ""},
      {"the middle file compressed", Middle::kCompressed, 5, ".1.gz cannot be read (compressed)"},
      {"a symbolic link in place of the middle file", Middle::kLinkElsewhere, 5,
       ".1 cannot be read (a symbolic link, not followed)"},
  };
  const std::string elsewhere = exporter.dir() + "/elsewhere";
  exporter.WriteFile(elsewhere, Repeat(Accepted("mallory"), 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* old : {".1", ".2", ".1.gz"}) std::filesystem::remove(Log() + old);
    std::filesystem::remove(StatePath());
    FirstRun(3);
    exporter.AppendFile(Log(), Accepted("alice"));
    std::filesystem::rename(Log(), Log() + ".1");
    exporter.WriteFile(Log(), Repeat(Accepted("alice"), 2));
    std::filesystem::rename(Log() + ".1", Log() + ".2");
    std::filesystem::rename(Log(), Log() + ".1");
    if (c.middle == Middle::kCompressed) {
      ASSERT_EQ(std::system(("gzip '" + Log() + ".1'").c_str()), 0);
    } else if (c.middle == Middle::kLinkElsewhere) {
      std::filesystem::remove(Log() + ".1");
      std::filesystem::create_symlink(elsewhere, Log() + ".1");
    }
    exporter.WriteFile(Log(), Accepted("alice") + Marker(1));
    Run();
    const std::string body = ScrapeAfterMarker(1);
    EXPECT_THAT(body, HasSubstr(AliceSeries(c.alice)));
    EXPECT_THAT(body, Not(HasSubstr("mallory")));
    if (!c.gap.empty()) {
      EXPECT_TRUE(exporter.WaitForLog(Log() + c.gap));
    } else {
      EXPECT_THAT(exporter.DiagnosticLog(), Not(HasSubstr("may be missing")));
    }
    StopOrderly();
  }
}

// A line whose line feed was not written yet when the exporter stopped is counted once,
// whole, after the restart.
TEST_F(Restart, ALineCutByTheStopIsCountedWholeAfterTheRestart) {
  exporter.WriteStandardConfig("state_path: " + StatePath() + "\n");
  const std::string line = Accepted("alice");
  exporter.WriteFile(Log(), Marker(0) + line.substr(0, 40));
  Run();
  ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
  StopOrderly();
  exporter.AppendFile(Log(), line.substr(40) + Marker(1));
  Run();
  EXPECT_THAT(ScrapeAfterMarker(1), HasSubstr(AliceSeries(1)));
}

// Every stop saves: an orderly one also while the file rotated away is still read (the
// first 5 s after a rotation), and a kill soon after start finds the state saved once the
// log was first counted. The next start neither loses nor doubles a line.
TEST(RestartAfterAStop, EveryStopSavesAlsoRightAfterARotation) {
  const struct {
    const char* what;
    bool rotate;
    std::string new_file;  // written under the name after the rotation
    int signal;
    int alice_after_restart;
  } cases[] = {
      {"orderly stop, the new file still empty", true, "", SIGTERM, 4},
      {"orderly stop, the new file read", true, Accepted("alice") + Marker(1), SIGTERM, 5},
      {"kill once the log is counted", false, "", SIGKILL, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exporter exporter;
    const std::string log = exporter.AuthLogPath();
    const std::string state = exporter.dir() + "/state";
    exporter.WriteStandardConfig("state_path: " + state + "\n");
    exporter.WriteFile(log, Repeat(Accepted("alice"), 3) + Marker(0));
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
    ASSERT_TRUE(exporter.WaitUntilCatchingSignals());
    ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
    if (c.rotate) {
      std::filesystem::rename(log, log + ".1");
      exporter.WriteFile(log, c.new_file);
      if (!c.new_file.empty()) {
        ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(1)));
      }
    } else {
      EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(state); }, 30s));
    }
    exporter.Signal(c.signal);
    exporter.Wait();
    EXPECT_TRUE(std::filesystem::exists(state));

    exporter.AppendFile(log, Accepted("alice") + Marker(2));
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
    EXPECT_TRUE(exporter.WaitForMetric(MarkerSeries(2)));
    EXPECT_THAT(exporter.Get("/metrics").body, HasSubstr(AliceSeries(c.alice_after_restart)));
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

// A save that fails (here: a full file system) leaves no temporary file behind to fill it.
TEST_F(Restart, AFailedSaveLeavesNoTemporaryFile) {
  const std::string full = exporter.dir() + "/full";
  std::filesystem::create_directory(full);
  exporter.MountTmpfsAtStart(full, 8192);
  exporter.WriteStandardConfig("state_path: " + full + "/state\n");
  // Enough series for a state far larger than the file system.
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += Accepted("user" + std::to_string(i));
  exporter.WriteFile(Log(), lines + Marker(0));
  Run();
  ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
  ASSERT_TRUE(exporter.WaitForLog("Failed to save the state"));
  EXPECT_TRUE(std::filesystem::exists(exporter.InNamespace(full))) << "the binary runs";
  EXPECT_FALSE(std::filesystem::exists(exporter.InNamespace(full + "/state.tmp")));
}

// The exporter killed twice while lines are being appended fast: after the last start,
// every series holds exactly what the writer wrote.
TEST_F(Restart, KillDuringHeavyAppendingLosesAndDoublesNothing) {
  exporter.WriteStandardConfig("state_path: " + StatePath() + "\n");
  exporter.WriteFile(Log(), "");
  Run();
  std::map<std::string, int> expected;
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  // Every line is 128 bytes long and each batch goes out in one write; a reader may still
  // find a batch half written, its last line without its line feed yet.
  const UniqueFd appender(::open(Log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appender.valid());
  std::thread writer([&] {
    int i = 0;
    while (writing.load()) {
      std::string batch;
      for (int j = 0; j < 200; ++j, ++i) {
        const Login login = NthLogin(i);
        batch += "Mar  3 10:15:01 web1" + std::string(39, 'x') +
                 " sshd[812]: " + AcceptedMessage(login.user, login.address) + "\n";
        ++expected[login.Series()];
      }
      ASSERT_EQ(batch.size(), 200u * 128u);
      ASSERT_EQ(WriteAll(appender.get(), batch).errnum, 0);
      written.store(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  KillTwice();
  writing.store(false);
  writer.join();
  exporter.AppendFile(Log(), Marker(1));
  const long expected_total = ExpectExactCounts(ScrapeAfterMarker(1), expected, "lines");
  // Each start went on from a save, rather than counting the whole file afresh.
  EXPECT_EQ(Occurrences(exporter.DiagnosticLog(), "Restored the counts saved in"), 2u);
  EXPECT_EQ(expected_total, written.load());
}

// The journal as the source: the counts are saved with the cursor of the last entry
// counted, and a start goes on after it.
class JournalRestart : public Restart {
 protected:
  std::string Journal() const { return exporter.dir() + "/journal"; }
  std::string JournalFile(const std::string& name = "system") const {
    return Journal() + "/" + name + ".journal";
  }
  void UseTheJournal() {
    std::filesystem::create_directories(Journal());
    exporter.WriteStandardConfig("state_path: " + StatePath() +
                                 "\nvigilon_source: journal\nvigilon_journal_dir: " + Journal() +
                                 "\n");
  }
  static std::vector<JournalEntry> Alice(int times) {
    return std::vector<JournalEntry>(times, JournalEntry{AcceptedMessage("alice")});
  }
  static JournalEntry MarkerEntry(int n) { return {MarkerMessage(n), 10, "su"}; }
  // A first run that counts `alice` entries of alice and saves at its stop.
  void FirstJournalRun(int alice, const std::string& file = "system") {
    UseTheJournal();
    std::vector<JournalEntry> entries = Alice(alice);
    entries.push_back(MarkerEntry(0));
    AppendToJournal(JournalFile(file), entries);
    Run();
    ASSERT_TRUE(exporter.WaitForMetric(MarkerSeries(0)));
    StopOrderly();
    ASSERT_TRUE(std::filesystem::exists(StatePath()));
  }
};

TEST_F(JournalRestart, EntriesWrittenWhileDownAreCountedOnceAndTheFirstScrapeHasTheSavedCounts) {
  FirstJournalRun(3);
  std::vector<JournalEntry> entries = Alice(2);
  entries.push_back(MarkerEntry(1));
  AppendToJournal(JournalFile(), entries);
  RunAgainAndExpectTheSavedCountsFirstThenFiveAlice();
  EXPECT_THAT(exporter.DiagnosticLog(), ::testing::Not(HasSubstr("Ignoring the saved state")));
}

// The file with the entry of the saved cursor was vacuumed while the exporter was down:
// the entries written after it are counted, none of those counted before again.
TEST_F(JournalRestart, AVacuumedCursorKeepsTheCountsAndWarns) {
  FirstJournalRun(3, "system@0001-0002");
  std::vector<JournalEntry> entries = Alice(1);
  entries.push_back(MarkerEntry(1));
  AppendToJournal(JournalFile(), entries);
  std::filesystem::remove(JournalFile("system@0001-0002"));
  Run();
  const std::string body = ScrapeAfterMarker(1);
  EXPECT_THAT(body, HasSubstr(AliceSeries(4)));
  EXPECT_THAT(body, HasSubstr(MarkerSeries(0)));
  EXPECT_TRUE(exporter.WaitForLog("The journal no longer holds the entry of the saved cursor"));
}

TEST_F(JournalRestart, AStateSavedForTheLogFileIsAWarningAndAFreshStart) {
  FirstRun(3);
  UseTheJournal();
  AppendToJournal(JournalFile(), {JournalEntry{AcceptedMessage("alice")}, MarkerEntry(1)});
  Run();
  const std::string body = ScrapeAfterMarker(1);
  EXPECT_THAT(body, HasSubstr(AliceSeries(1)));
  EXPECT_THAT(body, ::testing::Not(HasSubstr(MarkerSeries(0))));
  EXPECT_TRUE(exporter.WaitForLog("saved for another source (file " + Log() + ")"));
}

// The exporter killed twice while entries are being written to the journal: after the
// last start, every series holds exactly what the writer wrote.
TEST_F(JournalRestart, KillDuringAppendingLosesAndDoublesNothing) {
  UseTheJournal();
  Run();
  std::map<std::string, int> expected;
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  std::thread writer([&] {
    int i = 0;
    while (writing.load()) {
      std::vector<JournalEntry> batch;
      for (int j = 0; j < 300; ++j, ++i) {
        const Login login = NthLogin(i);
        batch.push_back({AcceptedMessage(login.user, login.address)});
        ++expected[login.Series()];
      }
      AppendToJournal(JournalFile(), batch);
      written.store(i);
    }
  });
  KillTwice();
  writing.store(false);
  writer.join();
  AppendToJournal(JournalFile(), {MarkerEntry(1)});
  const long expected_total = ExpectExactCounts(ScrapeAfterMarker(1), expected, "journal entries");
  EXPECT_EQ(Occurrences(exporter.DiagnosticLog(), "Restored the counts saved in"), 2u);
  EXPECT_EQ(expected_total, written.load());
}

}  // namespace
}  // namespace vigilon::blackbox
