// Which time stamps a header may begin with: the RFC 3339 stamp's forms, and the choice
// between traditional, RFC 3339 and either.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "classify/classifier.h"

namespace vigilon::classify {
namespace {

// Begins with the single space that must follow the stamp. A stamp that itself ends in a space
// therefore produces two, which is one of the refused cases.
const std::string kMessage = " web1 sshd[812]: Invalid user admin from 203.0.113.9 port 41234";

// The flag holds for both settings that take RFC 3339 stamps. Under the traditional setting each
// of these lines is expected to fail.
struct StampCase {
  std::string stamp;
  bool accepted;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.stamp); }

class Rfc3339Stamp : public ::testing::TestWithParam<StampCase> {};

// Runs each stamp under kRfc3339 and kAny with one expectation, so allowing the traditional form
// as well must not loosen the RFC 3339 one.
TEST_P(Rfc3339Stamp, IsAcceptedExactlyInItsForms) {
  const std::string line = GetParam().stamp + kMessage;
  for (Timestamps accepted : {Timestamps::kRfc3339, Timestamps::kAny}) {
    const std::optional<Match> match = Classify(line, accepted);
    ASSERT_EQ(match.has_value(), GetParam().accepted);
    if (match) {
      EXPECT_EQ(match->kind, RuleKind::InvalidUser);
      EXPECT_EQ(match->user, "admin");
      EXPECT_EQ(match->ip_address, "203.0.113.9");
    }
  }
  // A traditional header starts with a capital letter, and none of the stamps in the tables does,
  // so this holds for accepted and refused stamps alike.
  EXPECT_FALSE(Classify(line, Timestamps::kTraditional).has_value());
}

// The zone is Z or a signed offset of four digits, with or without a colon. Fractions of 1, 6 and
// 9 digits pass here, while the next table refuses none and ten.
INSTANTIATE_TEST_SUITE_P(
    Forms, Rfc3339Stamp,
    ::testing::Values(
        StampCase{"2026-12-15T10:15:01Z", true}, StampCase{"2026-12-15T10:15:01+00:00", true},
        StampCase{"2026-12-15T10:15:01-05:30", true}, StampCase{"2026-12-15T10:15:01+0100", true},
        StampCase{"2026-12-15T10:15:01-0800", true}, StampCase{"2026-12-15T10:15:01.1Z", true},
        StampCase{"2026-12-15T10:15:01.123456+00:00", true},
        StampCase{"2026-12-15T10:15:01.123456789-0130", true},
        // Field values are not checked, as in the traditional header.
        StampCase{"0000-99-99T99:99:99Z", true}));

// The letters T and Z must be capitals, and only a dot may start the fraction. In "+05:300" the
// offset is complete after "+05:30", so the last 0 stands where the space must be. The byte order
// mark is a separate literal because \xbf would otherwise take the digits of 2026 into its escape.
INSTANTIATE_TEST_SUITE_P(
    NotStamps, Rfc3339Stamp,
    ::testing::Values(
        StampCase{"2026-12-15T10:15:01", false},    // no zone
        StampCase{"2026-12-15T10:15:01.Z", false},  // empty fraction
        StampCase{"2026-12-15T10:15:01.1234567890Z", false},
        StampCase{"2026-12-15T10:15:01,5Z", false}, StampCase{"2026-12-15t10:15:01Z", false},
        StampCase{"2026-12-15T10:15:01z", false}, StampCase{"2026-12-15 10:15:01Z", false},
        StampCase{"2026-12-15T10:15Z", false}, StampCase{"26-12-15T10:15:01Z", false},
        StampCase{"2026-12-15T10:15:01+05", false}, StampCase{"2026-12-15T10:15:01+05:3", false},
        StampCase{"2026-12-15T10:15:01+053", false},
        StampCase{"2026-12-15T10:15:01+05:300", false},  // a digit after the offset
        StampCase{"2026-12-15T10:15:01+0530 ", false},   // two spaces
        StampCase{"2026-12-15T1a:15:01Z", false},
        StampCase{"\xef\xbb\xbf"
                  "2026-12-15T10:15:01Z",
                  false}));

// Under `any`, each line is read with the header it has; the other setting refuses it.
TEST(Timestamps, EachSettingAcceptsItsHeadersOnly) {
  const std::string traditional = "Dec 15 10:15:01" + kMessage;
  const std::string rfc3339 = "2026-12-15T10:15:01.123456+00:00" + kMessage;
  struct Row {
    Timestamps setting;
    bool traditional;
    bool rfc3339;
  };
  // The last row is the one that shows kAny choosing the header form line by line, since it must
  // accept both.
  for (const Row& row :
       {Row{Timestamps::kTraditional, true, false}, Row{Timestamps::kRfc3339, false, true},
        Row{Timestamps::kAny, true, true}}) {
    EXPECT_EQ(Classify(traditional, row.setting).has_value(), row.traditional);
    EXPECT_EQ(Classify(rfc3339, row.setting).has_value(), row.rfc3339);
  }
  for (Timestamps setting : {Timestamps::kTraditional, Timestamps::kRfc3339, Timestamps::kAny}) {
    // Lines that stop early: nothing at all, the first character of either form, and a full stamp
    // with nothing or only a space after it.
    for (const char* line : {"", "2", "2026-12-15T10:15:01Z", "2026-12-15T10:15:01Z ", "D"}) {
      EXPECT_FALSE(Classify(line, setting).has_value()) << line;
    }
  }
}

// Offsets count from the start of the line and not from the end of the stamp. The stamp has 20
// bytes and "admin" starts 30 bytes into the message, so the user must point at byte 50.
TEST(Timestamps, ViewsPointIntoTheWholeLine) {
  const std::string line = "2026-12-15T10:15:01Z" + kMessage;
  const std::optional<Match> match = Classify(line, Timestamps::kRfc3339);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->user.data(), line.data() + line.find("admin"));
  EXPECT_EQ(match->ip_address.data(), line.data() + line.find("203"));
}

}  // namespace
}  // namespace vigilon::classify
