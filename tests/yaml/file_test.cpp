/*
 * Checks ReadFile against real files in a fresh directory under /tmp, made before each test and
 * removed after it. Tests put a file in place with Write and hand the returned path to ReadFile.
 * They expect the content back unchanged, errors with an exact text, and a size limit that holds
 * even for input without an end.
 */
#include "yaml/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vigilon::yaml {
namespace {

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/yaml_file_test_XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern has to be a writable array and dir_ is set
    // only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(ReadFileTest, ReadsTheWholeFile) {
  const std::string content = "log:\n  level: info\n" + std::string(100000, '#') + "\n";
  const Result<std::string> text = ReadFile(Write("config.yaml", content));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, content);
}

TEST_F(ReadFileTest, ErrorsNameTheOperationThePathAndTheReason) {
  const Result<std::string> missing = ReadFile(dir_ + "/missing.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing.yaml: no such file or directory");

  const Result<std::string> through_file = ReadFile(Write("plain", "x") + "/config.yaml");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().message(), "open " + dir_ + "/plain/config.yaml: not a directory");

  // Opening a directory for reading succeeds on Linux; the failure comes with the first read,
  // hence "read" rather than "open".
  const Result<std::string> directory = ReadFile(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir_ + ": is a directory");
}

TEST_F(ReadFileTest, RefusesFilesBeyondTheLimit) {
  // One byte too many is refused, while exactly kMaxFileSize bytes still pass below.
  const std::string path = Write("huge.yaml", std::string(kMaxFileSize + 1, '#'));
  const Result<std::string> text = ReadFile(path);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "read " + path + ": file is larger than 1048576 bytes");

  EXPECT_TRUE(ReadFile(Write("limit.yaml", std::string(kMaxFileSize, '#'))));
}

TEST_F(ReadFileTest, EndlessFilesEndAtTheLimit) {
  // /dev/zero reports size 0 but never ends, so only counting the bytes actually read can stop
  // here.
  const Result<std::string> text = ReadFile("/dev/zero");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "read /dev/zero: file is larger than 1048576 bytes");
}

}  // namespace
}  // namespace vigilon::yaml
