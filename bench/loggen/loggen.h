// Deterministic generator of realistic authentication logs (sshd, sudo, su, PAM,
// systemd-logind, CRON) for benchmarks: the same options always give the same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vigilon::loggen {

struct Options {
  std::uint64_t seed = 1;
  std::size_t users = 200;       // distinct user names
  std::size_t addresses = 1000;  // distinct client addresses
  double matching_share = 0.3;   // share of lines that one of the ten rules matches
  // false: every event draws its user and address at random. true: the SSH events walk
  // through all users x addresses pairs in turn, so the first users * addresses of them
  // carry distinct pairs.
  bool sequential_pairs = false;
  // true: headers begin with an RFC 3339 stamp with microseconds and an offset
  // ("2026-03-03T06:25:00.123456+00:00"); the rest of every line stays as with the
  // traditional stamp ("Mar  3 06:25:00").
  bool rfc3339_stamps = false;
};

// One generated line with what classifying it must give.
struct Line {
  std::string text;
  std::string_view rule;  // "authAccepted", ...; empty when no rule matches
  std::string user;       // empty when no rule matches
  std::string address;    // empty for the rules without an address
};

class Generator {
 public:
  explicit Generator(const Options& options);

  Line Next();

 private:
  std::uint64_t Random();
  std::size_t Below(std::size_t bound);
  std::string Header(std::string_view program, bool with_pid);
  std::string User(std::size_t index) const;
  std::string Address(std::size_t index) const;
  void PickUserAndAddress(std::string& user, std::string& address);
  Line Matching();
  Line Other();

  Options options_;
  std::uint64_t state_;
  std::uint64_t seconds_ = 0;  // since Jan 1 00:00:00
  std::uint64_t next_pair_ = 0;
};

// The first `count` lines of a generator with these options.
std::vector<Line> Generate(const Options& options, std::size_t count);

}  // namespace vigilon::loggen
