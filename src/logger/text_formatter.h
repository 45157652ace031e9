// The logger's text form for standard error: key=value pairs, or a coloured line when the
// output is a terminal.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "logger/entry_formatter.h"

namespace vigilon::logger {

// When the logger was initialised, at process start; the coloured line counts seconds from it.
std::chrono::system_clock::time_point LoggerStartTime();

class TextFormatter : public EntryFormatter {
 public:
  explicit TextFormatter(bool timestamps = true,
                         std::chrono::system_clock::time_point start = LoggerStartTime());

  // Decides between the coloured and the plain variant at the first entry, from whether that
  // entry's output is a terminal, and keeps to that decision.
  std::string Format(const Entry& entry) override;

 private:
  std::string FormatPlain(const Entry& entry) const;
  std::string FormatColoured(const Entry& entry) const;

  bool timestamps_;
  std::chrono::system_clock::time_point start_;
  std::optional<bool> coloured_;
};

}  // namespace vigilon::logger
