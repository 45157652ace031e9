// Hostile input: very long lines, NUL bytes, invalid UTF-8. Each line gets its answer,
// and the line after it is classified as usual.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "classify/classifier.h"

namespace vigilon::classify {
namespace {

// Repeat builds up to at least this size from whole pieces, so a line made from it is slightly
// longer than one megabyte.
constexpr std::size_t kMegabyte = 1024 * 1024;

// An empty kind means that no rule may match, and the test then leaves user and address
// uncompared. The sudo and su cases keep address empty because those records carry none.
struct HostileCase {
  std::string name;
  std::string line;
  std::optional<RuleKind> kind;
  std::string user;
  std::string address;
};

std::string Repeat(std::string_view piece, std::size_t total) {
  std::string out;
  out.reserve(total + piece.size());
  while (out.size() < total) out += piece;
  return out;
}

std::vector<HostileCase> HostileCases() {
  const std::string sshd = "Mar  3 10:15:01 web1 sshd[812]: ";
  const std::string sudo = "Mar  3 10:15:01 web1 sudo: ";
  // Built by count, because a literal "\0" turned into a std::string would stop at its first byte
  // and be empty.
  const std::string nul(1, '\0');
  const std::string huge_user = Repeat("u", kMegabyte);
  // Ends in a complete " from ", which is 6 bytes. The case below cuts those off to get the
  // expected user, since they are the separator before 5.6.7.8.
  const std::string many_from = Repeat("1.2.3.4 from ", kMegabyte);
  // In the su case each added " on " is followed by another space, and a terminal name can't start
  // with one, so only "on pts/0" fits and the user stays alice. The literal "w\xe9" is split from
  // "b1" because a hex escape takes every hex digit after it.
  return {
      {"HugeUserName", sshd + "Invalid user " + huge_user + " from 203.0.113.9 port 22",
       RuleKind::InvalidUser, huge_user, "203.0.113.9"},
      // The user name runs to the last " from ".
      {"HugeUserNameFullOfFrom", sshd + "Invalid user x" + many_from + "5.6.7.8 port 22",
       RuleKind::InvalidUser, "x" + many_from.substr(0, many_from.size() - 6), "5.6.7.8"},
      {"HugeSudoCommand",
       sudo + "   alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=" + Repeat("c", kMegabyte),
       RuleKind::SudoSuccess, "alice", ""},
      // Every " : " after the user is a candidate end of the user name.
      {"HugeSudoLineFullOfSeparators",
       sudo + "   alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/echo" +
           Repeat(" : x", kMegabyte),
       RuleKind::SudoSuccess, "alice", ""},
      {"HugeSuLineFullOfOn",
       "Mar  3 10:15:01 web1 su: (to root) alice on pts/0" + Repeat(" on  ", kMegabyte),
       RuleKind::SuSuccess, "alice", ""},
      {"HugeMessageNoRule", sshd + Repeat("pam_unix(sshd:session): ", kMegabyte), std::nullopt, "",
       ""},
      {"HugeLineWithoutHeader", Repeat("\xff\x01 :(to ", kMegabyte), std::nullopt, "", ""},
      {"NulInUserName", sshd + "Invalid user a" + nul + "b from 10.0.0.1" + nul + " port 22",
       RuleKind::InvalidUser, "a" + nul + "b", "10.0.0.1" + nul},
      {"NulInHeader", "Mar  3 10:15:01 web" + nul + "1 sshd[812]: Invalid user a from b port 22",
       std::nullopt, "", ""},
      {"OnlyNul", std::string(4096, '\0'), std::nullopt, "", ""},
      {"InvalidUtf8InUserName", sshd + "Invalid user \xff\xfe\xc3 from \x80\xbf port 22",
       RuleKind::InvalidUser, "\xff\xfe\xc3", "\x80\xbf"},
      {"EncodedSurrogateInSudoUser",
       sudo + "\xed\xa0\x80 : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=id", RuleKind::SudoSuccess,
       "\xed\xa0\x80", ""},
      {"TruncatedSequenceBeforeSuSeparator",
       "Mar  3 10:15:01 web1 su: (to \xe2\x82) \xf0\x9f on \xc0", RuleKind::SuSuccess, "\xf0\x9f",
       ""},
      {"InvalidUtf8InHeader",
       "Mar  3 10:15:01 w\xe9"
       "b1 sshd[812]: Invalid user a from b port 22",
       std::nullopt, "", ""},
  };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, GivesItsAnswerAndTheNextLineIsClassifiedNormally) {
  const HostileCase& c = GetParam();
  const std::optional<Match> match = Classify(c.line);
  // Stops on a mismatch, because the block below dereferences c.kind whenever match holds a value.
  ASSERT_EQ(match.has_value(), c.kind.has_value());
  if (match) {
    EXPECT_EQ(match->kind, *c.kind);
    // Compared inside EXPECT_TRUE so that a failure prints only a length. EXPECT_EQ would print
    // both texts, which can be a megabyte long.
    EXPECT_TRUE(match->user == c.user) << "user of " << match->user.size() << " bytes";
    EXPECT_TRUE(match->ip_address == c.address)
        << "address of " << match->ip_address.size() << " bytes";
  }
  // Runs after matching and refused lines alike, and would show anything the hostile line left
  // behind that changes a later answer.
  const std::optional<VigilonLine> next =
      ParseLine("Mar  3 10:15:02 web1 sshd[812]: Accepted password for bob from 10.0.0.5 port 22");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Type, "authAccepted");
  EXPECT_EQ(next->Username, "bob");
  EXPECT_EQ(next->IPAddress, "10.0.0.5");
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Lines, Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vigilon::classify
