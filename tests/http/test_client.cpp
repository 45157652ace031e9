/*
 * Implements the blocking client around one socket and one buffer. The constructor connects, Send
 * writes, and ReadReply has Fill append received bytes to pending_ until a whole reply can be cut
 * from its front; what is left over belongs to the next reply. WaitClosed and WaitReadable look at
 * the socket alone and ignore pending_, so replies that matter have to be read before WaitClosed
 * throws the rest away.
 */
#include "http/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/ascii.h"

namespace vigilon::http::testing {
namespace {

// Bounds a single socket call, not a whole reply: a server that sends a byte every four seconds
// never runs into it.
constexpr int kTimeoutSeconds = 5;

}  // namespace

// An absent field and one with an empty value give the same result; HasHeader tells them apart.
std::string Reply::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoringAsciiCase(field, name)) return value;
  }
  return {};
}

bool Reply::HasHeader(std::string_view name) const {
  for (const auto& field : headers) {
    if (EqualsIgnoringAsciiCase(field.first, name)) return true;
  }
  return false;
}

TestClient::TestClient(int port, bool ipv6, const char* source, int receive_buffer) {
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval timeout{kTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Set before connect, because TCP settles the window scale during the handshake.
  if (receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  int rc;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // The port stays 0, so the kernel picks a free one for the chosen source address.
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
  }
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

bool TestClient::Send(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what was taken and goes on. Without
    // MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and end the
    // test process.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Adds the bytes of one successful recv. False stands for end of stream, timeout and error alike.
bool TestClient::Fill() {
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<Reply> TestClient::ReadReply(bool head) {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  std::string header = pending_.substr(0, end);
  pending_.erase(0, end + 4);

  Reply reply;
  size_t line_end = header.find("\r\n");
  reply.status_line = header.substr(0, line_end);
  size_t space = reply.status_line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  reply.status = std::atoi(reply.status_line.c_str() + space + 1);
  // The last header line has no CRLF, since the cut was made at the blank line. For "HTTP/1.1 200
  // OK\r\nA: b", line_end is 15 and the line starts at 17; the next find gives npos, substr runs
  // to the end, and the loop stops after "A: b".
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = header.find("\r\n", start);
    std::string line = header.substr(start, line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    size_t value = line.find_first_not_of(' ', colon + 1);
    reply.headers.emplace_back(line.substr(0, colon),
                               value == std::string::npos ? "" : line.substr(value));
  }
  // A reply to HEAD states a length for a body that is not sent, so waiting for it would only time
  // out.
  if (head || !reply.HasHeader("Content-Length")) return reply;
  size_t length = std::strtoul(reply.Header("Content-Length").c_str(), nullptr, 10);
  while (pending_.size() < length) {
    if (!Fill()) return std::nullopt;
  }
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

bool TestClient::WaitClosed() {
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ECONNRESET;  // a timeout means the connection is still open
    }
  }
}

void TestClient::Reset() {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd_);
  fd_ = -1;
}

bool TestClient::WaitReadable() {
  pollfd ready{fd_, POLLIN, 0};
  return poll(&ready, 1, kTimeoutSeconds * 1000) == 1;
}

std::optional<Reply> Fetch(int port, std::string_view request) {
  TestClient client(port);
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.ReadReply(request.starts_with("HEAD "));
}

}  // namespace vigilon::http::testing
