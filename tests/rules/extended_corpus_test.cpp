// Every line that Debian 12 and 13's sshd, sudo, su, runuser, login and PAM wrote in the
// scenarios of tests/daemons/corpus, as the journal has it and as the log file has it
// behind both kinds of time stamp, through the extended set and the standard one. Each
// line's form (a table below) says which rule counts it and under which values, taken
// from what the scenario did (its user, address, target user), or that nothing counts
// it; a line of a form the table does not know fails the test.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rules/load_rules.h"
#include "support/naive_rule_matcher.h"

namespace vigilon::rules {
namespace {

using testing::OutcomeOf;
using testing::RuleOutcome;

// A form of message, what counts it, and its values: "{user}", "{address}" and
// "{target}" stand for the scenario's user, client address and target user.
struct Form {
  std::string message;  // RE2, the whole message
  std::string rule;     // empty: no rule counts it
  std::vector<std::string> values;
};

const std::vector<Form> kForms = {
    // SSH logins.
    {R"(Accepted (password|publickey) for \S+ from \S+ port \d+ ssh2.*)",
     "authAccepted",
     {"{user}", "{address}"}},
    {R"(Accepted keyboard-interactive/pam for \S+ from \S+ port \d+ ssh2)",
     "sshAcceptedOtherMethod",
     {"{user}", "{address}"}},
    {R"(Failed (password|publickey) for .*)", "authFailed", {"{user}", "{address}"}},
    {R"(Failed keyboard-interactive/pam for .*)", "sshFailedOtherMethod", {"{user}", "{address}"}},
    {R"(Invalid user \S+ from \S+ port \d+)", "invalidUser", {"{user}", "{address}"}},
    {R"(User \S+ from \S+ not allowed because .*)", "notAllowedUser", {"{user}", "{address}"}},
    {R"(error: PAM: Authentication failure for .*)", "sshPamAuthFailure", {"{user}", "{address}"}},
    // PAM: the user is PAM's (su's target), the address only for sshd.
    {R"(pam_unix\(sshd:auth\): authentication failure; .*  user=\S+)",
     "pamAuthFailure",
     {"{user}", "{address}", "sshd"}},
    {R"(pam_unix\(sshd:auth\): authentication failure; .* rhost=\S+ ?)",
     "pamAuthFailure",
     {"", "{address}", "sshd"}},
    {R"(pam_unix\(sudo:auth\): authentication failure; .*  user=\S+)",
     "pamAuthFailure",
     {"{user}", "", "sudo"}},
    {R"(pam_unix\(su:auth\): authentication failure; .*  user=\S+)",
     "pamAuthFailure",
     {"{target}", "", "su"}},
    {R"(pam_unix\(login:auth\): authentication failure; .*  user=\S+)",
     "pamAuthFailure",
     {"{user}", "", "login"}},
    {R"(pam_unix\(login:auth\): authentication failure; .* rhost= ?)",
     "pamAuthFailure",
     {"", "", "login"}},
    {R"(PAM \d+ more authentication failures; .*  user=\S+)",
     "pamMoreAuthFailures",
     {"{user}", "{address}", ""}},
    {R"(PAM \d+ more authentication failures; .* rhost=\S+ ?)",
     "pamMoreAuthFailures",
     {"", "{address}", ""}},
    // Ends of connections before authentication.
    {R"(Connection closed by authenticating user .*)", "connectionsClosed", {"{user}"}},
    {R"(Connection closed by invalid user .*)",
     "sshClosedBeforeAuthentication",
     {"{user}", "{address}", "closed"}},
    {R"(Connection closed by \S+ port \d+ \[preauth\])",
     "sshClosedBeforeAuthentication",
     {"", "{address}", "closed"}},
    // Debian 13 writes it both before a client sends a byte and after a logged-in
    // client goes away: it cannot tell a connection that ends before authentication.
    {R"(Connection closed by \S+ port \d+)", "", {}},
    {R"(Connection reset by \S+ port \d+( \[preauth\])?)",
     "sshResetBeforeAuthentication",
     {"", "{address}", "reset"}},
    {R"(Disconnected from \S+ port \d+ \[preauth\])",
     "sshDisconnectedBeforeAuthentication",
     {"", "{address}", "disconnected"}},
    {R"(Disconnecting (authenticating|invalid) user .*: Too many authentication failures \[preauth\])",
     "sshTooManyAuthenticationFailures",
     {"{user}", "{address}", "too_many_authentication_failures"}},
    {R"(Timeout before authentication for connection from \S+ to \S+, pid = \d+)",
     "sshLoginGraceTimeout",
     {"", "{address}", "login_grace_time"}},
    {R"(error: maximum authentication attempts exceeded for .*)",
     "sshMaxAuthTriesExceeded",
     {"{user}", "{address}"}},
    // Scanners, and connections the listener drops.
    {R"(banner exchange: Connection from .*)",
     "sshBannerExchangeFailed",
     {"{address}", "banner_exchange"}},
    {R"(Unable to negotiate with .*)", "sshNegotiationFailed", {"{address}", "negotiation_failed"}},
    {R"(Received disconnect from \S+ port \d+:11: Bye Bye \[preauth\])",
     "sshDisconnectMessageBeforeAuthentication",
     {"{address}", "disconnect_message"}},
    {R"(drop connection #\d+ from .* penalty: failed authentication)",
     "sshPenaltyFailedAuthentication",
     {"{address}", "penalty_failed_authentication"}},
    {R"(drop connection #\d+ from .* penalty: connections without attempting authentication)",
     "sshPenaltyNoAuthentication",
     {"{address}", "penalty_no_authentication"}},
    {R"(drop connection #\d+ from .* penalty: exceeded LoginGraceTime)",
     "sshPenaltyLoginGraceTime",
     {"{address}", "penalty_login_grace_time"}},
    {R"(drop connection #\d+ from .* (past MaxStartups|Maxstartups))",
     "sshMaxStartups",
     {"{address}", "max_startups"}},
    // sudo.
    {R"( +\S+ : TTY=.*)", "sudoSuccess", {"{user}"}},
    {R"( +\S+ : PWD=.*)", "sudoSuccessWithoutTerminal", {"{user}"}},
    {R"( +\S+ : \d+ incorrect password attempts ; TTY=.*)", "sudoIncorrectPassword", {"{user}"}},
    {R"( +\S+ : \d+ incorrect password attempts? ; .*)", "sudoIncorrectPasswordOther", {"{user}"}},
    {R"( +\S+ : user NOT in sudoers ; TTY=.*)", "sudoNotInSudoers", {"{user}"}},
    {R"( +\S+ : user NOT in sudoers ; PWD=.*)", "sudoNotInSudoersWithoutTerminal", {"{user}"}},
    {R"( +\S+ : command not allowed ; .*)",
     "sudoCommandNotAllowed",
     {"{user}", "command_not_allowed"}},
    {R"( +\S+ : a password is required ; .*)",
     "sudoPasswordRequired",
     {"{user}", "password_required"}},
    {R"( +\S+ : user NOT authorized on host ; .*)",
     "sudoNotAuthorizedOnHost",
     {"{user}", "not_authorized_on_host"}},
    // su.
    {R"(\(to \S+\) \S+ on \S+)", "suSuccess", {"{user}"}},
    {R"(FAILED SU \(to \S+\) \S+ on \S+)", "suFail", {"{user}"}},
    // Lines that count nowhere: sessions, second lines of what counted already, VERBOSE
    // detail, lines without an address, forms outside the rules.
    {R"(pam_\w+\(\S+:(session|account)\): .*)", "", {}},
    {R"(pam_env\(\S+\): .*)", "", {}},
    {R"(pam_unix\(\S+:auth\): (check pass; user unknown|conversation failed|auth could not identify password for \[\S+\]))",
     "",
     {}},
    {R"(password check failed for user \(\S+\))", "", {}},
    {R"(Postponed .*)", "", {}},
    {R"(Accepted key .*)", "", {}},
    {R"(Connection from \S+ port \d+ on \S+ port \d+ rdomain "")", "", {}},
    {R"(User child is on pid \d+)", "", {}},
    {R"(Starting session: .*)", "", {}},
    {R"(Received disconnect from \S+ port \d+:11: disconnected by user)", "", {}},
    {R"(Disconnected from user \S+ \S+ port \d+)", "", {}},
    {R"(Read error from remote host \S+ port \d+: Connection reset by peer)", "", {}},
    {R"(error: kex_exchange_identification: .*)", "", {}},
    {R"(error: Protocol major versions differ: .*)", "", {}},
    {R"(error: beginning MaxStartups throttling)", "", {}},
    {R"(srclimit_penalise: .*)", "", {}},
    {R"(fatal: Access denied for user \S+ by PAM account configuration \[preauth\])", "", {}},
    {R"(FAILED LOGIN .*)", "", {}},
    {R"(\(root\) CMD .*)", "", {}},
};

struct CorpusLine {
  std::string scenario;
  nlohmann::json action;
  std::string message;  // the journal's MESSAGE
  std::string traditional;
  std::string rfc3339;
};

std::vector<CorpusLine> ReadCorpus(const std::string& release) {
  std::ifstream in(std::string(VIGILON_CORPUS_DIR) + "/" + release + ".jsonl");
  std::vector<CorpusLine> lines;
  for (std::string text; std::getline(in, text);) {
    const nlohmann::json row = nlohmann::json::parse(text);
    if (row["index"].is_null()) continue;
    auto text_of = [](const nlohmann::json& value) {
      return value.is_string() ? value.get<std::string>() : std::string();
    };
    lines.push_back({row["scenario"], row["action"], row["journal"]["MESSAGE"],
                     text_of(row["auth_log_traditional"]), text_of(row["auth_log_rfc3339"])});
  }
  return lines;
}

// The outcome the table gives the line; nullopt when no form fits.
std::optional<RuleOutcome> Expected(const CorpusLine& line,
                                    const std::vector<std::unique_ptr<re2::RE2>>& forms) {
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    if (!re2::RE2::FullMatch(line.message, *forms[i])) continue;
    RuleOutcome expected{kForms[i].rule, {}};
    auto field = [&](const char* name) {
      const nlohmann::json& value = line.action[name];
      return value.is_string() ? value.get<std::string>() : std::string();
    };
    for (const std::string& value : kForms[i].values) {
      if (value == "{user}") {
        expected.values.push_back(field("user"));
      } else if (value == "{address}") {
        expected.values.push_back(field("address"));
      } else if (value == "{target}") {
        expected.values.push_back(field("target_user"));
      } else {
        expected.values.push_back(value);
      }
    }
    return expected;
  }
  return std::nullopt;
}

class ExtendedCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtendedCorpus, EveryLineCountsForItsRuleWithItsUserAndAddress) {
  Result<std::shared_ptr<const classify::RuleSet>> extended = LoadRules({.extended = true});
  ASSERT_TRUE(extended) << extended.error().message();
  const classify::RuleSet& standard = *classify::RuleSet::Standard();
  std::vector<std::unique_ptr<re2::RE2>> forms;
  for (const Form& form : kForms) {
    forms.push_back(std::make_unique<re2::RE2>(form.message));
    ASSERT_TRUE(forms.back()->ok()) << form.message;
  }
  const std::vector<CorpusLine> corpus = ReadCorpus(GetParam());
  ASSERT_GT(corpus.size(), 400u);
  std::map<std::string, int> counted;
  for (const CorpusLine& line : corpus) {
    SCOPED_TRACE(line.scenario + ": " + line.message);
    const std::optional<RuleOutcome> expected = Expected(line, forms);
    ASSERT_TRUE(expected) << "a form the table does not know";
    EXPECT_EQ(OutcomeOf(**extended, (*extended)->ClassifyMessage(line.message)), *expected);
    if (!line.traditional.empty()) {
      EXPECT_EQ(OutcomeOf(**extended, (*extended)->Classify(line.traditional,
                                                            classify::Timestamps::kTraditional)),
                *expected);
    }
    if (!line.rfc3339.empty()) {
      EXPECT_EQ(OutcomeOf(**extended,
                          (*extended)->Classify(line.rfc3339, classify::Timestamps::kRfc3339)),
                *expected);
    }
    // The standard set counts only what the ten rules count, as before.
    const bool builtin =
        standard.rules().end() !=
        std::find_if(standard.rules().begin(), standard.rules().end(),
                     [&](const auto& rule) { return rule.name == expected->rule; });
    EXPECT_EQ(OutcomeOf(standard, standard.ClassifyMessage(line.message)),
              builtin ? *expected : RuleOutcome{});
    ++counted[expected->rule];
  }
  // Every rule written for a form Debian writes meets it in the corpus of Debian 13.
  if (GetParam() == "debian13") {
    for (const Form& form : kForms) EXPECT_GT(counted[form.rule], 0) << form.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, ExtendedCorpus, ::testing::Values("debian12", "debian13"));

}  // namespace
}  // namespace vigilon::rules
