// The same generated, adversarial lines through the classifier and through two other
// matchers that must agree on rule, user and address:
//  - std::regex (a backtracking engine with the same leftmost-first, greedy semantics)
//    on patterns transcribed by hand into ECMAScript syntax;
//  - the rules' own RE2 patterns tried one by one, with every group extracted.
// A third check compares Latin-1 matching with RE2's UTF-8 mode on valid UTF-8 lines.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "classify/classifier.h"

namespace vigilon::classify {
namespace {

struct Outcome {
  std::string type;  // empty: no rule
  std::string user;
  std::string address;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{" << (o.type.empty() ? "none" : o.type) << ", " << ::testing::PrintToString(o.user)
            << ", " << ::testing::PrintToString(o.address) << "}";
}

Outcome FromClassify(std::string_view line) {
  const std::optional<Match> match = Classify(line);
  if (!match) return {};
  return {std::string(RuleName(match->kind)), std::string(match->user),
          std::string(match->ip_address)};
}

Outcome FromClassify(std::string_view line, Timestamps accepted) {
  const std::optional<Match> match = Classify(line, accepted);
  if (!match) return {};
  return {std::string(RuleName(match->kind)), std::string(match->user),
          std::string(match->ip_address)};
}

// std::regex reference. "." becomes [^\n] (ECMAScript's dot also refuses a carriage
// return), \s and \d become explicit sets, and only user (group 1) and address (group 2)
// capture.
class RegexReference {
 public:
  RegexReference() {
    const std::string header =
        R"(^[A-Z][a-z]{2}[ \t\n\f\r]+[0-9]{1,2} (?:[0-9]{2}:?){3} [a-zA-Z0-9_.-]+ )"
        R"([a-zA-Z0-9_-]+(?:\[[0-9]+\])?: )";
    const std::string sudo_rest = R"( ; TTY=[^ ]+ ; PWD=[^\n]+ ; USER=[^\n]* ; COMMAND=[^\n]*)";
    const std::array<std::string, 10> texts = {
        R"(Accepted (?:password|publickey) for ([^\n]*) from ([^\n]*) port)",
        R"(Failed (?:password|publickey) for (?:invalid user )?([^\n]*) from ([^\n]*) port)",
        R"(Invalid user ([^\n]*) from ([^\n]*) port)",
        R"(User ([^\n]*) from ([^\n]*) not allowed because)",
        R"(Connection closed by authenticating user ([^\n]*) ([^\n]*) port)",
        R"( *([^:]*) : [0-9]+ incorrect password attempts)" + sudo_rest,
        R"( *([^:]*) : user NOT in sudoers)" + sudo_rest,
        R"( *([^:]*) : TTY=[^ ]+ ; PWD=[^\n]+ ; USER=[^\n]* ; COMMAND=[^\n]*)",
        R"(\(to [^\n]*\) ([^\n]*) on [^ ]+)",
        R"(FAILED SU \(to [^\n]*\) ([^\n]*) on [^ ]+)",
    };
    for (const std::string& text : texts) patterns_.emplace_back(header + text);
  }

  Outcome Classify(const std::string& line) const {
    for (RuleKind kind : kRuleKinds) {
      std::smatch m;
      if (!std::regex_search(line, m, patterns_[static_cast<std::size_t>(kind)],
                             std::regex_constants::match_continuous)) {
        continue;
      }
      return {std::string(RuleName(kind)), m[1].str(), m.size() > 2 ? m[2].str() : ""};
    }
    return {};
  }

 private:
  std::vector<std::regex> patterns_;
};

// The rules' RE2 patterns in turn, groups through GetMatches; `options` chooses the
// encoding.
class Re2Reference {
 public:
  explicit Re2Reference(const re2::RE2::Options& options) {
    for (RuleKind kind : kRuleKinds) {
      patterns_.push_back(std::make_unique<re2::RE2>(RulePattern(kind).pattern(), options));
    }
  }

