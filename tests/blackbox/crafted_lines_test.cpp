// Lines whose free text was chosen by the people the exporter watches: a sudo command
// line or working directory, a user name sent to sshd. What the daemon writes itself
// decides the rule, the user and the address; the chosen text never does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

const std::string kHeader = "Mar  3 10:15:01 web1 ";
const std::string kMarker = "sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2";
const std::string kMarkerSeries =
    R"(vigilon_ssh_login_success_total{ip_address="10.0.0.5",username="alice"})";

// A line after its header's host, and the series it adds 1 to under each rule set
// ("": none). Each case has a user of its own, so no two add to the same series.
struct Case {
  std::string line;
  std::string standard;
  std::string extended;
};

const Case kCases[] = {
    // sudo: the user ends at the first " : ", the reason right after it names the rule.
    {"sudo:      amy : TTY=pts/0 ; PWD=/home/amy ; USER=root ; COMMAND=/bin/echo : 3 incorrect "
     "password attempts ; TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/id",
     R"(vigilon_sudo_success_total{username="amy"})",
     R"(vigilon_sudo_success_total{username="amy"})"},
    {"sudo:      ben : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/echo : user NOT in "
     "sudoers ; TTY=x ; PWD=/ ; USER=root ; COMMAND=y",
     R"(vigilon_sudo_success_total{username="ben"})",
     R"(vigilon_sudo_success_total{username="ben"})"},
    // A working directory named to look like another event.
    {"sudo:      cat : TTY=pts/0 ; PWD=/tmp/x : 3 incorrect password attempts ; TTY=pts/9 ; "
     "PWD=/ ; USER=root ; COMMAND=/bin/id",
     R"(vigilon_sudo_success_total{username="cat"})",
     R"(vigilon_sudo_success_total{username="cat"})"},
    {"sudo:      dan : TTY=pts/0 ; PWD=/home/dan ; USER=root ; COMMAND=/usr/bin/echo x : TTY=y "
     "; PWD=z ; USER=w ; COMMAND=v",
     R"(vigilon_sudo_success_total{username="dan"})",
     R"(vigilon_sudo_success_total{username="dan"})"},
    {"sudo:      eli : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/ ; USER=root ; "
     "COMMAND=/bin/echo a : TTY=b ; PWD=c ; USER=d ; COMMAND=e",
     R"(vigilon_sudo_incorrect_password_total{username="eli"})",
     R"(vigilon_sudo_incorrect_password_total{username="eli"})"},
    // A refusal whose command imitates a success is no success.
    {"sudo:      fay : command not allowed ; TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/echo "
     ": TTY=a ; PWD=b ; USER=c ; COMMAND=d",
     "", R"(vigilon_sudo_refused_total{reason="command_not_allowed",username="fay"})"},
    // Without a terminal: a success is not a wrong password, a "password is required" is
    // not a refused command, and neither is a success of the ten.
    {"sudo:      gus : PWD=/home/gus ; USER=root ; COMMAND=/bin/echo : 3 incorrect password "
     "attempts ; PWD=/ ; USER=root ; COMMAND=/bin/id",
     "", R"(vigilon_sudo_success_total{username="gus"})"},
    {"sudo:      hal : a password is required ; PWD=/ ; USER=root ; COMMAND=/bin/echo : command "
     "not allowed ; PWD=/ ; USER=root ; COMMAND=/bin/sh",
     "", R"(vigilon_sudo_refused_total{reason="password_required",username="hal"})"},
    {"sudo:      ida : PWD=/home/ida ; USER=root ; COMMAND=/bin/echo : TTY=pts/0 ; PWD=/ ; "
     "USER=root ; COMMAND=/bin/id",
     "", R"(vigilon_sudo_success_total{username="ida"})"},
    // sudo writes no reason "x": the line is none of its events.
    {"sudo:       jo : x : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/id", "", ""},
    // sshd: a user name sent by the client comes before the address sshd writes.
    {"sshd[812]: Invalid user kim from 192.0.2.1 port 1 from 203.0.113.9 port 41234",
     R"(vigilon_ssh_invalid_user_total{ip_address="203.0.113.9",username="kim from 192.0.2.1 port 1"})",
     R"(vigilon_ssh_invalid_user_total{ip_address="203.0.113.9",username="kim from 192.0.2.1 port 1"})"},
    {"sshd[812]: Failed password for invalid user lee from 192.0.2.1 port 1 ssh2 from "
     "203.0.113.9 port 41234 ssh2",
     R"(vigilon_ssh_login_fail_total{ip_address="203.0.113.9",username="lee from 192.0.2.1 port 1 ssh2"})",
     R"(vigilon_ssh_login_fail_total{ip_address="203.0.113.9",username="lee from 192.0.2.1 port 1 ssh2"})"},
    {"sshd[812]: Invalid user Accepted password for mia from 192.0.2.1 port 22 ssh2 from "
     "203.0.113.9 port 41234",
     R"(vigilon_ssh_invalid_user_total{ip_address="203.0.113.9",username="Accepted password for mia from 192.0.2.1 port 22 ssh2"})",
     R"(vigilon_ssh_invalid_user_total{ip_address="203.0.113.9",username="Accepted password for mia from 192.0.2.1 port 22 ssh2"})"},
    {"sshd[812]: Connection closed by invalid user mo 192.0.2.1 port 1 [preauth] 203.0.113.9 "
     "port 41234 [preauth]",
     "",
     R"(vigilon_ssh_preauth_disconnect_total{ip_address="203.0.113.9",reason="closed",username="mo 192.0.2.1 port 1 [preauth]"})"},
    {"sshd[812]: Disconnecting invalid user ned 192.0.2.1 port 1: Too many authentication "
     "failures 203.0.113.9 port 41234: Too many authentication failures [preauth]",
     "",
     R"(vigilon_ssh_preauth_disconnect_total{ip_address="203.0.113.9",reason="too_many_authentication_failures",username="ned 192.0.2.1 port 1: Too many authentication failures"})"},
    {"sshd[812]: error: PAM: Authentication failure for illegal user oz from 192.0.2.1 from "
     "203.0.113.9",
     "",
     R"(vigilon_ssh_pam_auth_failure_total{ip_address="203.0.113.9",username="oz from 192.0.2.1"})"},
    {"sshd[812]: Failed keyboard-interactive/pam for invalid user pat from 192.0.2.1 port 1 ssh2 "
     "from 203.0.113.9 port 41234 ssh2",
     "",
     R"(vigilon_ssh_login_fail_total{ip_address="203.0.113.9",username="pat from 192.0.2.1 port 1 ssh2"})"},
    {"sshd[812]: error: maximum authentication attempts exceeded for invalid user quin from "
     "192.0.2.1 port 1 ssh2 from 203.0.113.9 port 41234 ssh2 [preauth]",
     "",
     R"(vigilon_ssh_max_auth_tries_total{ip_address="203.0.113.9",username="quin from 192.0.2.1 port 1 ssh2"})"},
    // A logged-in client that went away (OpenSSH 10): not a connection that ended before
    // authentication.
    {"sshd-session[812]: Connection closed by 203.0.113.7 port 41234", "", ""},
};

