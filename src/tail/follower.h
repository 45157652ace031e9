// Follows a file by name through truncation, move and removal, and delivers its
// lines in file order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::tail {

class Follower {
 public:
  virtual ~Follower() = default;

  // Opens the file at path for following from its first byte. Fails when the path is
  // empty or the file cannot be opened or read.
  static Result<std::unique_ptr<Follower>> Open(const std::string& path);

  // Delivers every line, without its line feed, to on_line on the calling thread, then
  // waits for more; returns only when following has failed for good.
  virtual void Run(const std::function<void(std::string_view line)>& on_line) = 0;
};

}  // namespace vigilon::tail
