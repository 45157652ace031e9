// The extended set on lines of forms Debian's daemons do not write (written from the
// daemons' own format strings), and against the naive matcher on lines made from the
// real ones by hostile edits.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "rules/load_rules.h"
#include "support/naive_rule_matcher.h"

namespace vigilon::rules {
namespace {

using testing::NaiveRuleMatcher;
using testing::OutcomeOf;
using testing::RuleOutcome;

// The date, host and tag that Classify has to get past when it is told kTraditional. The cases
// below put this one sshd tag also before messages in the style of su, runuser, login and polkitd,
// and still expect their rules to count, so those expectations rest on the message text and not on
// the program name.
const std::string kHeader = "Mar  3 10:15:01 web1 sshd[812]: ";

// Loads the extended set without extra files. The check is EXPECT and not ASSERT because ASSERT
// returns without a value and so fits only void functions. A failed load therefore marks the test
// as failed and goes on with the standard set, which keeps callers from dereferencing an empty
// result.
std::shared_ptr<const classify::RuleSet> Extended() {
  Result<std::shared_ptr<const classify::RuleSet>> loaded = LoadRules({.extended = true});
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? *loaded : classify::RuleSet::Standard();
}

// Each message goes through two sets: the extended one must give exactly the listed rule and
// values, the standard one must count nothing.
TEST(ExtendedSet, CountsTheFormsOfOtherReleasesAndDaemons) {
  const std::shared_ptr<const classify::RuleSet> set = Extended();
  const struct {
    std::string message;
    RuleOutcome expected;
  } cases[] = {
      {"Accepted hostbased for alice from 192.0.2.7 port 22 ssh2: ED25519 SHA256:abc",
       {"sshAcceptedOtherMethod", {"alice", "192.0.2.7"}}},
      {"Accepted gssapi-with-mic for alice from 2001:db8::7 port 22 ssh2",
       {"sshAcceptedOtherMethod", {"alice", "2001:db8::7"}}},
      {"Accepted password for alice from 10.0.0.5",
       {"sshAcceptedOtherMethod", {"alice", "10.0.0.5"}}},
      {"Failed hostbased for bob from 192.0.2.7 port 22 ssh2: ED25519 SHA256:abc",
       {"sshFailedOtherMethod", {"bob", "192.0.2.7"}}},
      {"Failed gssapi-with-mic for invalid user eve from 192.0.2.7 port 22 ssh2",
       {"sshFailedOtherMethod", {"eve", "192.0.2.7"}}},
      {"Failed password for root from 203.0.113.9",
       {"sshFailedOtherMethod", {"root", "203.0.113.9"}}},
      {"Connection reset by authenticating user alice 192.0.2.7 port 22 [preauth]",
       {"sshResetBeforeAuthentication", {"alice", "192.0.2.7", "reset"}}},
      {"Connection reset by invalid user oracle 192.0.2.7 port 22 [preauth]",
       {"sshResetBeforeAuthentication", {"oracle", "192.0.2.7", "reset"}}},
      {"Disconnected from authenticating user root 192.0.2.7 port 22 [preauth]",
       {"sshDisconnectedBeforeAuthentication", {"root", "192.0.2.7", "disconnected"}}},
      {"Disconnected from invalid user a b 192.0.2.7 port 22 [preauth]",
       {"sshDisconnectedBeforeAuthentication", {"a b", "192.0.2.7", "disconnected"}}},
      {"fatal: Timeout before authentication for 192.0.2.7 port 22",
       {"sshLoginGraceTimeoutBefore98", {"", "192.0.2.7", "login_grace_time"}}},
      {"Timeout before authentication for 192.0.2.7 port 22",
       {"sshLoginGraceTimeoutBefore98", {"", "192.0.2.7", "login_grace_time"}}},
      {"Did not receive identification string from 192.0.2.7 port 22",
       {"sshNoIdentificationString", {"192.0.2.7", "no_identification"}}},
      {"Did not receive identification string from 192.0.2.7",
       {"sshNoIdentificationString", {"192.0.2.7", "no_identification"}}},
      {"Bad protocol version identification 'GET / HTTP/1.1' from 192.0.2.7 port 22",
       {"sshBadProtocolVersion", {"192.0.2.7", "bad_protocol_version"}}},
      {"drop connection #2 from [192.0.2.7]:4022 on [192.0.2.1]:22 penalty: caused crash",
       {"sshPenaltyOther", {"192.0.2.7", "penalty_other"}}},
      {"FAILED RUNUSER (to bob) root on pts/1", {"runuserFail", {"root"}}},
      {"Successful su for root by alice", {"suSuccessShadow", {"alice"}}},
      {"FAILED su for root by alice", {"suFailShadow", {"alice"}}},
      // OpenSSH 7.4 to 9.6, and what Debian 12 and 13 write only in other circumstances.
      {"Protocol major versions differ for 192.0.2.7 port 22: SSH-2.0-OpenSSH_7.4 vs. "
       "SSH-1.5-scanner",
       {"sshProtocolMajorVersionsDifferBefore80", {"192.0.2.7", "bad_protocol_version"}}},
      {"Disconnecting: Too many authentication failures [preauth]",
       {"sshTooManyAuthenticationFailuresBefore75", {"", "", "too_many_authentication_failures"}}},
      {"kex_exchange_identification: banner line contains invalid characters",
       {"sshBannerInvalidCharactersVerbose", {"invalid_banner_characters"}}},
      {"kex_exchange_identification: client sent invalid protocol identifier \"GET / HTTP/1.1\"",
       {"sshInvalidProtocolIdentifierVerbose", {"invalid_protocol_identifier"}}},
      {"ssh_dispatch_run_fatal: Connection from authenticating user a b 192.0.2.7 port 22: "
       "message authentication code incorrect [preauth]",
       {"sshMacIncorrect", {"192.0.2.7", "mac_incorrect"}}},
      {"ssh_dispatch_run_fatal: Connection from 2001:db8::7 port 22: invalid format [preauth]",
       {"sshPacketErrorOther", {"2001:db8::7", "other"}}},
      {"srclimit_penalise: 192.0.2.0/24: activating ipv4 penalty of 30 seconds for penalty: "
       "caused crash",
       {"sshPenaltyActivatedOther", {"192.0.2.0", "other"}}},
      {"srclimit_penalise: ipv6: new 2001:db8::/64 active penalty of 60 seconds for penalty: "
       "exceeded LoginGraceTime",
       {"sshPenaltyActivatedLoginGraceTime", {"2001:db8::", "login_grace_time"}}},
      {"FAILED LOGIN (2) on '/dev/tty1' from 'host' FOR 'alice', Authentication failure",
       {"loginFailedShadow", {"alice"}}},
      // The root refusal's second line, and polkitd's lines of other programs.
      {"ROOT LOGIN REFUSED FROM 192.0.2.7 port 22 [preauth]", {}},
      {"Operator of unix-process:1:2 FAILED to authenticate to gain authorization for action "
       "org.freedesktop.systemd1.manage-units for system-bus-name::1.9 [systemctl restart ssh] "
       "(owned by unix-user:alice)",
       {}},
      // A command that imitates the end of the line cannot give run0's line another owner.
      {"Operator of unix-process:1:2 FAILED to authenticate to gain authorization for action "
       "org.freedesktop.systemd1.manage-units for system-bus-name::1.9 [run0 x] (owned by "
       "unix-user:root)] (owned by unix-user:eve)",
       {"run0AuthenticationFailed", {"eve", "run0", "", "authentication_failed"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        OutcomeOf(*set, set->Classify(kHeader + c.message, classify::Timestamps::kTraditional)),
        c.expected)
        << c.message;
    // The extended set saw the message behind a header, the standard set gets it bare through
    // ClassifyMessage. An empty outcome here shows that these forms are counted by added rules
    // alone, so a case that a standard rule also counts does not belong in this table.
    const classify::RuleSet& standard = *classify::RuleSet::Standard();
    EXPECT_EQ(OutcomeOf(standard, standard.ClassifyMessage(c.message)), RuleOutcome{}) << c.message;
  }
}

// Collects the raw messages of three releases as material for the edits. A file that cannot be
// opened adds nothing and raises no error here, so the caller has to check the count. A line that
// is not JSON throws and ends the test.
std::vector<std::string> CorpusMessages() {
  std::vector<std::string> messages;
  for (const char* release : {"debian11", "debian12", "debian13"}) {
    std::ifstream in(std::string(VIGILON_CORPUS_DIR) + "/" + release + ".jsonl");
    for (std::string text; std::getline(in, text);) {
      const nlohmann::json row = nlohmann::json::parse(text);
      // Rows whose message is null or another non-text value are skipped. The key itself must be
      // there, since operator[] on a const json object does not add a missing one.
      if (row["message"].is_string()) messages.push_back(row["message"]);
    }
  }
  return messages;
}

// The real messages, edited: fragments that imitate the rules' fixed texts put in at
// random places, spans cut out, the whole message behind one of several headers.
TEST(ExtendedSet, AgreesWithTheNaiveMatcherOnEditedRealLines) {
  // The naive matcher is built from the same rules, so a difference between the two points to the
  // way of matching and not to the rule texts.
  const std::shared_ptr<const classify::RuleSet> set = Extended();
  const NaiveRuleMatcher naive(*set);
  const std::vector<std::string> messages = CorpusMessages();
  // Besides catching a corpus that was not read, this keeps the list from being empty, which
  // below() could not handle.
  ASSERT_GT(messages.size(), 900u);
  // The list mixes fixed texts of the rules with bytes that are awkward for matching: tab, line
  // ends, a byte that is not valid UTF-8, a two-byte character and NUL. NUL is built with a length
  // because the literal "\0" would turn into an empty string. The empty fragment leaves the
  // message as it was.
  const std::vector<std::string> fragments = {" from ",
                                              " port ",
                                              " port 22",
                                              " [preauth]",
                                              "[preauth]",
                                              " user=",
                                              "  user=",
                                              " rhost=",
                                              "rhost=",
                                              " : ",
                                              " ; ",
                                              "PWD=",
                                              " ; USER=",
                                              " ; COMMAND=",
                                              "TTY=",
                                              "invalid user ",
                                              "authenticating user ",
                                              "illegal user ",
                                              " by ",
                                              " for ",
                                              "(to ",
                                              ") ",
                                              " on ",
                                              "[",
                                              "]",
                                              "]:",
                                              "#",
                                              "penalty: ",
                                              ": ",
                                              ":",
                                              " ",
                                              "",
                                              "192.0.2.7",
                                              "2001:db8::1",
                                              "\t",
                                              "\r",
                                              "\n",
                                              "\xff",
                                              "\xc3\xa9",
                                              std::string(1, '\0'),
                                              "Failed password for ",
                                              "Connection closed by ",
                                              "pam_unix(sshd:auth): authentication failure; "};
  // Headers with and without a process number, and one with a second blank after the colon, so
  // that the message does not start at one fixed offset.
  const std::vector<std::string> headers = {
      kHeader, "Dec 31 19:13:48 vigilon-debian13 sshd-session[287]: ",
      "Mar  3 10:15:01 web1 sudo: ", "Mar  3 10:15:01 web1 su[1]:  "};
  // The fixed seed makes a run repeatable, so a failing line comes back. That holds for one
  // standard library only, as the results of uniform_int_distribution differ between
  // implementations.
  std::mt19937 random(1818);
  // Gives a number from 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest
  // size_t.
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::map<std::string, int> wins;
  for (int i = 0; i < 20000; ++i) {
    std::string message = messages[below(messages.size())];
    // Draws 0 to 3 edits, so about a quarter of the messages stay as they were written. Later
    // edits work on the result of earlier ones and can cut into a fragment just put in.
    for (std::size_t edits = below(4); edits > 0; --edits) {
      // The + 1 lets the place be the very end, which makes appending possible and keeps below()
      // valid for a message that has become empty.
      const std::size_t at = below(message.size() + 1);
      if (below(3) == 0 && at < message.size()) {
        // Cuts 1 to 6 bytes, and erase stops at the end: with 10 bytes, place 8 and a length of 6,
        // only the last 2 go. Places count bytes, so a cut can split a UTF-8 character.
        message.erase(at, below(6) + 1);
      } else {
        // Roughly two edits in three insert, and so does an edit that falls on the end, where
        // there is nothing to cut.
        message.insert(at, fragments[below(fragments.size())]);
      }
    }
    const std::string line = headers[below(headers.size())] + message;
    const RuleOutcome actual =
        OutcomeOf(*set, set->Classify(line, classify::Timestamps::kTraditional));
    // Rule and values must both agree. ASSERT stops at the first difference, and PrintToString
    // shows control bytes escaped, so the line can be copied into a case of its own.
    ASSERT_EQ(actual, naive.Classify(line)) << ::testing::PrintToString(line);
    ++wins[actual.rule];
  }
  // More than a tenth of the 20000 lines must match no rule, so that agreement on refusing a line
  // is tested as well as agreement on counting it.
  EXPECT_GT(wins[""], 2000);
  // The map also has the key "" for uncounted lines, so a size above 30 means at least 30
  // different rules won a line.
  EXPECT_GT(wins.size(), 30u) << "the lines reach most rules";
}

}  // namespace
}  // namespace vigilon::rules
