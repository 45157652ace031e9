#include "state/state_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "state/atomic_file.h"

namespace vigilon::state {
namespace {

const std::string kLog = "/var/log/auth.log";
const SourceId kLogFile{std::string(kFileSource), kLog};
const SourceId kLocalJournal{std::string(kJournalSource), ""};
const std::string kAccepted =
    "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2";

// A source that stands where the test says: a file by default.
class FakeSource final : public source::LineSource {
 public:
  void Run(const source::LineSink&) override {}
  void Stop() override {}
  source::SourceState state() const override { return source::SourceState::kFollowing; }
  std::optional<source::FilePosition> file_position() const override { return position; }
  std::optional<source::JournalPosition> journal_position() const override { return cursor; }
  std::optional<source::FilePosition> position =
      source::FilePosition{.device = 1, .inode = 2, .offset = 3, .fingerprint = "abc"};
  std::optional<source::JournalPosition> cursor;
};

FakeSource JournalAt(std::string cursor) {
  FakeSource source;
  source.position.reset();
  source.cursor = source::JournalPosition{std::move(cursor)};
  return source;
}

class StateKeeperTest : public ::testing::Test {
 protected:
  StateKeeperTest() {
    char pattern[] = "/tmp/vigilon-state-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~StateKeeperTest() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/state"; }

  // Counts three lines in a collector and saves them at the end, as a first run does.
  void SaveThree(const SourceId& id = kLogFile) { SaveThree(id, source_); }
  void SaveThree(const SourceId& id, const FakeSource& source) {
    metrics::VigilonCollector collector;
    StateKeeper keeper(Path(), id, collector);
    for (int i = 0; i < 3; ++i) {
      collector.CountLine(kAccepted);
      keeper.AfterLine(source);
    }
    keeper.AtEnd(source);
  }
  std::uint64_t AliceIn(const metrics::VigilonCollector& collector) const {
    return collector.sshLoginSuccessCount().Value({"alice", "10.0.0.5"});
  }

