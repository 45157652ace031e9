// Which files a list of rule-file names and globs stands for.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace vigilon::rules {

// Each entry in turn: a name without the glob characters * ? [ stands for itself
// (whether it can be read is found when it is read); a glob for the files it matches,
// in byte order of their names, and it must match one at least. Fails with
// "<glob>: no file matches" or "<glob>: <reason>" when the glob cannot be expanded.
Result<std::vector<std::string>> ExpandRuleFiles(const std::vector<std::string>& entries);

}  // namespace vigilon::rules
