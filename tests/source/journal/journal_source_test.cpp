#include "source/journal/journal_source.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classify/classifier.h"
#include "journal_fixture.h"

namespace vigilon::source::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kHeader = "Jan  1 00:00:00 localhost journal: ";

std::string Line(std::string_view message) { return std::string(kHeader) + std::string(message); }

JournalEntry Auth(std::string message) { return {std::move(message), 4, "sshd"}; }
JournalEntry AuthPriv(std::string message) { return {std::move(message), 10, "sudo"}; }

class JournalSourceTest : public ::testing::Test {
 protected:
  void Start(std::string after_cursor = "") {
    auto source = OpenDirectory(dir_.path(), std::move(after_cursor));
    ASSERT_TRUE(source);
    running_ = std::make_unique<RunningSource>(std::move(source), recorder_);
  }

  // The cursor a source over the directory ends with, after delivering `entries`
  // entries and being stopped, as at a shutdown.
  std::string CursorOfAnEarlierRun(size_t entries) {
    Recorder earlier;
    RunningSource running(OpenDirectory(dir_.path()), earlier);
    EXPECT_TRUE(earlier.WaitForLineCount(entries));
    running.source().Stop();
    EXPECT_TRUE(running.WaitUntilEnded());
    return running.source().cursor();
  }

  // Writes a last entry and waits for it: every entry before it has then been delivered,
  // and one delivered twice, or one that should not have been, shows in the full list.
  void Settle(const std::string& file) {
    AppendToJournal(file, {Auth("sentinel")});
    ASSERT_TRUE(recorder_.WaitForLine(Line("sentinel")));
  }

  TempDir dir_;
  Recorder recorder_;
  std::unique_ptr<RunningSource> running_;
};

TEST_F(JournalSourceTest, DeliversTheAuthEntriesAlreadyThereAsLogLines) {
  constexpr char kBinary[] = "invalid \xff\xfe UTF-8 and a NUL \0 kept";
  const std::string binary(kBinary, sizeof kBinary - 1);
  AppendToJournal(dir_.File("a.journal"),
                  {
                      Auth("Accepted publickey for alice from 10.0.0.5 port 52144 ssh2"),
                      {"daemon facility", 3, "cron"},
                      AuthPriv("alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/ls"),
                      {"kernel facility", 0, "kernel"},
                      {"no facility", std::nullopt, "sshd"},
                      {std::nullopt, 4, "sshd"},  // no message
                      Auth(binary),
                      AuthPriv("first line\nsecond line\n"),
                      Auth(""),
                  });
  Start();
  Settle(dir_.File("a.journal"));

  EXPECT_THAT(
      recorder_.lines(),
      ElementsAre(Line("Accepted publickey for alice from 10.0.0.5 port 52144 ssh2"),
                  Line("alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/ls"), Line(binary),
                  Line("first line#012second line#012"), Line(""), Line("sentinel")));
  EXPECT_EQ(running_->source().entries_delivered(), 6u);
  EXPECT_EQ(running_->source().state(), SourceState::kFollowing);
}

// No entry makes a line longer than the bound (the file source's 16 MiB, here shorter):
// one that would is skipped whole, counted and named in a notice, never cut.
TEST_F(JournalSourceTest, SkipsEntriesWhoseLineWouldBeLongerThanTheBound) {
  const std::string at_bound(10, 'a');
  AppendToJournal(dir_.File("a.journal"), {Auth(at_bound), Auth(std::string(11, 'b')),
                                           Auth("c\nd\ne"),  // 11 bytes once written on one line
                                           Auth(std::string(100000, 'f')), Auth("ok")});
  JournalOptions options;
  options.directory = dir_.path();
  options.max_line = kHeader.size() + at_bound.size();
  std::vector<std::string> notices;
  options.notices = [&notices](std::string_view line) { notices.emplace_back(line); };
  auto source = JournalSource::Open(std::move(options));
  ASSERT_TRUE(source);
  running_ = std::make_unique<RunningSource>(std::move(source.value()), recorder_);
  Settle(dir_.File("a.journal"));
  EXPECT_THAT(recorder_.lines(), ElementsAre(Line(at_bound), Line("ok"), Line("sentinel")));
  EXPECT_EQ(running_->source().source_stats().lines_skipped, 3u);
  EXPECT_EQ(running_->source().source_stats().lines_read, 3u);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_THAT(notices[0], ::testing::HasSubstr("Skipping a journal entry longer than "));
  EXPECT_THAT(notices[0], ::testing::EndsWith(" in " + dir_.path()));
}

