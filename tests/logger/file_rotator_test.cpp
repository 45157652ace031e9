/*
 * Drives the rotator through real files in a fresh temporary directory and compares the files left
 * behind with the expected set. The clock is now_, which the rotator reads through a callback, so
 * a test moves time forward by changing that field instead of sleeping. Seeded files and changes
 * to path_ come before Make, because the path is handed over there. The final test installs a
 * rotator as the logger's output and writes to it from several threads.
 */
#include "logger/file_rotator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <limits>
#include <map>
#include <regex>
#include <thread>

#include "logger/configure.h"
#include "logger/line_formatter.h"
#include "logger/log.h"
#include "support.h"

namespace vigilon::logger {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

// Age limits count nanoseconds. The 64-bit operand matters because 3600 times 1'000'000'000 does
// not fit in a 32-bit int.
constexpr std::int64_t kHour = std::int64_t{3600} * 1'000'000'000;
// Stands in for "no limit", for sizes as well as ages.
constexpr std::int64_t kLarge = std::numeric_limits<std::int64_t>::max();

class FileRotatorTest : public ::testing::Test {
 protected:
  // The callback captures the fixture, so the rotator must not be used after the test ends. It
  // reads now_ at the time of the call and therefore sees later changes.
  std::shared_ptr<FileRotator> Make(std::int64_t max_size, std::int64_t max_age = kLarge) {
    return NewFileRotator(path_, max_size, max_age, [this] { return now_; });
  }

  static void WriteOk(FileRotator& rotator, std::string_view line) {
    const WriteOutcome outcome = rotator.Write(line);
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // step.
    ASSERT_FALSE(outcome.error) << outcome.error->message();
    EXPECT_EQ(outcome.written, line.size());
  }

  static std::string WriteError(FileRotator& rotator, std::string_view line) {
    const WriteOutcome outcome = rotator.Write(line);
    EXPECT_EQ(outcome.written, 0u);
    // The fallback text turns an unexpected success into a readable mismatch instead of reading an
    // empty optional.
    return outcome.error ? outcome.error->message() : "no error";
  }

  // Content of the current file and of every numbered predecessor that exists, by suffix.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = item.path().filename().string();
      // Dropping the five characters of "x.log" maps the current file to "" and "x.log.1" to ".1".
      // Other names in the directory are ignored.
      if (name.starts_with("x.log")) files[name.substr(5)] = ReadFile(item.path());
    }
    return files;
  }

  static void SetModified(const std::string& path, std::chrono::system_clock::time_point when) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    // utimes takes the access time first and the modification time second; both get the same
    // value, split into seconds and microseconds.
    const timeval times[2] = {{since_epoch.count() / 1'000'000, since_epoch.count() % 1'000'000},
                              {since_epoch.count() / 1'000'000, since_epoch.count() % 1'000'000}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  TempDir dir_;
  std::string path_ = dir_ / "x.log";
  // Whole seconds, so that modification times set through utimes compare exactly.
  std::chrono::system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

TEST_F(FileRotatorTest, CreatesTheFileAndItsDirectoriesOnlyWhenNeeded) {
  path_ = dir_ / "a/b/x.log";
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto rotator = Make(kLarge);
  struct stat st {};
  // The directories exist as soon as the rotator is built, while the file waits for the first
  // write.
  ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  EXPECT_FALSE(std::filesystem::exists(path_));

  WriteOk(*rotator, "one\n");
  WriteOk(*rotator, "two\n");
  EXPECT_EQ(ReadFile(path_), "one\ntwo\n");
}

TEST_F(FileRotatorTest, RotatesOnlyBeforeAWriteOnceTheSizeExceedsTheLimit) {
  auto rotator = Make(12);
  WriteOk(*rotator, "11111\n");
  WriteOk(*rotator, "22222\n");  // exactly at the limit: no rotation follows
  WriteOk(*rotator, "33333\n");  // past the limit, still in the same file
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"", "11111\n22222\n33333\n"}}));
  // The file holds 18 bytes against a limit of 12, so this write rotates before it stores its own
  // line.
  WriteOk(*rotator, "44444\n");
  EXPECT_EQ(Files(),
            (std::map<std::string, std::string>{{"", "44444\n"}, {".1", "11111\n22222\n33333\n"}}));
}

TEST_F(FileRotatorTest, RotatesOnceTheAgeExceedsTheLimit) {
  auto rotator = Make(kLarge, kHour);
  WriteOk(*rotator, "first\n");
  now_ += 1h;
  WriteOk(*rotator, "exactly an hour\n");
  // At exactly one hour the file was kept; a single nanosecond more makes its age exceed the
  // limit.
  now_ += 1ns;
  WriteOk(*rotator, "later\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"", "later\n"},
                                                         {".1", "first\nexactly an hour\n"}}));
}

