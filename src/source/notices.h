// Notices of the line sources on standard error: one line each, prefixed with the local
// date and time ("2024/03/03 10:15:01 Successfully reopened /var/log/auth.log").
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vigilon::source {

// Receives each notice as one complete line, without its line feed.
using NoticeSink = std::function<void(std::string_view line)>;

class Notices {
 public:
  // An empty sink writes to standard error.
  explicit Notices(NoticeSink sink);

  void Write(std::string_view text) const;

  // Writes "FATAL -- " and text as a notice, dumps the calling thread's stack on standard
  // error and ends the process with exit status 1.
  [[noreturn]] void Fatal(std::string_view text) const;

 private:
  NoticeSink sink_;
};

// "YYYY/MM/DD HH:MM:SS " of the local time now.
std::string NoticeTimePrefix();

}  // namespace vigilon::source
