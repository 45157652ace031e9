// What the logger needs of a formatter: one entry in, the bytes of one line out.
#pragma once

#include <string>

#include "logger/entry.h"

namespace vigilon::logger {

class EntryFormatter {
 public:
  virtual ~EntryFormatter() = default;
  // Called with the logger's lock held, so an implementation may keep state unguarded.
  virtual std::string Format(const Entry& entry) = 0;
};

}  // namespace vigilon::logger
