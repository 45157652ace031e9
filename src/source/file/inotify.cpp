/*
 * Wraps one inotify descriptor: watches are added and removed on it, and Wait polls it beside a
 * stop descriptor, then unpacks the kernel's records into events. Failures come back as errno
 * values or go to a callback, and the text functions turn an errno into a message.
 */
#include "source/file/inotify.h"

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "common/system_call.h"

namespace vigilon::source::file {

namespace {

// " = <value>" of a limit under /proc/sys/fs/inotify, or nothing when it cannot be read
// (as when no descriptor is left to read it with).
std::string LimitValue(const char* name) {
  std::ifstream file(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  // Extraction fails too when the file did not open, so this one test covers both cases.
  if (!(file >> value)) return "";
  return " = " + value;
}

}  // namespace

std::unique_ptr<Inotify> Inotify::Create(int& error) {
  // Non-blocking, so a read that finds nothing gives EAGAIN and Wait goes back to poll.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<Inotify>(new Inotify(fd));
}

int Inotify::AddWatch(const std::string& path, uint32_t mask, int& error) {
  int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
  if (wd < 0) error = errno;
  return wd;
}

void Inotify::RemoveWatch(int wd) { ::inotify_rm_watch(fd_.get(), wd); }

Inotify::Wake Inotify::Wait(int stop_fd, std::vector<InotifyEvent>& events,
                            const std::function<void(const std::string& error)>& on_error,
                            std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interrupted polls and failed reads do not lengthen the wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // Rounded up: 0.4 ms left waits 1 ms, where 0 would make poll spin until the deadline. A
      // deadline already past clamps to 0, which still polls once.
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno != EINTR) on_error(ErrnoText(errno));
      continue;
    }
    // Tested before the notices, so a stop wins when both are ready, and events keeps its old
    // contents.
    if (fds[1].revents != 0) return Wake::kStopped;
    if (ready == 0) return Wake::kTimedOut;
    if (fds[0].revents == 0) continue;

    ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      on_error(ErrnoText(errno));
      continue;
    }
    if (count == 0) {
      on_error("EOF");
      continue;
    }
    events.clear();
    // Records vary in length: a 16-byte header with a name padded to 16 bytes moves at by 32. A
    // record without a name has len 0 and gives an empty string.
    for (ssize_t at = 0; at < count;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      // The name is padded with NULs up to header.len.
      events.push_back({header.wd, header.mask, std::string(name, ::strnlen(name, header.len))});
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
    return Wake::kEvents;
  }
}

std::string InstanceLimitText(int error) {
  std::string text = "inotify_init1: " + ErrnoText(error);
  if (error == EMFILE) {
    text += " (the per-user limit of inotify instances, fs.inotify.max_user_instances" +
            LimitValue("max_user_instances") + ", or the limit of open files was reached)";
  }
  return text;
}

std::string WatchLimitText(const std::string& path, int error) {
  std::string text = PathErrorText("inotify_add_watch", path, error);
  if (error == ENOSPC) {
    text += " (the per-user limit of inotify watches, fs.inotify.max_user_watches" +
            LimitValue("max_user_watches") + ", was reached)";
  }
  return text;
}

}  // namespace vigilon::source::file