  std::string dir_;
  FakeSource source_;
};

TEST_F(StateKeeperTest, RestoresTheCountsAndThePositionSavedAtTheEnd) {
  SaveThree();
  EXPECT_FALSE(std::filesystem::exists(Path() + ".tmp"));
  metrics::VigilonCollector collector;
  StateKeeper keeper(Path(), kLogFile, collector);
  EXPECT_EQ(keeper.Restore(), source::SourcePosition(*source_.position));
  EXPECT_EQ(AliceIn(collector), 3u);
}

TEST_F(StateKeeperTest, RestoresTheCountsAndTheCursorOfTheJournal) {
  const FakeSource journal = JournalAt("s=1;i=2a");
  SaveThree(kLocalJournal, journal);
  metrics::VigilonCollector collector;
  StateKeeper keeper(Path(), kLocalJournal, collector);
  EXPECT_EQ(keeper.Restore(), source::SourcePosition(*journal.cursor));
  EXPECT_EQ(AliceIn(collector), 3u);
}

// A state saved for a file is never applied to the journal, nor one of the journal to a
// file, nor one of a journal directory to the local journal.
TEST_F(StateKeeperTest, RestoresNothingSavedForAnotherKindOfSource) {
  const SourceId mounted_journal{std::string(kJournalSource), "/host/var/log/journal"};
  const struct {
    SourceId saved_for;
    FakeSource source;
    SourceId restored_for;
  } cases[] = {
      {kLogFile, source_, kLocalJournal},
      {kLocalJournal, JournalAt("s=1;i=2a"), kLogFile},
      {mounted_journal, JournalAt("s=1;i=2a"), kLocalJournal},
  };
  for (const auto& c : cases) {
    SaveThree(c.saved_for, c.source);
    metrics::VigilonCollector collector;
    StateKeeper keeper(Path(), c.restored_for, collector);
    EXPECT_EQ(keeper.Restore(), std::nullopt) << c.saved_for.kind << " " << c.saved_for.identity;
    EXPECT_EQ(AliceIn(collector), 0u);
  }
}

// Lines counted in batches are saved with the position after them, even those whose
// batch was not applied yet.
TEST_F(StateKeeperTest, SavesTheCountsOfLinesStillWaitingInABatch) {
  {
    metrics::VigilonCollector collector;
    StateKeeper keeper(Path(), kLogFile, collector);
    for (int i = 0; i < 3; ++i) {
      collector.CountLineLater(kAccepted);
      keeper.AfterLine(source_);
    }
    ASSERT_EQ(AliceIn(collector), 0u) << "three lines make no full batch";
    keeper.AtEnd(source_);
  }
  metrics::VigilonCollector collector;
  StateKeeper keeper(Path(), kLogFile, collector);
  EXPECT_EQ(keeper.Restore(), source::SourcePosition(*source_.position));
  EXPECT_EQ(AliceIn(collector), 3u);
}

TEST_F(StateKeeperTest, RestoresNothingFromAStateThatDoesNotFit) {
  SaveThree();
  Result<SavedState> good = DecodeState(*ReadWholeFile(Path()));
  ASSERT_TRUE(good);
  SavedState other_source = *good;
  other_source.source_identity = "/var/log/secure";
  SavedState no_position = *good;
  no_position.position.reset();
  // A file's state whose position is a cursor, and a journal's with an empty cursor (which
  // would read the journal from its head on top of the restored counts).
  SavedState cursor_for_file = *good;
  cursor_for_file.position = source::JournalPosition{"s=1;i=2a"};
  SavedState empty_cursor = *good;
  empty_cursor.source_kind = kJournalSource;
  empty_cursor.source_identity = "";
  empty_cursor.position = source::JournalPosition{""};
  const struct {
    SavedState state;
    SourceId restored_for;
  } cases[] = {{other_source, kLogFile},
               {no_position, kLogFile},
               {cursor_for_file, kLogFile},
               {empty_cursor, kLocalJournal}};
  for (const auto& [bad, restored_for] : cases) {
    ASSERT_FALSE(ReplaceFileAtomically(Path(), EncodeState(bad)));
    metrics::VigilonCollector collector;
    StateKeeper keeper(Path(), restored_for, collector);
    EXPECT_EQ(keeper.Restore(), std::nullopt);
    EXPECT_EQ(AliceIn(collector), 0u);
  }
}

// Families come and go between runs (the rule set or the rule files changed): the counts
// of a family the rules define are restored by name; a saved family that is gone or has
// other label names now is left out, and the rest of the state still applies.
TEST_F(StateKeeperTest, RestoresTheFamiliesOfRuleFilesAndLeavesOutThoseThatChanged) {
  auto rule = [](std::string name, std::string family) {
    return classify::RuleDefinition{.name = std::move(name),
                                    .pattern = R"(Connection (?:reset|closed) by (?P<a>\S+))",
                                    .family = std::move(family),
                                    .help = "Resets",
                                    .labels = {{"ip_address", "a", "", {}}}};
  };
  auto rules = classify::RuleSet::Build(
      {rule("reset", "vigilon_reset_total"), rule("changed", "vigilon_changed_total")});
  ASSERT_TRUE(rules) << rules.error().message();
  const std::string reset = "Mar  3 10:15:01 web1 sshd[1]: Connection reset by 203.0.113.9 port 1";
  {
    metrics::VigilonCollector collector(*rules, classify::Timestamps::kTraditional);
    StateKeeper keeper(Path(), kLogFile, collector);
    for (const std::string& line : {kAccepted, reset, reset}) {
      collector.CountLine(line);
      keeper.AfterLine(source_);
    }
    keeper.AtEnd(source_);
  }
  Result<SavedState> saved = DecodeState(*ReadWholeFile(Path()));
  ASSERT_TRUE(saved);
  std::erase_if(saved->families,
                [](const SavedFamily& f) { return f.name == "vigilon_changed_total"; });
  saved->families.push_back(
      {.name = "vigilon_gone_total", .label_names = {"username"}, .children = {{{"bob"}, 1}}});
  saved->families.push_back({.name = "vigilon_changed_total",
                             .label_names = {"address"},
                             .children = {{{"198.51.100.1"}, 7}}});
  ASSERT_FALSE(ReplaceFileAtomically(Path(), EncodeState(*saved)));

  const auto restore = [&](std::shared_ptr<const classify::RuleSet> rules) {
    auto collector =
        std::make_unique<metrics::VigilonCollector>(rules, classify::Timestamps::kTraditional);
    StateKeeper keeper(Path(), kLogFile, *collector);
    return std::pair(keeper.Restore(), std::move(collector));
  };
  auto [position, collector] = restore(*rules);
  EXPECT_EQ(position, source::SourcePosition(*source_.position));
  EXPECT_EQ(AliceIn(*collector), 1u);
  EXPECT_EQ(collector->FindFamily("vigilon_reset_total")->Value({"203.0.113.9"}), 2u);
  EXPECT_EQ(collector->FindFamily("vigilon_changed_total")->ChildCount(), 0u);

  // The rule files gone: the ten families keep their counts all the same.
  auto [without_files, ten] = restore(classify::RuleSet::Standard());
  EXPECT_EQ(without_files, source::SourcePosition(*source_.position));
  EXPECT_EQ(AliceIn(*ten), 1u);
  EXPECT_EQ(ten->FindFamily("vigilon_reset_total"), nullptr);
}

// A process killed soon after start goes on from what it counted at its first catch-up.
TEST_F(StateKeeperTest, SavesWhenTheSourceFirstCaughtUpAndOnlyThen) {
  metrics::VigilonCollector collector;
  StateKeeper keeper(Path(), kLogFile, collector);
  keeper.CaughtUp(source_);
  EXPECT_FALSE(std::filesystem::exists(Path())) << "nothing counted yet";
  collector.CountLine(kAccepted);
  keeper.AfterLine(source_);
  keeper.CaughtUp(source_);
  EXPECT_FALSE(std::filesystem::exists(Path())) << "only the first catch-up saves";

  metrics::VigilonCollector second_run;
  StateKeeper second_keeper(Path(), kLogFile, second_run);
  second_run.CountLine(kAccepted);
  second_keeper.AfterLine(source_);
  second_keeper.CaughtUp(source_);
  ASSERT_TRUE(std::filesystem::exists(Path()));
  std::filesystem::remove(Path());
  second_run.CountLine(kAccepted);
  second_keeper.AfterLine(source_);
  second_keeper.CaughtUp(source_);
  EXPECT_FALSE(std::filesystem::exists(Path())) << "then every 10 s, as before";
}

TEST_F(StateKeeperTest, SavesOnlyOnceTheIntervalHasPassedOrAtTheEnd) {
  metrics::VigilonCollector collector;
  StateKeeper keeper(Path(), kLogFile, collector);
  collector.CountLine(kAccepted);
  keeper.AfterLine(source_);
  EXPECT_FALSE(std::filesystem::exists(Path())) << "not before the interval";
  source_.position.reset();
  keeper.AtEnd(source_);
  EXPECT_FALSE(std::filesystem::exists(Path())) << "never without a position";
  source_.position = source::FilePosition{.device = 1, .inode = 2, .offset = 9, .fingerprint = ""};
  keeper.AtEnd(source_);
  EXPECT_TRUE(std::filesystem::exists(Path()));
}

}  // namespace
}  // namespace vigilon::state