// The line handed on must classify exactly as the message after a real syslog header.
TEST_F(JournalSourceTest, LinesClassifyAsTheSameMessageInTheLogFile) {
  const std::vector<std::string> messages = {
      "Accepted publickey for alice from 10.0.0.5 port 52144 ssh2",
      "Failed password for invalid user admin from 203.0.113.9 port 41234 ssh2",
      "Invalid user  from 203.0.113.9 port 22",
      "User bob from 10.0.0.7 not allowed because not listed in AllowUsers",
      "Connection closed by authenticating user root 10.0.0.8 port 22 [preauth]",
      "    carol : 3 incorrect password attempts ; TTY=pts/1 ; PWD=/home/carol ; USER=root ; "
      "COMMAND=/bin/ls",
      "dave : user NOT in sudoers ; TTY=pts/2 ; PWD=/ ; USER=root ; COMMAND=/bin/sh",
      "erin : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/usr/bin/id",
      "(to root) frank on pts/3",
      "FAILED SU (to root) grace on pts/4",
      "Accepted password for heidi from 10.0.0.9 port 1 ssh2\nand a second line",
      "Server listening on 0.0.0.0 port 22.",
  };
  std::vector<JournalEntry> entries;
  for (const std::string& message : messages) entries.push_back(Auth(message));
  AppendToJournal(dir_.File("a.journal"), entries);
  Start();
  ASSERT_TRUE(recorder_.WaitForLineCount(messages.size()));

  const std::vector<std::string> lines = recorder_.lines();
  int matched = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string file_line = "Mar  3 10:15:01 web1 sshd[812]: " + messages[i];
    for (size_t at; (at = file_line.find('\n')) != std::string::npos;) {
      file_line.replace(at, 1, "#012");
    }
    const auto expected = classify::ParseLine(file_line);
    const auto actual = classify::ParseLine(lines[i]);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << lines[i];
    if (!expected) continue;
    ++matched;
    EXPECT_EQ(actual->Type, expected->Type) << lines[i];
    EXPECT_EQ(actual->Username, expected->Username) << lines[i];
    EXPECT_EQ(actual->IPAddress, expected->IPAddress) << lines[i];
  }
  EXPECT_EQ(matched, 11);  // every rule, and the message written over two lines
}

TEST_F(JournalSourceTest, FollowsEntriesAppendedToAFileAndInNewFiles) {
  AppendToJournal(dir_.File("a.journal"), {Auth("one")});
  Start();
  ASSERT_TRUE(recorder_.WaitForLineCount(1));

  AppendToJournal(dir_.File("a.journal"), {Auth("two"), {"ignored", 1, "user"}, AuthPriv("three")});
  ASSERT_TRUE(recorder_.WaitForLineCount(3));
  AppendToJournal(dir_.File("b.journal"), {AuthPriv("four")});
  ASSERT_TRUE(recorder_.WaitForLineCount(4));
  Settle(dir_.File("b.journal"));

  EXPECT_THAT(recorder_.lines(),
              ElementsAre(Line("one"), Line("two"), Line("three"), Line("four"), Line("sentinel")));
}

TEST_F(JournalSourceTest, KeepsFollowingThroughRotationAndVacuuming) {
  AppendToJournal(dir_.File("system.journal"), {Auth("one"), Auth("two")});
  Start();
  ASSERT_TRUE(recorder_.WaitForLineCount(2));

  // Rotation as journald does it: the active file gets an archive name, a new one starts.
  fs::rename(dir_.File("system.journal"), dir_.File("system@0001-0002.journal"));
  AppendToJournal(dir_.File("system.journal"), {Auth("three")});
  ASSERT_TRUE(recorder_.WaitForLineCount(3));
  // Vacuuming removes archived files.
  fs::remove(dir_.File("system@0001-0002.journal"));
  AppendToJournal(dir_.File("system.journal"), {Auth("four")});
  Settle(dir_.File("system.journal"));

  EXPECT_THAT(recorder_.lines(),
              ElementsAre(Line("one"), Line("two"), Line("three"), Line("four"), Line("sentinel")));
}

