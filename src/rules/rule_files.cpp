/*
 * Expands the entries one after another into a flat list of paths, passing plain names through
 * untouched and giving globs to the system's glob(), and stops at the first glob that fails.
 */
#include "rules/rule_files.h"

#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vigilon::rules {

namespace {

bool IsGlob(const std::string& entry) { return entry.find_first_of("*?[") != std::string::npos; }

Result<std::vector<std::string>> Expand(const std::string& pattern) {
  glob_t found{};
  const int status = ::glob(pattern.c_str(), GLOB_ERR, nullptr, &found);
  // The paths are copied because globfree releases the strings glob allocated.
  std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  const int error = errno;
  ::globfree(&found);
  switch (status) {
    case 0:
      break;
    case GLOB_NOMATCH:
      return Error(pattern + ": no file matches");
    case GLOB_ABORTED:
      return Error(pattern + ": " + std::strerror(error));
    default:
      return Error(pattern + ": cannot be expanded");
  }
  // glob() sorts by the locale's collation; sorting again by bytes gives the same order under
  // every locale.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

Result<std::vector<std::string>> ExpandRuleFiles(const std::vector<std::string>& entries) {
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    if (!IsGlob(entry)) {
      files.push_back(entry);
      continue;
    }
    Result<std::vector<std::string>> matched = Expand(entry);
    if (!matched) return matched.error();
    // A file that two entries match is listed twice.
    files.insert(files.end(), matched->begin(), matched->end());
  }
  return files;
}

}  // namespace vigilon::rules