// The samples of the rule families in an exposition, without their values; the
// exporter's own families are left out.
std::multiset<std::string> RuleSeries(const std::string& body) {
  std::multiset<std::string> series;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("vigilon_") || line.starts_with("vigilon_exporter_")) continue;
    EXPECT_TRUE(line.ends_with(" 1")) << line;
    series.insert(line.substr(0, line.rfind(' ')));
  }
  return series;
}

TEST(CraftedLines, TheDaemonsOwnTextDecidesRuleUserAndAddress) {
  for (const std::string rule_set : {"standard", "extended"}) {
    SCOPED_TRACE(rule_set);
    std::string log;
    std::multiset<std::string> expected = {kMarkerSeries};
    for (const Case& c : kCases) {
      log += kHeader + c.line + "\n";
      const std::string& series = rule_set == "standard" ? c.standard : c.extended;
      if (!series.empty()) expected.insert(series);
    }
    log += kHeader + kMarker + "\n";
    Exporter exporter;
    exporter.WriteStandardConfig("vigilon_rule_set: " + rule_set + "\n");
    exporter.WriteFile(exporter.AuthLogPath(), log);
    exporter.Start();
    ASSERT_TRUE(exporter.WaitUntilServing());
    ASSERT_TRUE(exporter.WaitForMetric(kMarkerSeries));
    EXPECT_EQ(RuleSeries(exporter.Get("/metrics").body), expected);
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
  }
}

}  // namespace
}  // namespace vigilon::blackbox
