// Follows a file by name through truncation, move and removal, and delivers its
// lines in file order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "source/line_source.h"

namespace vigilon::tail {

// Receives each notice as one complete line, without its line feed.
using NoticeSink = std::function<void(std::string_view line)>;

using source::LineSink;

struct FollowerOptions {
  // Where notices ("Re-opening truncated file ...") go; empty means standard error.
  // Fatal notices are followed by a stack dump on standard error whatever the sink.
  NoticeSink notices;
};

class Follower : public source::LineSource {
 public:
  // Opens the file at path for following from its first byte. Fails when the path is
  // empty or the file cannot be opened ("open /var/log/auth.log: no such file or
  // directory"). A path that names a directory opens; reading it then fails and ends Run.
  static Result<std::unique_ptr<Follower>> Open(const std::string& path,
                                                FollowerOptions options = {});

  // Run delivers every line, then waits for more; it returns only when following has
  // failed for good, or after Stop. Stop takes effect at once while Run waits, after the
  // block being read otherwise; Run returns at once when called after Stop.
};

}  // namespace vigilon::tail
