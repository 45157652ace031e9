// Output writers of the logger: the interface, and the writer for an open descriptor
// (standard error by default).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::logger {

struct WriteOutcome {
  std::size_t written = 0;
  Status error;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all the bytes of one formatted entry; called with the logger's lock held.
  virtual WriteOutcome Write(std::string_view bytes) = 0;
  // Whether the bytes end up on a terminal; the text form colours its lines then.
  virtual bool IsTerminal() const { return false; }
};

// Writes to a descriptor the writer does not own. `name` is the path its errors show.
class DescriptorWriter : public Writer {
 public:
  DescriptorWriter(int fd, std::string name);
  WriteOutcome Write(std::string_view bytes) override;
  bool IsTerminal() const override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace vigilon::logger
