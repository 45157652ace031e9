// Follows a file by name through truncation, move and removal, and delivers its
// lines in file order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::tail {

// Receives each notice as one complete line, without its line feed.
using NoticeSink = std::function<void(std::string_view line)>;

// Receives each line of the file, without its line feed. The view is valid only during
// the call.
using LineSink = std::function<void(std::string_view line)>;

struct FollowerOptions {
  // Where notices ("Re-opening truncated file ...") go; empty means standard error.
  // Fatal notices are followed by a stack dump on standard error whatever the sink.
  NoticeSink notices;
};

class Follower {
 public:
  virtual ~Follower() = default;

  // Opens the file at path for following from its first byte. Fails when the path is
  // empty or the file cannot be opened ("open /var/log/auth.log: no such file or
  // directory"). A path that names a directory opens; reading it then fails and ends Run.
  static Result<std::unique_ptr<Follower>> Open(const std::string& path,
                                                FollowerOptions options = {});

  // Delivers every line, without its line feed, to on_line on the calling thread, then
  // waits for more; returns only when following has failed for good, or after Stop.
  virtual void Run(const LineSink& on_line) = 0;

  // Makes Run return soon, from any thread: at once while it waits, after the block being
  // read otherwise. Run returns at once when called after Stop.
  virtual void Stop() = 0;
};

}  // namespace vigilon::tail
