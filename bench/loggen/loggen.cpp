/*
 * Produces reproducible auth log lines, each paired with the rule, user and address a classifier
 * should find in it. A Generator carries a random state, a clock and a pair counter from line to
 * line. Next draws whether the line is an event or noise and hands over to Matching or Other,
 * which both let Header advance the clock and write the stamp before they fill in the message. The
 * number and order of random draws shape the output: one draw added or moved changes the lines
 * that follow.
 */
#include "loggen/loggen.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vigilon::loggen {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has 28 days, so the table adds up to the 365 days of kSecondsPerYear. That is what
// keeps the month search in Header inside the table.
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kSecondsPerYear = 365 * kSecondsPerDay;
// Mar  3 06:25:00
constexpr std::uint64_t kStart = (31 + 28 + 2) * kSecondsPerDay + 6 * 3600 + 25 * 60;

// User appends a number to these names, so they must be distinct and none may end in a digit, or
// two indices could give the same user.
constexpr std::array<std::string_view, 24> kUserNames = {
    "alice", "bob",   "carol",  "dave",   "eve",      "frank",  "grace",  "heidi",
    "ivan",  "judy",  "oscar",  "peggy",  "trent",    "victor", "walter", "root",
    "admin", "guest", "ubuntu", "deploy", "postgres", "oracle", "git",    "test"};

constexpr std::array<std::string_view, 8> kCommands = {"/usr/bin/id",
                                                       "/usr/bin/apt update",
                                                       "/usr/bin/systemctl restart nginx",
                                                       "/bin/bash",
                                                       "/usr/bin/journalctl -u ssh --since today",
                                                       "/usr/bin/tail -f /var/log/syslog",
                                                       "/usr/sbin/reboot",
                                                       "/usr/bin/docker ps -a"};

// Share of each rule among the matching lines, in per mille.
struct RuleWeight {
  // Must be spelled exactly as in the comparisons in IsSsh and Matching, which choose the program
  // and the message by this text.
  std::string_view rule;
  int weight;
};
// The weights add up to 1000, the bound of the draw in Matching. The five sshd rules take 780 of
// it.
constexpr std::array<RuleWeight, 10> kRuleWeights = {{{"authAccepted", 150},
                                                      {"authFailed", 250},
                                                      {"invalidUser", 200},
                                                      {"notAllowedUser", 30},
                                                      {"connectionsClosed", 150},
                                                      {"sudoSuccess", 120},
                                                      {"sudoIncorrectPassword", 30},
                                                      {"sudoNotInSudoers", 20},
                                                      {"suSuccess", 30},
                                                      {"suFail", 20}}};

// Decides in Matching whether the line comes from sshd and whether it carries an address.
bool IsSsh(std::string_view rule) {
  return rule == "authAccepted" || rule == "authFailed" || rule == "invalidUser" ||
         rule == "notAllowedUser" || rule == "connectionsClosed";
}

}  // namespace

Generator::Generator(const Options& options)
    : options_(options), state_(options.seed), seconds_(kStart) {
  // Both counts serve as divisors later, in Below and in PickUserAndAddress, so zero is raised to
  // one.
  options_.users = std::max<std::size_t>(options_.users, 1);
  options_.addresses = std::max<std::size_t>(options_.addresses, 1);
}

// splitmix64: small, fast and the same on every platform.
std::uint64_t Generator::Random() {
  // The state only moves on by a constant, with unsigned wraparound, and the steps below scramble
  // a copy of it. Equal seeds therefore give equal sequences.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The bound must not be zero. The remainder favours small values slightly, which does not show at
// bounds this far below the range of Random.
std::size_t Generator::Below(std::size_t bound) { return Random() % bound; }

// Writes everything up to the message, such as "Mar  3 06:25:00 web1 sshd[812]: ". A traditional
// stamp pads the day with a space to two columns.
std::string Generator::Header(std::string_view program, bool with_pid) {
  // Moves on by 0, 1 or 2 seconds, so several lines can share a stamp. After the last second of
  // December the clock wraps to January 1, and the year in RFC 3339 stamps stays the same.
  seconds_ = (seconds_ + Below(3)) % kSecondsPerYear;
  std::uint64_t day = seconds_ / kSecondsPerDay;
  // Takes off whole months until the day falls within one. The start time is day 61 counted from
  // 0: less 31 and 28 leaves 2 in the third month, printed as March 3.
  std::size_t month = 0;
  while (day >= static_cast<std::uint64_t>(kMonthDays[month])) day -= kMonthDays[month++];
  const std::uint64_t second = seconds_ % kSecondsPerDay;
  // The fraction comes from the time, not from the random sequence, so that both kinds
  // of stamp are followed by the same lines.
  std::string header =
      options_.rfc3339_stamps
          ? fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00 web1 {}", month + 1,
                        day + 1, second / 3600, second / 60 % 60, second % 60,
                        seconds_ * 7919 % 1000000, program)
          : fmt::format("{} {:>2} {:02}:{:02}:{:02} web1 {}", kMonths[month], day + 1,
                        second / 3600, second / 60 % 60, second % 60, program);
  // Gives pids from 300 to 60299. A header without a pid uses one random draw fewer.
  if (with_pid) fmt::format_to(std::back_inserter(header), "[{}]", 300 + Below(60000));
  header += ": ";
  return header;
}

