// Runs the real exporter binary in a private mount namespace: a private overlay over
// /etc (with a temporary directory bound at /etc/kyt-exporter) and over /var/log, so
// instances never touch the host's files and can run side by side. Talks to it over
// loopback only; every wait is bounded.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vigilon::blackbox {

using namespace std::chrono_literals;

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& name) const;
};

class Exporter {
 public:
  Exporter();
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Temporary directory of this instance, and the paths inside it that tests use.
  const std::string& dir() const { return dir_; }
  std::string AuthLogPath() const { return dir_ + "/auth.log"; }
  std::string DiagnosticLogPath() const { return dir_ + "/exporter.log"; }
  // Where /var/log/exporter.log lands when the default log path is used.
  std::string DefaultLogPath() const { return dir_ + "/varlog-upper/exporter.log"; }
  int port() const { return port_; }

  // The file at the fixed path /etc/kyt-exporter/vigilon-exporter.yaml; not written
  // when never called, so the file is then missing.
  void WriteFixedConfig(const std::string& yaml);
  // A fixed configuration that follows AuthLogPath(), logs to DiagnosticLogPath() at
  // debug level and listens on port(), followed by the extra YAML lines.
  void WriteStandardConfig(const std::string& extra = "");
  void WriteFile(const std::string& path, const std::string& content);
  void AppendFile(const std::string& path, const std::string& content);

  // Makes the next Start give the binary, as its standard output, a pipe whose reader has
  // already gone: every write to it fails with EPIPE (or raises SIGPIPE).
  void BreakStandardOutput() { broken_stdout_ = true; }
  // Makes the next Starts mount a tmpfs of that many bytes at directory (which must exist)
  // in the binary's namespace only.
  void MountTmpfsAtStart(const std::string& directory, size_t bytes);
  // A path of the running binary's namespace, as this process can reach it.
  std::string InNamespace(const std::string& path) const;
  // Runs a shell command in the running binary's mount namespace; its exit status, or -1
  // when it has not ended within 10 s.
  int RunInNamespace(const std::string& command) const;
  // Starts the binary with these arguments; COLUMNS and other variables come from env.
  // Once the earlier run has ended, starts it again.
  void Start(const std::vector<std::string>& args = {},
             const std::map<std::string, std::string>& env = {});
  // Exit status, or nullopt when the process is still running at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);
  void Signal(int signo);
  // Waits until the process catches SIGTERM and SIGINT (or the signals given): its
  // handlers are installed by a thread of its own after serving may have begun, and a
  // signal before that kills it.
  bool WaitUntilCatchingSignals(std::chrono::milliseconds timeout = 10s,
                                std::initializer_list<int> signals = {SIGTERM, SIGINT}) const;

  std::string Stdout() const;
  std::string Stderr() const;
  std::string DiagnosticLog() const;
  // Waits until the text appears in standard output (or another file read by reader).
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  // Of the running binary, from /proc: its open file descriptors, and its resident
  // memory in bytes (0 when it is not running).
  std::size_t OpenDescriptors() const;
  std::size_t ResidentBytes() const;
  // Waits until the server answers on its port.
  bool WaitUntilServing(std::chrono::milliseconds timeout = 10s) const;

  // One request on a fresh connection ("Connection: close"); status 0 on failure.
  HttpResponse Request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  HttpResponse Get(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return Request("GET", target, headers);
  }
  // Waits until a scrape of /metrics contains the text.
  bool WaitForMetric(const std::string& text, std::chrono::milliseconds timeout = 10s) const;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  bool broken_stdout_ = false;
  std::string namespace_setup_;  // shell lines run in the namespace before the binary
};

// A program that touches no fixed path (the rule tester), run to its end: its standard
// input from `input`, its outputs kept. Killed at the deadline, status -1 then.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& input = "", std::chrono::milliseconds timeout = 10s);

// Whether the binaries are built with the address or thread sanitizer, whose shadow
// memory and slower code leave no meaning to a bound on memory, on address space or on
// the time a long line may take: the tests of those bounds skip then.
inline constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
inline constexpr const char* kSanitizerSkip =
    "built with a sanitizer, whose overhead leaves this bound no meaning";

std::string ReadFile(const std::string& path);
// Inflates a gzip body.
std::string Gunzip(const std::string& data);
// Waits until predicate() holds, checking every few milliseconds.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec ts {
      0, 10'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

}  // namespace vigilon::blackbox
