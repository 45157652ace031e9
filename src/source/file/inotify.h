// A small wrapper over one inotify instance: watches, and a blocking wait for events
// that a second descriptor (the stop signal) can cut short.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace vigilon::source::file {

struct InotifyEvent {
  int wd;
  uint32_t mask;
  std::string name;  // the entry's name, for watches on a directory
};

class Inotify {
 public:
  // Null on failure, with the errno in error.
  static std::unique_ptr<Inotify> Create(int& error);

  // The watch descriptor, or -1 with the errno in error.
  int AddWatch(const std::string& path, uint32_t mask, int& error);
  void RemoveWatch(int wd);

  enum class Wake { kEvents, kStopped, kTimedOut };

  // Blocks until events arrive, which replace the contents of events, until stop_fd
  // becomes readable, or until timeout has passed (never while it is negative). A failed
  // read other than an interrupted one is reported to on_error and waiting goes on.
  Wake Wait(int stop_fd, std::vector<InotifyEvent>& events,
            const std::function<void(const std::string& error)>& on_error,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

 private:
  explicit Inotify(int fd) : fd_(fd) {}

  UniqueFd fd_;
};

// Explanations naming the kernel limit behind a failure, for an administrator to raise.
std::string InstanceLimitText(int error);
std::string WatchLimitText(const std::string& path, int error);

}  // namespace vigilon::source::file
