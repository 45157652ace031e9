/*
 * Stamps each notice with the local time and passes it as one string to the sink chosen at
 * construction; a fatal notice takes the same path before the stack dump and the exit.
 */
#include "source/notices.h"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/process.h"
#include "common/system_call.h"

namespace vigilon::source {

namespace {

void WriteLineToStderr(std::string_view line) {
  // Sinks get lines without a line feed, so it is added here, and both go out in one WriteAll
  // call.
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

void DumpStackToStderr() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

std::string NoticeTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // The result is 20 characters long, which fits the 32 bytes along with the terminating null.
  size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, length);
}

Notices::Notices(NoticeSink sink) : sink_(sink ? std::move(sink) : WriteLineToStderr) {}

void Notices::Write(std::string_view text) const {
  std::string line = NoticeTimePrefix();
  line += text;
  sink_(line);
}

void Notices::Fatal(std::string_view text) const {
  std::string line = "FATAL -- ";
  line += text;
  Write(line);
  DumpStackToStderr();
  ExitProcess(1);
}

}  // namespace vigilon::source