// Entries read while one systemd-journal-remote is still appending them, tens of
// thousands a second: sd-journal may show an entry before all of its data can be read.
// Every entry is delivered once, in order, none passed over.
TEST(JournalSourceFastWriterTest, EveryEntryOfAFastWriterIsDeliveredOnce) {
  constexpr int kTrials = 40;
  constexpr int kEntries = 20000;
  constexpr int kBatch = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    Recorder recorder;
    RunningSource running(OpenDirectory(dir.path()), recorder);
    ASSERT_TRUE(running.WaitForState(SourceState::kFollowing));
    std::vector<std::string> expected;
    {
      JournalWriter writer(dir.File("system.journal"));
      for (int first = 0; first < kEntries; first += kBatch) {
        std::vector<JournalEntry> batch;
        for (int i = first; i < first + kBatch; ++i) {
          batch.push_back(Auth("entry " + std::to_string(i)));
          expected.push_back(Line(batch.back().message.value()));
        }
        writer.Write(batch);
      }
      writer.Write({Auth("sentinel")});
    }
    expected.push_back(Line("sentinel"));
    ASSERT_TRUE(recorder.WaitForLine(Line("sentinel")))
        << recorder.lines().size() << " of " << expected.size() << " delivered, the last "
        << (recorder.lines().empty() ? "" : recorder.lines().back());
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "entry " << i;
  }
}

// Entries without a message, as any local user can write them, are passed over without
// a wait each once later entries follow them: a run of them holds nothing up.
TEST_F(JournalSourceTest, EntriesWithoutAMessageHoldNothingUp) {
  constexpr int kEntries = 5000;  // at a wait of even 2 ms each, longer than kPatience
  Start();
  ASSERT_TRUE(running_->WaitForState(SourceState::kFollowing));
  std::vector<JournalEntry> entries(kEntries, JournalEntry{std::nullopt, 4, "sshd"});
  entries.push_back(Auth("after them"));
  AppendToJournal(dir_.File("system.journal"), entries);
  ASSERT_TRUE(recorder_.WaitForLine(Line("after them")));
  EXPECT_THAT(recorder_.lines(), ElementsAre(Line("after them")));
}

TEST(JournalSourceWaitTest, WaitsForAJournalDirectoryThatDoesNotExistYet) {
  TempDir parent;
  const std::string directory = parent.File("journal");
  Recorder recorder;
  RunningSource running(OpenDirectory(directory), recorder);
  ASSERT_TRUE(running.WaitForState(SourceState::kWaiting));

  fs::create_directory(directory);
  AppendToJournal(directory + "/system.journal", {Auth("one")});
  ASSERT_TRUE(recorder.WaitForLineCount(1));
  EXPECT_THAT(recorder.lines(), ElementsAre(Line("one")));
  EXPECT_EQ(running.source().state(), SourceState::kFollowing);
}

// Where a host's journal directory is mounted in again, say: the entries delivered before
// are not delivered twice.
TEST(JournalSourceWaitTest, GoesOnAfterTheLastEntryWhenTheDirectoryComesBack) {
  TempDir parent;
  const std::string directory = parent.File("journal");
  fs::create_directory(directory);
  AppendToJournal(directory + "/system.journal", {Auth("one"), Auth("two")});
  Recorder recorder;
  RunningSource running(OpenDirectory(directory), recorder);
  ASSERT_TRUE(recorder.WaitForLineCount(2));

  fs::rename(directory + "/system.journal", parent.File("saved.journal"));
  fs::remove(directory);
  ASSERT_TRUE(running.WaitForState(SourceState::kWaiting));

  fs::create_directory(directory);
  fs::rename(parent.File("saved.journal"), directory + "/system.journal");
  AppendToJournal(directory + "/system.journal", {Auth("three")});
  ASSERT_TRUE(recorder.WaitForLineCount(3));
  AppendToJournal(directory + "/system.journal", {Auth("sentinel")});
  ASSERT_TRUE(recorder.WaitForLineCount(4));
  EXPECT_THAT(recorder.lines(),
              ElementsAre(Line("one"), Line("two"), Line("three"), Line("sentinel")));
  EXPECT_EQ(running.source().state(), SourceState::kFollowing);
}