  Outcome Classify(std::string_view line) const {
    for (RuleKind kind : kRuleKinds) {
      const re2::RE2& pattern = *patterns_[static_cast<std::size_t>(kind)];
      auto groups = GetMatches(line, pattern);
      if (groups.empty()) continue;
      return {std::string(RuleName(kind)), groups["user"], groups["ipAddress"]};
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

// Lines built from the rules' fixed texts with free parts made of fragments that
// imitate those texts, plus random edits.
class AdversarialLines {
 public:
  // `edits`: also delete, double or insert bytes at random places, which may split a
  // multi-byte character.
  AdversarialLines(std::uint32_t seed, std::vector<std::string> fragments, bool edits)
      : random_(seed), fragments_(std::move(fragments)), edits_(edits) {}

  std::string Next() {
    std::string line = Pick(kHeaders) + Fill(Pick(kTemplates));
    const int edits = edits_ ? static_cast<int>(Below(4)) - 1 : 0;  // none in half the lines
    for (int i = 0; i < edits; ++i) Edit(line);
    return line;
  }

 private:
  static constexpr std::array<const char*, 7> kHeaders = {"Mar  3 10:15:01 web1 sshd[812]: ",
                                                          "Mar  3 10:15:01 web1 sudo: ",
                                                          "Dec 24 23:59:59 host.example su[1]: ",
                                                          "Jan 01 000000 10.0.0.7 CRON[99]: ",
                                                          "Feb\t9 10:15:01 a_b-c x: ",
                                                          "Mar  3 10:15:01 web1 sshd[812]:  ",
                                                          "Mar  3 10:15:01 web1 sshd [812]: "};
  // "F" stands for free text.
  static constexpr std::array<const char*, 14> kTemplates = {
      "Accepted password for F from F port F",
      "Accepted publickey for F from F portF",
      "Failed password for F from F port F",
      "Failed publickey for invalid user F from F port F",
      "Invalid user F from F port F",
      "User F from F not allowed because F",
      "Connection closed by authenticating user F F port F",
      "F : 3 incorrect password attempts ; TTY=F ; PWD=F ; USER=F ; COMMAND=F",
      "   F : user NOT in sudoers ; TTY=F ; PWD=F ; USER=F ; COMMAND=F",
      "F : TTY=F ; PWD=F ; USER=F ; COMMAND=F",
      "    F : TTY=F ; PWD=F ; USER=F ; COMMAND=F",
      "(to F) F on F",
      "FAILED SU (to F) F on F",
      "F"};

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  template <class Array>
  std::string Pick(const Array& options) {
    return options[Below(options.size())];
  }

  std::string Free() {
    std::string text;
    const std::size_t count = Below(5);
    for (std::size_t i = 0; i < count; ++i) text += fragments_[Below(fragments_.size())];
    return text;
  }

  std::string Fill(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
      if (c == 'F') {
        out += Free();
      } else {
        out += c;
      }
    }
    return out;
  }

  void Edit(std::string& line) {
    if (line.empty()) return;
    const std::size_t at = Below(line.size());
    switch (Below(3)) {
      case 0:
        line.erase(at, 1);
        break;
      case 1:
        line.insert(at, 1, line[at]);
        break;
      default:
        line.insert(at, fragments_[Below(fragments_.size())]);
        break;
    }
  }

  std::mt19937 random_;
  std::vector<std::string> fragments_;
  bool edits_;
};

const std::vector<std::string> kImitations = {"",
                                              "a",
                                              "alice",
                                              " ",
                                              "  ",
                                              " from ",
                                              "from",
                                              " port",
                                              "port",
                                              " : ",
                                              ":",
                                              " ; ",
                                              ";",
                                              "TTY=",
                                              "PWD=",
                                              "USER=",
                                              "COMMAND=",
                                              "(",
                                              ")",
                                              ") ",
                                              "(to ",
                                              " on ",
                                              "on",
                                              "x on",
                                              "invalid user ",
                                              "Invalid user ",
                                              " not allowed because",
                                              "1.2.3.4",
                                              "2001:db8::1",
                                              "3 incorrect password attempts",
                                              "user NOT in sudoers",
                                              "Accepted password for ",
                                              "9"};

std::vector<std::string> With(std::vector<std::string> base, std::vector<std::string> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

TEST(Differential, AgreesWithIndependentMatchersOnAdversarialLines) {
  const RegexReference regex_reference;
  const Re2Reference re2_reference{re2::RE2::Options(re2::RE2::Latin1)};
  AdversarialLines lines(20240303,
                         With(kImitations, {"\t", "\r", "\n", "\xff", "\xc3\xa9", "\xe2\x82",
                                            std::string(1, '\0'), std::string("\0 : \0", 5)}),
                         /*edits=*/true);
  int matched = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string line = lines.Next();
    const Outcome actual = FromClassify(line);
    ASSERT_EQ(actual, regex_reference.Classify(line)) << ::testing::PrintToString(line);
    ASSERT_EQ(actual, re2_reference.Classify(line)) << ::testing::PrintToString(line);
    matched += !actual.type.empty();
  }
  // The generator must exercise the rules, not only the no-match path.
  EXPECT_GT(matched, 1000);
}

// Headers put together part by part, each part well-formed or nearly so, in front of
// messages of every rule: the header is recognised by hand before any rule is tried.
TEST(Differential, AgreesWithIndependentMatchersOnAdversarialHeaders) {
  const RegexReference regex_reference;
  const Re2Reference re2_reference{re2::RE2::Options(re2::RE2::Latin1)};
  const std::vector<std::vector<std::string>> parts = {
      {"Mar", "Dec", "mar", "MAR", "Ma", "Marc", "M\xe4r", ""},
      {" ", "  ", "\t", " \n ", "\f\r", "\v", ""},
      {"3", "03", "123", "", "x"},
      {" ", "  ", ""},
      {"10:15:01", "101501", "10:1501:", "10:15:01:", "1:15:01", "10:15:1", "10::15:01",
       "10:15:01:01", "1015011", ""},
      {" ", "  ", "\t", ""},
      {"web1", "host.example.com", "10.0.0.7", "a_b-c",
       "w\xe9"
       "b",
       "web 1", ""},
      {" ", "  ", ""},
      {"sshd", "CRON", "a_b-c", "sshd.x", "x(y)", "s\xe9", ""},
      {"[812]", "", "[]", "[8a]", "[812", "[812]]", " [812]", "[-1]"},
      {": ", ":", ":  ", " : ", "::", ""},
  };
  const std::vector<std::string> messages = {
      "Accepted password for alice from 1.2.3.4 port 22 ssh2",
      "Failed publickey for invalid user bob from 5.6.7.8 port 1",
      "Invalid user eve from ::1 port 9",
      "User carol from 9.9.9.9 not allowed because not listed",
      "Connection closed by authenticating user dave 4.4.4.4 port 7 [preauth]",
      "  alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/x",
      "bob : TTY=pts/1 ; PWD=/home ; USER=root ; COMMAND=/bin/ls",
      "(to root) alice on pts/3",
      "FAILED SU (to root) bob on pts/4",
      "pam_unix(sshd:session): session opened for user alice",
  };
  std::mt19937 random(4242);
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int matched = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string line;
    for (const auto& choices : parts) {
      // Mostly the first, well-formed choice, so that most lines get far into the header.
      line += below(3) == 0 ? choices[below(choices.size())] : choices[0];
    }
    line += messages[below(messages.size())];
    const Outcome actual = FromClassify(line);
    ASSERT_EQ(actual, regex_reference.Classify(line)) << ::testing::PrintToString(line);
    ASSERT_EQ(actual, re2_reference.Classify(line)) << ::testing::PrintToString(line);
    matched += !actual.type.empty();
  }
  EXPECT_GT(matched, 300);
  EXPECT_LT(matched, 5000);
}

// The same messages behind a traditional header and behind an RFC 3339 stamp classify
// the same, whatever the messages hold; each header is refused where it is not accepted.
TEST(Differential, Rfc3339StampsClassifyAsTraditionalOnes) {
  const std::string traditional = "Mar  3 10:15:01 ";
  const std::array<std::string, 4> stamps = {
      "2026-03-03T10:15:01Z ", "2026-03-03T10:15:01.123456+00:00 ", "2026-03-03T10:15:01.5-0530 ",
      "2026-03-03T10:15:01.123456789+05:30 "};
  AdversarialLines lines(31337,
                         With(kImitations, {"\t", "\r", "\n", "\xff", "\xc3\xa9",
                                            std::string(1, '\0'), "2026-03-03T10:15:01Z "}),
                         /*edits=*/true);
  int compared = 0;
  int matched = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string line = lines.Next();
    if (!line.starts_with(traditional)) continue;
    const std::string rfc3339 = stamps[i % stamps.size()] + line.substr(traditional.size());
    const Outcome expected = FromClassify(line);
    ASSERT_EQ(FromClassify(rfc3339, Timestamps::kRfc3339), expected)
        << ::testing::PrintToString(rfc3339);
    ASSERT_EQ(FromClassify(rfc3339, Timestamps::kAny), expected)
        << ::testing::PrintToString(rfc3339);
    ASSERT_EQ(FromClassify(line, Timestamps::kAny), expected) << ::testing::PrintToString(line);
    ASSERT_EQ(FromClassify(rfc3339, Timestamps::kTraditional), Outcome{});
    ASSERT_EQ(FromClassify(line, Timestamps::kRfc3339), Outcome{});
    ++compared;
    matched += !expected.type.empty();
  }
  EXPECT_GT(compared, 2000);
  EXPECT_GT(matched, 500);
}

// Latin-1 matching sees a multi-byte character as several bytes. Every group of the
// rules is bounded by ASCII text or by the end of the line, and only "." and [^ ]
// match non-ASCII bytes, so on valid UTF-8 the captured texts are the same.
TEST(Differential, Latin1MatchingCapturesWhatUtf8MatchingCaptures) {
  const Re2Reference utf8_reference{re2::RE2::Options()};
  AdversarialLines lines(
      777,
      With(kImitations, {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\xa0", "\xe2\x80\x83",
                         "\xc3\xbc :", "\xd0\x96) "}),
      /*edits=*/false);
  int matched = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string line = lines.Next();
    const Outcome actual = FromClassify(line);
    ASSERT_EQ(actual, utf8_reference.Classify(line)) << ::testing::PrintToString(line);
    matched += !actual.type.empty();
  }
  EXPECT_GT(matched, 1000);
}

}  // namespace
}  // namespace vigilon::classify
