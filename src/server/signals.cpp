#include "server/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include "logger/log.h"

namespace vigilon::server {

namespace {

// The handler may run on any thread; it only hands the signal number to the watcher
// through a pipe. The write end is non-blocking, so signals nobody waits for any more
// are dropped instead of blocking the thread they interrupted.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int signo) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

std::string_view Describe(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal";
  }
}

// Routes SIGINT and SIGTERM (and SIGHUP with hang_up) to the pipe; false when there is
// no pipe.
bool CatchSignals(bool hang_up) {
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
  fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (hang_up) sigaction(SIGHUP, &action, nullptr);
  return true;
}

// Body of the watcher thread. Returns without calling exit_fn when wake_fd becomes
// readable first.
void WatchSignals(const std::function<void()>& exit_fn, const std::function<void()>& hang_up_fn,
                  int wake_fd) {
  // A SIGHUP held back since start-up (HoldHangUps) is delivered here, to the handler.
  if (hang_up_fn) {
    sigset_t hang_up;
    sigemptyset(&hang_up);
    sigaddset(&hang_up, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &hang_up, nullptr);
  }
  pollfd fds[2] = {{.fd = g_signal_pipe[0], .events = POLLIN, .revents = 0},
                   {.fd = wake_fd, .events = POLLIN, .revents = 0}};
  unsigned char signo = 0;
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = read(g_signal_pipe[0], &signo, 1);
    if (n == 1 && signo == SIGHUP && hang_up_fn) {
      hang_up_fn();
      continue;
    }
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  LOG_INFOF("service received signal: {}", Describe(signo));
  exit_fn();
}

}  // namespace

SignalWatcher::SignalWatcher() : wake_fd_(eventfd(0, EFD_CLOEXEC)) {}

SignalWatcher::~SignalWatcher() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SignalWatcher::OnHangUp(std::function<void()> hang_up_fn) {
  hang_up_fn_ = std::move(hang_up_fn);
}

void SignalWatcher::Start(std::function<void()> exit_fn) {
  // Caught before Start returns, so that a signal sent once the caller goes on (it logs
  // that it runs) is never met by the default action.
  if (!CatchSignals(static_cast<bool>(hang_up_fn_))) return;
  thread_ = std::thread(
      [this, exit_fn = std::move(exit_fn)] { WatchSignals(exit_fn, hang_up_fn_, wake_fd_); });
}

void SignalWatcher::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  thread_.join();
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void HoldHangUps() {
  sigset_t hang_up;
  sigemptyset(&hang_up);
  sigaddset(&hang_up, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hang_up, nullptr);
}

}  // namespace vigilon::server