TEST_F(JournalSourceTest, StartsAfterTheCursorOfAnEarlierRun) {
  AppendToJournal(dir_.File("a.journal"), {Auth("one"), Auth("two")});
  const std::string cursor = CursorOfAnEarlierRun(2);
  ASSERT_THAT(cursor, Not(IsEmpty()));
  AppendToJournal(dir_.File("a.journal"), {Auth("three"), Auth("four")});

  auto source = OpenDirectory(dir_.path(), cursor);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->cursor(), cursor);  // before anything is delivered
  EXPECT_TRUE(source->started_at_saved_position());
  running_ = std::make_unique<RunningSource>(std::move(source), recorder_);
  Settle(dir_.File("a.journal"));
  EXPECT_THAT(recorder_.lines(), ElementsAre(Line("three"), Line("four"), Line("sentinel")));
}

// The entry of the cursor was vacuumed away: reading starts at the first entry after it,
// which has not been delivered yet.
TEST_F(JournalSourceTest, StartsAtTheNextEntryWhenTheCursorsEntryIsGone) {
  AppendToJournal(dir_.File("old.journal"), {Auth("one"), Auth("two")});
  const std::string cursor = CursorOfAnEarlierRun(2);
  AppendToJournal(dir_.File("new.journal"), {Auth("three"), Auth("four")});
  fs::remove(dir_.File("old.journal"));

  Start(cursor);
  EXPECT_FALSE(running_->source().started_at_saved_position());
  Settle(dir_.File("new.journal"));
  EXPECT_THAT(recorder_.lines(), ElementsAre(Line("three"), Line("four"), Line("sentinel")));
}

// What a saved state keeps with the counts: inside the sink, the position of exactly the
// entry being handed out (the published cursor lags behind in a long run of entries);
// once Run has returned, that of the last one handed out.
TEST_F(JournalSourceTest, ThePositionInsideTheSinkIsThatOfTheEntryHandedOut) {
  AppendToJournal(dir_.File("a.journal"),
                  {Auth("one"), Auth("two"), {std::nullopt, 4, "sshd"}, Auth("three")});
  auto source = OpenDirectory(dir_.path());
  std::vector<std::optional<JournalPosition>> positions;
  source->Run([&](std::string_view) {
    positions.push_back(source->journal_position());
    if (positions.size() == 2) source->Stop();
  });
  ASSERT_EQ(positions.size(), 2u);
  ASSERT_TRUE(positions[0] && positions[1]);
  EXPECT_NE(positions[0], positions[1]);
  EXPECT_EQ(source->journal_position(), positions[1]);

  for (const auto& [after, expected] :
       {std::pair{positions[0]->cursor, std::vector{Line("two"), Line("three")}},
        std::pair{positions[1]->cursor, std::vector{Line("three")}}}) {
    Recorder recorder;
    RunningSource running(OpenDirectory(dir_.path(), after), recorder);
    ASSERT_TRUE(recorder.WaitForLine(Line("three")));
    EXPECT_EQ(recorder.lines(), expected);
  }
}

TEST_F(JournalSourceTest, HasNoPositionBeforeTheFirstEntry) {
  auto source = OpenDirectory(dir_.path());
  EXPECT_EQ(source->journal_position(), std::nullopt);
  EXPECT_FALSE(source->started_at_saved_position());
}

TEST(JournalSourceOpenTest, RefusesWhatCannotBeFollowed) {
  TempDir dir;
  const std::string file = dir.File("not-a-directory");
  { std::ofstream(file) << "text"; }
  AppendToJournal(dir.File("a.journal"), {Auth("one")});
  struct Case {
    std::string directory;
    std::string after_cursor;
    std::string error;
  } cases[] = {
      {file, "", "open journal " + file + ": not a directory"},
      {dir.path(), "no cursor", "journal cursor \"no cursor\": invalid argument"},
  };
  for (const Case& c : cases) {
    auto opened = JournalSource::Open({.directory = c.directory, .after_cursor = c.after_cursor});
    ASSERT_FALSE(opened) << c.directory;
    EXPECT_EQ(opened.error().message(), c.error);
  }
}

