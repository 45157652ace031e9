/*
 * Runs a SourceRunner on a real log file in a temporary directory and checks what reaches its line
 * callback. The tests write the file, start the runner, wait on the Recorder for the expected
 * lines and only then look at state, counts or the recorded list. Waiting first matters because
 * lines arrive asynchronously after Start. Stopping is covered explicitly, immediately after the
 * start, and through the destructor.
 */
#include "app/source_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "source/file/follow_harness.h"

namespace vigilon::app {
namespace {

using source::file::testing::AppendFile;
using source::file::testing::Recorder;
using source::file::testing::TempDir;
using source::file::testing::WriteFile;

class SourceRunnerTest : public ::testing::Test {
 protected:
  void Start() {
    runner_.Start({.VigilonPath = path_},
                  [this](std::string_view line) { recorder_.OnLine(line); });
  }

  // Declaration order matters: path_ is built from dir_, and runner_ comes last so that it is
  // destroyed first, ending the source while the recorder its callback uses and the directory it
  // reads still exist.
  TempDir dir_;
  const std::string path_ = dir_.File("auth.log");
  Recorder recorder_;
  SourceRunner runner_;
};

TEST_F(SourceRunnerTest, DeliversLinesUntilStoppedAndNoneAfter) {
  WriteFile(path_, "first\nsecond\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLineCount(2));
  AppendFile(path_, "third\n");
  // Waiting for this line before Stop() makes the expected list exact; otherwise the stop could
  // come before the line was delivered.
  ASSERT_TRUE(recorder_.WaitForLine("third"));

  runner_.Stop();
  AppendFile(path_, "after stop\n");
  // Nothing may read the file any more; give a wrongly running source time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder_.lines(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(SourceRunnerTest, ReportsTheStateAndCountsOfTheSource) {
  EXPECT_EQ(runner_.state(), source::SourceState::kStarting) << "nothing opened yet";
  EXPECT_EQ(runner_.stats().lines_read, 0u);

  WriteFile(path_, "first\nsecond\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLineCount(2));
  AppendFile(path_, "third\n");
  ASSERT_TRUE(recorder_.WaitForLine("third"));
  EXPECT_EQ(runner_.state(), source::SourceState::kFollowing);
  // Two lines from the first write and one appended make three.
  EXPECT_EQ(runner_.stats().lines_read, 3u);

  runner_.Stop();
  EXPECT_EQ(runner_.state(), source::SourceState::kStopped);
  EXPECT_EQ(runner_.stats().lines_read, 3u) << "counts stay readable after the stop";
}

TEST_F(SourceRunnerTest, StopsWhileTheSourceIsStillOpeningOrWaiting) {
  // Stop right after Start may find the source opening, running or waiting for lines;
  // in each case it must return and leave nothing running.
  WriteFile(path_, "");
  // The state that Stop() meets depends on thread timing, so one round would cover just one of the
  // cases; repeating gives the others a chance.
  for (int round = 0; round < 20; ++round) {
    SourceRunner runner;
    runner.Start({.VigilonPath = path_}, [](std::string_view) {});
    runner.Stop();
  }
}

TEST_F(SourceRunnerTest, DestructionStopsARunningSource) {
  WriteFile(path_, "only\n");
  {
    // A local runner, not the fixture's, so that its destructor runs at the end of this block,
    // before the check below.
    SourceRunner runner;
    runner.Start({.VigilonPath = path_}, [this](std::string_view line) { recorder_.OnLine(line); });
    ASSERT_TRUE(recorder_.WaitForLine("only"));
  }
  EXPECT_EQ(recorder_.lines(), std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace vigilon::app
