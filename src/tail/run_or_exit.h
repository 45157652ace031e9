// Runs a line source on the thread that counts its lines, so that an exception thrown
// there ends the process with a message and a status instead of std::terminate.
#pragma once

#include "source/line_source.h"

namespace vigilon::tail {

// Calls source.Run(sink). Should an exception escape it, from reading or from the sink,
// writes the notice "Following the log failed: <what>" on standard error and ends the
// process with exit status 1.
void RunOrExit(source::LineSource& source, const source::LineSink& sink);

}  // namespace vigilon::tail