// As a user without the right to read the journal: Open fails with a message that says
// what is missing, instead of counting nothing without a word.
TEST(JournalSourceOpenTest, RefusesAJournalItMayNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string machine = dir.File("0123456789abcdef0123456789abcdef");
  fs::create_directory(machine);
  AppendToJournal(machine + "/system.journal", {Auth("one")});
  struct Case {
    const char* name;
    fs::perms machine_directory;
    fs::perms journal_file;
    std::string unreadable;
  } cases[] = {
      {"file", fs::perms(0755), fs::perms(0640), machine + "/system.journal"},
      {"directory", fs::perms(0700), fs::perms(0644), machine},
  };
  for (const Case& c : cases) {
    fs::permissions(machine, c.machine_directory);
    fs::permissions(machine + "/system.journal", c.journal_file);
    const std::string expected = "cannot read journal " + c.unreadable +
                                 ": permission denied (run as root or as a member of the group "
                                 "systemd-journal or adm)";
    // The child takes the identity of nobody.
    EXPECT_TRUE(PassesInChild([&] {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        return false;
      }
      auto opened = JournalSource::Open({.directory = dir.path()});
      return !opened && opened.error().message() == expected;
    })) << c.name
        << ": expected the error " << expected;
  }
}

// The local journal is every file of it: journald files what a user sends, sudo and su
// entries among it, under user-UID.journal, beside the system journal.
TEST(JournalSourceLocalTest, ReadsUsersJournalsBesideTheSystemJournal) {
  std::string machine_id;
  std::ifstream("/etc/machine-id") >> machine_id;
  if (::geteuid() != 0 || machine_id.empty() || !fs::is_directory("/var/log/journal")) {
    GTEST_SKIP() << "needs root, /etc/machine-id and /var/log/journal to mount over";
  }
  TempDir persistent;
  TempDir empty;
  const std::string machine = persistent.File(machine_id);
  fs::create_directory(machine);
  AppendToJournal(machine + "/system.journal", {Auth("from the system journal")});
  AppendToJournal(machine + "/user-1000.journal", {AuthPriv("from a user's journal")});

  // In a private mount namespace, the directories above stand in for the host's journal.
  EXPECT_TRUE(PassesInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(persistent.path().c_str(), "/var/log/journal", nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    if (fs::is_directory("/run/log/journal") &&
        ::mount(empty.path().c_str(), "/run/log/journal", nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    auto opened = JournalSource::Open({});
    if (!opened) return false;
    JournalSource& source = *opened.value();
    std::vector<std::string> lines;
    source.Run([&](std::string_view line) {
      lines.emplace_back(line);
      if (lines.size() == 2) source.Stop();
    });
    return lines == std::vector{Line("from the system journal"), Line("from a user's journal")};
  }));
}

TEST(JournalSourceStopTest, StopEndsRunWhereverItWaits) {
  TempDir dir;
  AppendToJournal(dir.File("a.journal"), {Auth("one")});
  struct Case {
    const char* name;
    std::string directory;
    SourceState waiting_in;
    size_t lines;
  } cases[] = {
      {"at the end of the journal", dir.path(), SourceState::kFollowing, 1},
      {"for the journal to appear", dir.File("absent"), SourceState::kWaiting, 0},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    auto source = OpenDirectory(c.directory);
    ASSERT_TRUE(source);
    RunningSource running(std::move(source), recorder);
    ASSERT_TRUE(running.WaitForState(c.waiting_in)) << c.name;
    ASSERT_TRUE(recorder.WaitForLineCount(c.lines)) << c.name;
    running.source().Stop();
    EXPECT_TRUE(running.WaitUntilEnded()) << c.name;
    EXPECT_EQ(running.source().state(), SourceState::kStopped) << c.name;
    EXPECT_EQ(running.source().failure(), std::nullopt) << c.name;
  }
}

TEST(JournalSourceStopTest, RunAfterStopReturnsAtOnce) {
  TempDir dir;
  AppendToJournal(dir.File("a.journal"), {Auth("one")});
  auto source = OpenDirectory(dir.path());
  ASSERT_TRUE(source);
  source->Stop();
  std::vector<std::string> lines;
  source->Run([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(source->state(), SourceState::kStopped);
}

}  // namespace
}  // namespace vigilon::source::testing
