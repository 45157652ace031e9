/*
 * Sends formatted entries to an open descriptor through WriteAll and turns a reported error number
 * into an error carrying the writer's name.
 */
#include "logger/writer.h"

#include <unistd.h>

#include <utility>

#include "logger/file.h"

namespace vigilon::logger {

DescriptorWriter::DescriptorWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

WriteOutcome DescriptorWriter::Write(std::string_view bytes) {
  const WriteAllOutcome outcome = WriteAll(fd_, bytes);
  // The byte count is returned on failure too, beside the error.
  if (outcome.errnum != 0) return {outcome.written, PathError("write", name_, outcome.errnum)};
  return {outcome.written, std::nullopt};
}

// isatty issues the terminal-attributes request (TCGETS) on the descriptor.
bool DescriptorWriter::IsTerminal() const { return ::isatty(fd_) == 1; }

}  // namespace vigilon::logger
