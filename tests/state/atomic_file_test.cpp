#include "state/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vigilon::state {
namespace {

namespace fs = std::filesystem;

// A save that fails leaves no temporary file of its own behind, and nothing else touched.
TEST(ReplaceFileAtomically, AFailureLeavesNoTemporaryFileOfItsOwn) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> prepare;
    bool temporary_stays;  // the temporary name was taken by something else
  } cases[] = {
      {"a directory in the way of the rename",
       [](const std::string& path) {
         fs::create_directory(path);
         fs::create_directory(path + "/inside");
       },
       false},
      {"a symbolic link at the temporary name",
       [](const std::string& path) { fs::create_symlink("elsewhere", path + ".tmp"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char pattern[] = "/tmp/vigilon-atomic-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string path = dir + "/state";
    c.prepare(path);
    EXPECT_TRUE(ReplaceFileAtomically(path, "bytes"));
    EXPECT_EQ(fs::exists(fs::symlink_status(path + ".tmp")), c.temporary_stays);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace vigilon::state