TEST_F(FileRotatorTest, KeepsFiveFilesThroughSixRotations) {
  // Seeded beyond the highest suffix that rotation uses, to show that the shifting stops at ".4".
  std::ofstream(path_ + ".5") << "untouched\n";
  auto rotator = Make(0);  // every line after the first in a file rotates
  for (int i = 1; i <= 7; ++i) WriteOk(*rotator, fmt::format("line {}\n", i));
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"", "line 7\n"},
                                                         {".1", "line 6\n"},
                                                         {".2", "line 5\n"},
                                                         {".3", "line 4\n"},
                                                         {".4", "line 3\n"},
                                                         {".5", "untouched\n"}}));
}

TEST_F(FileRotatorTest, MovesAGapUpWithThePredecessorsAboveIt) {
  std::ofstream(path_) << "current\n";
  std::ofstream(path_ + ".1") << "one\n";
  // With ".2" missing, ".3" still moves to ".4" and ".1" to ".2", so the gap ends up at ".3".
  std::ofstream(path_ + ".3") << "three\n";
  auto rotator = Make(0);  // the existing file already exceeds the limit
  WriteOk(*rotator, "new\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"", "new\n"}, {".1", "current\n"}, {".2", "one\n"}, {".4", "three\n"}}));
}

TEST_F(FileRotatorTest, AppendsToAnExistingFileAndCountsItsLength) {
  std::ofstream(path_) << "0123456789\n";
  auto rotator = Make(14);
  WriteOk(*rotator, "ab\n");  // 14 bytes: at the limit
  // 11 existing bytes plus 3 make 14, which is not above the limit. This line brings the file to
  // 17, so the next write rotates.
  WriteOk(*rotator, "cd\n");
  WriteOk(*rotator, "ef\n");
  EXPECT_EQ(Files(),
            (std::map<std::string, std::string>{{"", "ef\n"}, {".1", "0123456789\nab\ncd\n"}}));
}

TEST_F(FileRotatorTest, RotatesAnExistingFileOlderThanTheLimitBeforeTheFirstLine) {
  std::ofstream(path_) << "old\n";
  // The temporary stream has already closed, so no late flush can replace the modification time
  // set here.
  SetModified(path_, now_ - 2h);
  auto rotator = Make(kLarge, kHour);
  WriteOk(*rotator, "new\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"", "new\n"}, {".1", "old\n"}}));
}

TEST_F(FileRotatorTest, AgesAnExistingFileFromItsModificationTime) {
  std::ofstream(path_) << "old\n";
  // Line "b" arrives at an age of exactly 60 minutes and stays; "c" comes one second later and
  // rotates. Counted from the first write, the age at "c" would be just over 30 minutes and
  // nothing would rotate.
  SetModified(path_, now_ - 30min);
  auto rotator = Make(kLarge, kHour);
  WriteOk(*rotator, "a\n");
  now_ += 30min;
  WriteOk(*rotator, "b\n");
  now_ += 1s;
  WriteOk(*rotator, "c\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"", "c\n"}, {".1", "old\na\nb\n"}}));
}

TEST_F(FileRotatorTest, ReportsOpenAndStatFailuresAndTriesAgainAtTheNextWrite) {
  std::ofstream(dir_ / "plain") << "a file\n";
  std::filesystem::create_directory(dir_ / "dir.log");
  std::filesystem::create_symlink(dir_ / "missing/target.log", dir_ / "dangling.log");
  // The cases fail at different steps: a plain file used as a directory already fails in stat, a
  // directory fails in open, and the dangling link fails in open because the directory of its
  // target does not exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_ / "plain/x.log", "stat " + (dir_ / "plain/x.log") + ": not a directory"},
      {dir_ / "dir.log", "open " + (dir_ / "dir.log") + ": is a directory"},
      {dir_ / "dangling.log", "open " + (dir_ / "dangling.log") + ": no such file or directory"},
  };
  for (const auto& [path, error] : cases) {
    path_ = path;
    auto rotator = Make(kLarge);
    EXPECT_EQ(WriteError(*rotator, "a\n"), error);
    EXPECT_EQ(WriteError(*rotator, "b\n"), error);
  }

  path_ = dir_ / "dangling.log";
  auto rotator = Make(kLarge);
  EXPECT_EQ(WriteError(*rotator, "lost\n"), "open " + path_ + ": no such file or directory");
  // Once the target's directory exists, opening through the link can create the file, so the same
  // rotator recovers without being rebuilt.
  std::filesystem::create_directory(dir_ / "missing");
  WriteOk(*rotator, "kept\n");
  EXPECT_EQ(ReadFile(dir_ / "missing/target.log"), "kept\n");
}

TEST_F(FileRotatorTest, AFailedWriteLeavesTheSizeUnchanged) {
  // On Linux, /dev/full opens normally but fails writes with "no space left on device".
  std::filesystem::create_symlink("/dev/full", path_);
  auto rotator = Make(0);
  const std::string error = "write " + path_ + ": no space left on device";
  EXPECT_EQ(WriteError(*rotator, "a\n"), error);
  EXPECT_EQ(WriteError(*rotator, "b\n"), error);  // a counted size would have rotated here
  EXPECT_FALSE(std::filesystem::exists(path_ + ".1"));
}

TEST_F(FileRotatorTest, AFailedRotationIsRetriedAtEveryWriteUntilItSucceeds) {
  auto rotator = Make(0);
  WriteOk(*rotator, "kept\n");
  // A directory with content cannot be removed as a plain file can, so rotation stops at clearing
  // ".4" and the current file keeps its content.
  std::filesystem::create_directories(path_ + ".4/blocker");
  const std::string blocked = "remove " + path_ + ".4: directory not empty";
  EXPECT_EQ(WriteError(*rotator, "lost\n"), blocked);

  // The descriptor number the closed file held is free and now belongs to someone else;
  // the rotator must never touch it.
  const int other = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(WriteError(*rotator, "lost\n"), blocked);
  // F_GETFD gives -1 for a closed descriptor, so this catches a second close of the reused number.
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  ::close(other);

  std::filesystem::remove_all(path_ + ".4");
  // The retried rotation now succeeds and moves "kept" to ".1". The two lines lost in between were
  // reported as errors and appear in neither file.
  WriteOk(*rotator, "back\n");
  EXPECT_EQ(ReadFile(path_), "back\n");
  EXPECT_EQ(ReadFile(path_ + ".1"), "kept\n");
}

TEST_F(FileRotatorTest, ADeletedFileIsReplacedAfterItsRotationFails) {
  auto rotator = Make(10);
  WriteOk(*rotator, "first\n");
  std::filesystem::remove(path_);
  // The open descriptor outlives the removed name. The counted size grows from 6 to 13, above the
  // limit of 10, so the next write tries to rotate and finds nothing to rename.
  WriteOk(*rotator, "unseen\n");  // goes to the deleted file
  EXPECT_EQ(WriteError(*rotator, "x\n"),
            "rename " + path_ + " " + path_ + ".1: no such file or directory");
  WriteOk(*rotator, "y\n");  // a new file under the path
  EXPECT_EQ(ReadFile(path_), "y\n");
}

TEST_F(FileRotatorTest, CloseReportsASecondClose) {
  auto rotator = Make(kLarge);
  // Closing before a file was ever opened is no error and does not prevent later writes. The error
  // below needs a file that was opened and then closed.
  EXPECT_FALSE(rotator->Close());
  WriteOk(*rotator, "a\n");
  EXPECT_FALSE(rotator->Close());
  const Status again = rotator->Close();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "close " + path_ + ": file already closed");
}

TEST(FileRotatorLoggerTest, LinesFromSeveralThreadsStayWholeAcrossRotations) {
  TempDir dir;
  // There is no fixture here, so the test resets the shared logger itself, before and after.
  RestoreDefaults();
  auto formatter = std::make_shared<Formatter>();
  formatter->LogFormat = "%message%\n";
  SetFormatter(formatter);
  // Lines take 65 to 67 bytes, about 53,000 in total, so a limit of 4096 forces many rotations
  // while the threads write.
  SetOutput(NewFileRotator(dir / "x.log", 4096, kLarge));
  {
    // The threads join when the vector is destroyed, so writing has ended before the output is
    // replaced and the files are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) LOG_INFOF("{}:{}:{}", t, i, std::string(60, 'x'));
      });
    }
  }
  RestoreDefaults();
  const std::regex line(R"(\d:\d+:x{60})");
  int count = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
    std::istringstream content(ReadFile(item.path()));
    for (std::string text; std::getline(content, text); ++count) {
      ASSERT_TRUE(std::regex_match(text, line)) << text;
    }
  }
  // Rotation discards old files, so the count cannot be compared with the 800 lines written.
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace vigilon::logger