// alice, bob, ..., test, alice1, bob1, ...: distinct for every index.
std::string Generator::User(std::size_t index) const {
  // Index 1 is bob and index 49 is bob2, since 49 is two rounds of 24 names plus 1.
  const std::string_view base = kUserNames[index % kUserNames.size()];
  const std::size_t round = index / kUserNames.size();
  return round == 0 ? std::string(base) : fmt::format("{}{}", base, round);
}

// Every tenth address is IPv6; the IPv4 ones are spread by a bijective multiplication,
// so that distinct indices give distinct addresses.
std::string Generator::Address(std::size_t index) const {
  if (index % 10 == 9) return fmt::format("2001:db8::{:x}", index);
  // The multiplier is odd, so no two indices below 2^32 meet after truncation to 32 bits. Index 1
  // gives 158.55.121.177.
  const auto v = static_cast<std::uint32_t>(index * 2654435761ULL);
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

void Generator::PickUserAndAddress(std::string& user, std::string& address) {
  if (options_.sequential_pairs) {
    // Users vary fastest. With 3 users and 2 addresses, pair 4 is user 1 at address 1, and pair 6
    // starts over at user 0 and address 0. No pair repeats within the first users * addresses
    // calls, and this branch uses no random draws.
    const std::uint64_t pair = next_pair_++ % (options_.users * options_.addresses);
    user = User(pair % options_.users);
    address = Address(pair / options_.users);
  } else {
    user = User(Below(options_.users));
    address = Address(Below(options_.addresses));
  }
}

Line Generator::Next() {
  // The upper 53 bits fit a double exactly, so the quotient lies in [0, 1). A share of 1.0 thus
  // always picks Matching and a share of 0 never does.
  const double draw = static_cast<double>(Random() >> 11) / static_cast<double>(1ULL << 53);
  return draw < options_.matching_share ? Matching() : Other();
}

// Every random draw is made in a statement of its own: the order in which function
// arguments are evaluated is unspecified, and the lines must not depend on the compiler.
Line Generator::Matching() {
  const auto pick = static_cast<int>(Below(1000));
  // Falls back to the last rule, which matters only if the weights add up to less than 1000.
  std::string_view rule = kRuleWeights.back().rule;
  int bound = 0;
  for (const RuleWeight& w : kRuleWeights) {
    // Compares with the running sum: a pick of 399 is not below 150 but is below 400, so it
    // selects authFailed, which owns 150 to 399.
    bound += w.weight;
    if (pick < bound) {
      rule = w.rule;
      break;
    }
  }
  const bool ssh = IsSsh(rule);
  const bool su = rule == "suSuccess" || rule == "suFail";
  // Lines from sshd and su carry a pid, those from sudo do not.
  const std::string header = Header(ssh ? "sshd" : su ? "su" : "sudo", ssh || su);
  Line line{{}, rule, {}, {}};
  if (ssh) {
    PickUserAndAddress(line.user, line.address);
  } else {
    // The address stays empty for sudo and su, which tells a checker that none is expected.
    line.user = User(Below(options_.users));
  }
  const std::string& u = line.user;
  const std::string& a = line.address;
  // From here on every value is drawn whether or not the rule uses it, so changing the wording of
  // one message does not shift the random sequence. Ports run from 1024 to 65023.
  const std::size_t port = 1024 + Below(64000);
  const std::size_t variant = Below(6);
  const std::size_t tty = Below(8);
  const std::string_view command = kCommands[Below(kCommands.size())];
  const std::uint64_t key = Random();
  if (rule == "authAccepted") {
    // Two of the six variants, a third of these lines, are password logins.
    line.text = variant < 2 ? fmt::format("{}Accepted password for {} from {} port {} ssh2", header,
                                          u, a, port)
                            : fmt::format(
                                  "{}Accepted publickey for {} from {} port {} ssh2: "
                                  "ED25519 SHA256:{:016x}",
                                  header, u, a, port, key);
  } else if (rule == "authFailed") {
    // Variant 0 is a failed public key for a valid user. Variants 1, 3 and 5 say "invalid user",
    // so half the lines do, always with a password.
    line.text = fmt::format("{}Failed {} for {}{} from {} port {} ssh2", header,
                            variant == 0 ? "publickey" : "password",
                            variant % 2 == 1 ? "invalid user " : "", u, a, port);
  } else if (rule == "invalidUser") {
    line.text = fmt::format("{}Invalid user {} from {} port {}", header, u, a, port);
  } else if (rule == "notAllowedUser") {
    line.text =
        fmt::format("{}User {} from {} not allowed because not listed in AllowUsers", header, u, a);
  } else if (rule == "connectionsClosed") {
    // Naming the user is what sets this apart from the "Connection closed by" line in Other, which
    // has only an address and must not match.
    line.text = fmt::format("{}Connection closed by authenticating user {} {} port {} [preauth]",
                            header, u, a, port);
  } else if (rule == "sudoSuccess") {
    // The name is right-aligned to eight columns, so a short one is preceded by spaces that are
    // not part of the user; a longer one is not cut.
    line.text = fmt::format("{}{:>8} : TTY=pts/{} ; PWD=/home/{} ; USER=root ; COMMAND={}", header,
                            u, tty, u, command);
  } else if (rule == "sudoIncorrectPassword") {
    // Reports 2 or 3 attempts, depending on whether the variant is even or odd.
    line.text = fmt::format(
        "{}{:>8} : {} incorrect password attempts ; TTY=pts/{} ; PWD=/home/{} ; USER=root ; "
        "COMMAND={}",
        header, u, 2 + variant % 2, tty, u, command);
  } else if (rule == "sudoNotInSudoers") {
    line.text = fmt::format(
        "{}{:>8} : user NOT in sudoers ; TTY=pts/{} ; PWD=/home/{} ; USER=root ; COMMAND={}",
        header, u, tty, u, command);
  } else if (rule == "suSuccess") {
    line.text = fmt::format("{}(to root) {} on pts/{}", header, u, tty);
  } else {
    // Takes whatever no branch above handled. A rule added to kRuleWeights needs a branch of its
    // own, or its lines would come out as failed su attempts.
    line.text = fmt::format("{}FAILED SU (to root) {} on pts/{}", header, u, tty);
  }
  return line;
}

// Lines that no rule matches, as a busy host writes them between the events.
Line Generator::Other() {
  // Kinds 0 to 13, equally likely. The program is chosen by the same number as the message in the
  // switch, so renumbering a case means changing both.
  const std::size_t kind = Below(14);
  const std::string_view program = kind >= 2 && kind <= 4   ? "systemd-logind"
                                   : kind == 5 || kind == 6 ? "CRON"
                                   : kind == 12             ? "sudo"
                                                            : "sshd";
  const std::string h = Header(program, program != "sudo");
  // As in Matching, all values are drawn for every kind. User and address are picked at random
  // even with sequential_pairs set, so noise lines use up none of the pairs.
  const std::string u = User(Below(options_.users));
  const std::string a = Address(Below(options_.addresses));
  const std::size_t port = 1024 + Below(64000);
  // Drawn separately from the user, so one name can appear with different uids.
  const std::size_t uid = 1000 + Below(options_.users);
  const std::size_t session = 1 + Below(100000);
  std::string text;
  switch (kind) {
    case 0:
      text = fmt::format("{}pam_unix(sshd:session): session opened for user {}(uid={}) by (uid=0)",
                         h, u, uid);
      break;
    case 1:
      text = fmt::format("{}pam_unix(sshd:session): session closed for user {}", h, u);
      break;
    case 2:
      text = fmt::format("{}New session {} of user {}.", h, session, u);
      break;
    case 3:
      text = fmt::format("{}Session {} logged out. Waiting for processes to exit.", h, session);
      break;
    case 4:
      text = fmt::format("{}Removed session {}.", h, session);
      break;
    case 5:
      text = fmt::format("{}pam_unix(cron:session): session opened for user root(uid=0) by (uid=0)",
                         h);
      break;
    case 6:
      text = fmt::format("{}pam_unix(cron:session): session closed for user root", h);
      break;
    case 7:
      text =
          fmt::format("{}Received disconnect from {} port {}:11: disconnected by user", h, a, port);
      break;
    case 8:
      text = fmt::format("{}Received disconnect from {} port {}:11: Bye Bye [preauth]", h, a, port);
      break;
    case 9:
      text = fmt::format("{}Disconnected from user {} {} port {}", h, u, a, port);
      break;
    case 10:
      text = fmt::format("{}Disconnected from invalid user {} {} port {} [preauth]", h, u, a, port);
      break;
    case 11:
      text = fmt::format("{}Connection closed by {} port {} [preauth]", h, a, port);
      break;
    case 12:
      // Comes from sudo like the sudo events, so a classifier has to reject it by its message and
      // not by the program name.
      text = fmt::format(
          "{}pam_unix(sudo:session): session opened for user root(uid=0) by {}(uid={})", h, u, uid);
      break;
    // Kind 13, the last value Below(14) can give.
    default:
      text = fmt::format(
          "{}pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
          "rhost={}  user={}",
          h, a, u);
      break;
  }
  // An empty rule marks a line that must not match. User and address stay empty too, even where
  // the text mentions them.
  return Line{std::move(text), {}, {}, {}};
}

std::vector<Line> Generate(const Options& options, std::size_t count) {
  // A new generator for each call, so equal options give equal lines, and a smaller count gives
  // the beginning of a larger one.
  Generator generator(options);
  std::vector<Line> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) lines.push_back(generator.Next());
  return lines;
}

}  // namespace vigilon::loggen
