// Runs a line source on the thread that counts its lines, so that an exception thrown
// there ends the process with a message and a status instead of std::terminate.
#pragma once

#include <functional>

#include "source/line_source.h"

namespace vigilon::source {

// Calls source.Run(sink), then after_run when given. Should an exception escape either,
// from reading, from the sink or from what comes after, writes the notice "Following the
// log failed: <what>" on standard error and ends the process with exit status 1.
void RunOrExit(LineSource& source, const LineSink& sink,
               const std::function<void()>& after_run = nullptr);

}  // namespace vigilon::source
