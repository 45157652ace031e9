// vigilon_ruletool test: the lines of logs classified as the exporter would count them.
#pragma once

#include <cstdio>

#include "ruletool/command_line.h"

namespace vigilon::ruletool {

// Classifies every line of the logs of `run` (standard input for none, or for "-") and
// writes to `out` the outcome of each line, then the summary (to `err` with
// run.unmatched_only, when `out` holds only the unmatched lines). A problem of the rules
// or a log that cannot be read goes to `err`. Returns the exit status: 0, or 1 when the
// rules could not be loaded or a log not be read.
int RunTest(const Invocation& run, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace vigilon::ruletool
