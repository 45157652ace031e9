/*
 * Turns an exception from the reading or the step after it into one notice and an exit; a normal
 * return reaches the caller, even when the source ended in kFailed.
 */
#include "source/run_or_exit.h"

#include <exception>
#include <string>

#include "common/process.h"
#include "source/notices.h"

namespace vigilon::source {

namespace {

[[noreturn]] void FailedWith(std::string_view what) {
  Notices(nullptr).Write("Following the log failed: " + std::string(what));
  ExitProcess(1);
}

}  // namespace

void RunOrExit(LineSource& source, const LineSink& sink, const std::function<void()>& after_run) {
  try {
    source.Run(sink);
    if (after_run) after_run();
  } catch (const std::exception& error) {
    FailedWith(error.what());
  } catch (...) {
    FailedWith("unknown exception");
  }
}

}  // namespace vigilon::source
