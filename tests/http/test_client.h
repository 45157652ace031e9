// Tiny blocking HTTP/1.x client over loopback for the server tests; every read and write
// gives up after a few seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vigilon::http::testing {

struct Reply {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of the field (names compare without case), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class TestClient {
 public:
  // Connects to 127.0.0.1 (or ::1 with ipv6) at the port; check connected(). An IPv4
  // source address such as "127.0.0.2" makes the client look like another host. A
  // receive buffer size above 0 keeps the kernel from taking in megabytes for a client
  // that stops reading.
  explicit TestClient(int port, bool ipv6 = false, const char* source = nullptr,
                      int receive_buffer = 0);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view data);
  // Reads one reply framed by Content-Length; a reply to HEAD has no body.
  std::optional<Reply> ReadReply(bool head = false);
  // True once the server has closed the connection (end of stream or reset).
  bool WaitClosed();
  // True once the server has sent something, without reading it.
  bool WaitReadable();
  // Closes with a reset instead of an orderly end.
  void Reset();

 private:
  bool Fill();

  int fd_ = -1;
  std::string pending_;
};

// One request and its reply on a fresh connection.
std::optional<Reply> Fetch(int port, std::string_view request);

// Waits, at most `wait`, until the condition holds.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vigilon::http::testing
