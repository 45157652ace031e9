/*
 * Runs the real exporter binary in a private mount namespace and gives the black-box tests the
 * means to feed, watch and stop it. An Exporter owns a temporary directory holding its
 * configuration, overlay layers and captured output; Start() forks a child that goes through
 * unshare and a shell script into the binary. Tests then watch the process through its output
 * files, /proc and plain HTTP requests to its port, mostly by repeating a check until a timeout.
 * Configuration and namespace setup have to be in place before Start(), and the destructor kills
 * what still runs and removes the directory. RunProgram() is the simpler path for a program that
 * needs neither namespace nor server.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/ascii.h"

namespace vigilon::blackbox {

namespace fs = std::filesystem;

namespace {

// Mounts the private overlays, then runs the exporter in place of the shell.
constexpr const char* kNamespaceScript = R"(set -e
D="$1"; shift
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$D/etc-upper,workdir=$D/etc-work" /etc
mkdir -p /etc/kyt-exporter
mount --bind "$D/cfg" /etc/kyt-exporter
mount -t overlay overlay -o "lowerdir=/var/log,upperdir=$D/varlog-upper,workdir=$D/varlog-work" /var/log
eval "$VIGILON_NAMESPACE_SETUP"
unset VIGILON_NAMESPACE_SETUP
exec "$@"
)";

// Binding to port 0 makes the kernel choose a free port, which getsockname() then reveals. The
// socket is closed again so that the exporter can bind the number itself.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Input without a blank line after the headers gives a default response, so a connection cut early
// does not look like a success. The body is whatever follows that blank line, with no transfer
// decoding.
HttpResponse ParseResponse(const std::string& raw, bool head) {
  HttpResponse response;
  const auto header_end = raw.find("\r\n\r\n");
  if (header_end == std::string::npos) return response;
  std::istringstream head_lines(raw.substr(0, header_end));
  std::string line;
  std::getline(head_lines, line);
  // In "HTTP/1.1 200 OK" the code takes positions 9 to 11, so the line needs at least 12
  // characters.
  if (line.size() >= 12) response.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(head_lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are stored in lower case, which is what Header() looks up; a repeated header keeps its
    // last value.
    response.headers[ToLowerAscii(line.substr(0, colon))] = value;
  }
  if (!head) response.body = raw.substr(header_end + 4);
  return response;
}

}  // namespace

// A missing header and an empty one both give "".
std::string HttpResponse::Header(const std::string& name) const {
  auto it = headers.find(ToLowerAscii(name));
  return it == headers.end() ? "" : it->second;
}

// A file that cannot be opened reads as empty, which lets the waiting methods poll for output
// before the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept the gzip format only, so a body in another
  // format fails here.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return "";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    // One round yields at most 16384 bytes; the loop goes on while inflate() reports Z_OK. Input
    // that is cut short ends with an error code instead of Z_STREAM_END, and the result is then ""
    // and not the part decoded so far.
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "";
}

Exporter::Exporter() {
  // An array and not a pointer to a literal, because mkdtemp() writes the chosen name into it.
  char tmpl[] = "/tmp/vigilon-blackbox-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // An overlay needs its upper and work directories on the same file system, so each pair sits
  // side by side here.
  for (const char* sub : {"cfg", "etc-upper", "etc-work", "varlog-upper", "varlog-work"}) {
    fs::create_directories(dir_ + "/" + sub);
  }
  port_ = FreePort();
}

Exporter::~Exporter() {
  // A known exit status means the process was already reaped and its number may belong to another
  // one, so it must not be signalled. After the kill, waitpid() keeps a zombie from staying
  // behind.
  if (pid_ > 0 && !exit_status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The overload with an error code does not throw for a file system error, which matters in a
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Exporter::WriteFixedConfig(const std::string& yaml) {
  WriteFile(dir_ + "/cfg/vigilon-exporter.yaml", yaml);
}

void Exporter::WriteStandardConfig(const std::string& extra) {
  // The extra text comes after the log block and must start at the left margin to form top-level
  // keys; indented, it would continue that block.
  WriteFixedConfig("vigilon_path: " + AuthLogPath() + "\nport: " + std::to_string(port_) +
                   "\nlog:\n  level: debug\n  log_path: " + DiagnosticLogPath() +
                   "\n  max_size: 10MB\n  max_age: 168h\n" + extra);
  // A log the test has already written is kept.
  if (!fs::exists(AuthLogPath())) WriteFile(AuthLogPath(), "");
}

void Exporter::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void Exporter::AppendFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
}

void Exporter::Start(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  const std::string out_path = dir_ + "/stdout";
  const std::string err_path = dir_ + "/stderr";
  exit_status_.reset();  // a second Start runs the binary again, a restart
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // Truncated on each start, so after a restart the files hold the new run's output only.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    int pipe_ends[2];
    // With the read end closed, a write to standard output fails with EPIPE or raises SIGPIPE.
    if (broken_stdout_ && pipe(pipe_ends) == 0) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], 1);
    }
    // The caller's terminal width must not shape the output. The test's own variables are set
    // afterwards, so they can bring COLUMNS back.
    unsetenv("COLUMNS");
    setenv("VIGILON_NAMESPACE_SETUP", namespace_setup_.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The "sh" after the script becomes $0 and dir_ becomes $1, which the script shifts away; what
    // "$@" finally runs is the binary with the test's arguments.
    std::vector<std::string> argv_text = {"unshare", "--mount",     "--propagation",  "private",
                                          "sh",      "-c",          kNamespaceScript, "sh",
                                          dir_,      VIGILON_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, so it must be complete by now: adding to it could move
    // the strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // unshare, the shell and the exporter replace one another by exec without a fork, so pid_ is
    // the exporter itself and signals and /proc lookups reach it.
    execvp("unshare", argv.data());
    // Reached only if the exec failed. _exit() skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
}

// The script evaluates this text after its own mounts, so it has to be added before Start(). Calls
// accumulate in order, and the directory must not contain a single quote.
void Exporter::MountTmpfsAtStart(const std::string& directory, size_t bytes) {
  namespace_setup_ +=
      "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + directory + "'\n";
}

// /proc/<pid>/root shows the file system as the exporter sees it, overlays included, which the
// plain path would not; it works only while the process lives.
std::string Exporter::InNamespace(const std::string& path) const {
  return "/proc/" + std::to_string(pid_) + "/root" + path;
}

int Exporter::RunInNamespace(const std::string& command) const {
  const std::string line =
      "timeout 10 nsenter --target " + std::to_string(pid_) + " --mount -- sh -c '" + command + "'";
  const int status = std::system(line.c_str());
  // 124 is what timeout returns when the time ran out, so -1 stands for a command that did not
  // finish; a command that exits with 124 itself looks the same.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 124) return -1;
  return WEXITSTATUS(status);
}

std::optional<int> Exporter::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls are answered from the stored status.
  if (exit_status_) return exit_status_;
  const bool done = Eventually(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return done ? exit_status_ : std::nullopt;
}

void Exporter::Signal(int signo) {
  // kill() with 0 or -1 would address the test's own process group or every process it may signal.
  if (pid_ > 0) kill(pid_, signo);
}

bool Exporter::WaitUntilCatchingSignals(std::chrono::milliseconds timeout,
                                        std::initializer_list<int> signals) const {
  const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
  unsigned long long wanted = 0;
  // SigCgt is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is 0x4000. All the
  // signals asked for must be caught at once.
  for (int signo : signals) wanted |= 1ull << (signo - 1);
  return Eventually(
      [&] {
        const std::string status = ReadFile(status_path);
        const size_t at = status.find("SigCgt:");
        if (at == std::string::npos) return false;
        const unsigned long long caught = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        return (caught & wanted) == wanted;
      },
      timeout);
}

ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& input, std::chrono::milliseconds timeout) {
  // Files, not pipes, so that neither side can wait on the other.
  char pattern[] = "/tmp/vigilon-run.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string dir = pattern;
  { std::ofstream(dir + "/stdin", std::ios::binary) << input; }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(open((dir + "/stdin").c_str(), O_RDONLY), 0);
    dup2(open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    unsetenv("COLUMNS");
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No search of PATH, unlike the execvp() in Start(): the binary must be given as a path.
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun run;
  const bool ended = Eventually(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  // After a timeout the status keeps its initial value, while the output written up to the kill is
  // still returned.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  run.out = ReadFile(dir + "/stdout");
  run.err = ReadFile(dir + "/stderr");
  fs::remove_all(dir);
  return run;
}

std::string Exporter::Stdout() const { return ReadFile(dir_ + "/stdout"); }

std::size_t Exporter::OpenDescriptors() const {
  std::error_code ec;
  fs::directory_iterator fds("/proc/" + std::to_string(pid_) + "/fd", ec);
  // A process that is gone, or whose table cannot be read, counts as 0 open descriptors.
  if (ec) return 0;
  return static_cast<std::size_t>(std::distance(fds, fs::directory_iterator()));
}

std::size_t Exporter::ResidentBytes() const {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:   2048 kB" stoull() skips the blanks and stops before the unit, giving 2048 *
    // 1024 = 2097152 bytes.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}
std::string Exporter::Stderr() const { return ReadFile(dir_ + "/stderr"); }
std::string Exporter::DiagnosticLog() const { return ReadFile(DiagnosticLogPath()); }

bool Exporter::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
  // The whole file is searched on each try, so text written before the call also satisfies the
  // wait.
  return Eventually([&] { return Stdout().find(text) != std::string::npos; }, timeout);
}

bool Exporter::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return Eventually([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

bool Exporter::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return Eventually([&] { return DiagnosticLog().find(text) != std::string::npos; }, timeout);
}

bool Exporter::WaitUntilServing(std::chrono::milliseconds timeout) const {
  // A refused connection gives a default response, which is not 200, so the check simply runs
  // again while the server is coming up.
  return Eventually([&] { return Get("/healthz").status == 200; }, timeout);
}

bool Exporter::WaitForMetric(const std::string& text, std::chrono::milliseconds timeout) const {
  return Eventually([&] { return Get("/metrics").body.find(text) != std::string::npos; }, timeout);
}

HttpResponse Exporter::Request(
    const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Five seconds bound each send and receive, so a server that hangs ends the request instead of
  // the test run.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // Asking the server to close the connection is what ends the receive loop below, which reads
  // until end of stream and does not look at Content-Length.
  request += "Connection: close\r\n\r\n";
  // Without MSG_NOSIGNAL a connection closed by the server could kill the test process with
  // SIGPIPE.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[65536];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ParseResponse(raw, method == "HEAD");
}

}  // namespace vigilon::blackbox

namespace {

// Private mount namespaces need root (as in CI); elsewhere the black-box tests skip.
class NeedsRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "black-box tests mount private namespaces: run as root";
  }
};

// The variable exists for its initializer, which registers the environment before main() runs.
// GoogleTest takes ownership of the object, so it is not deleted here.
const auto* const kNeedsRoot = ::testing::AddGlobalTestEnvironment(new NeedsRoot);

}  // namespace
