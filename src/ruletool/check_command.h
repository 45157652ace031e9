// vigilon_ruletool check: rule files read as the exporter reads them at start-up.
#pragma once

#include <cstdio>

#include "ruletool/command_line.h"

namespace vigilon::ruletool {

// Checks the files of `run` (names or globs). Problems go to `err`, one line each; with
// none, one line per file to `out`. Returns the exit status: 0, or 1 on a problem.
int RunCheck(const Invocation& run, std::FILE* out, std::FILE* err);

}  // namespace vigilon::ruletool
