/*
 * Maps each kind of classified log line to one counter family and exports those families.
 * CountLine passes a line to Classify and a match on to Count, which increments the family chosen
 * by the rule's kind. Collect and Describe both walk the list from Families, so they report in the
 * same order. The collector keeps no lock of its own; each family guards its own children.
 */
#include "metrics/vigilon.h"

namespace vigilon::metrics {

namespace {
// The order of the names fixes the order of the values passed to Increment in Count. Both lists
// are built during static initialization, so a collector must not be constructed before that.
const std::vector<std::string> kUserLabels = {"username"};
const std::vector<std::string> kUserAddressLabels = {"username", "ip_address"};
}  // namespace

VigilonCollector::VigilonCollector()
    : sshLoginSuccessCount_("vigilon_ssh_login_success_total",
                            "Total number of successful SSH login attempts", kUserAddressLabels),
      sshLoginFailCount_("vigilon_ssh_login_fail_total",
                         "Total number of failed SSH login attempts", kUserAddressLabels),
      sshNotAllowedUserCount_("vigilon_ssh_not_allowed_user_total",
                              "Total number of SSH login attempts for users not allowed to login",
                              kUserAddressLabels),
      sshInvalidUserCount_("vigilon_ssh_invalid_user_total",
                           "Total number of invalid SSH user attempts", kUserAddressLabels),
      sudoSuccessCount_("vigilon_sudo_success_total", "Total number of successful sudo attempts",
                        kUserLabels),
      sudoIncorrectPasswordCount_("vigilon_sudo_incorrect_password_total",
                                  "Total number of incorrect password attempts", kUserLabels),
      sudoNotInSudoersCount_("vigilon_sudo_not_in_sudoers_total",
                             "Total number of attempts to run a command as a user not in sudoers",
                             kUserLabels),
      suSuccessCount_("vigilon_su_success_total", "Total number of successful su attempts",
                      kUserLabels),
      suFailCount_("vigilon_su_fail_total", "Total number of failed su attempts", kUserLabels),
      connectionsClosedCount_("vigilon_connections_closed_total",
                              "Total number of connections closed", kUserLabels) {}

void VigilonCollector::Count(const Match& match) {
  // There is no default case, so a new RuleKind is not counted until it gets a case here.
  switch (match.kind) {
    case RuleKind::AuthAccepted:
      sshLoginSuccessCount_.Increment({match.user, match.ip_address});
      break;
    case RuleKind::AuthFailed:
      sshLoginFailCount_.Increment({match.user, match.ip_address});
      break;
    case RuleKind::NotAllowedUser:
      sshNotAllowedUserCount_.Increment({match.user, match.ip_address});
      break;
    case RuleKind::InvalidUser:
      sshInvalidUserCount_.Increment({match.user, match.ip_address});
      break;
    case RuleKind::SudoSuccess:
      sudoSuccessCount_.Increment({match.user});
      break;
    case RuleKind::SudoIncorrectPassword:
      sudoIncorrectPasswordCount_.Increment({match.user});
      break;
    case RuleKind::SudoNotInSudoers:
      sudoNotInSudoersCount_.Increment({match.user});
      break;
    case RuleKind::SuSuccess:
      // In "(to root) bob on pts/0" the rule's user group is bob and root is user_as, so the
      // series belongs to the caller, not to the target account.
      suSuccessCount_.Increment({match.user});
      break;
    case RuleKind::SuFail:
      suFailCount_.Increment({match.user});
      break;
    case RuleKind::ConnectionsClosed:
      // The rule captures an address too, but the family counts per user only.
      connectionsClosedCount_.Increment({match.user});
      break;
  }
}

void VigilonCollector::CountLine(std::string_view line) {
  // A line that no rule matches changes no counter.
  if (auto match = Classify(line)) Count(*match);
}

// The pointers lead into this collector and are valid only while it lives. A new family has to be
// listed here too, or it would be counted but neither collected nor described.
std::vector<const CounterFamily*> VigilonCollector::Families() const {
  return {&sshLoginSuccessCount_,  &sshLoginFailCount_, &sshNotAllowedUserCount_,
          &sshInvalidUserCount_,   &sudoSuccessCount_,  &sudoIncorrectPasswordCount_,
          &sudoNotInSudoersCount_, &suSuccessCount_,    &suFailCount_,
          &connectionsClosedCount_};
}

// A family without children appends nothing, so the sink may gain fewer than ten entries. The
// series appended refer to the families, so the collector must outlive them.
void VigilonCollector::Collect(std::vector<exposition::MetricFamily>& sink) const {
  for (const CounterFamily* family : Families()) family->Collect(sink);
}

// Unlike Collect, this lists families that have no children yet, and gives the label names in
// declared order rather than sorted.
void VigilonCollector::Describe(std::vector<Descriptor>& sink) const {
  for (const CounterFamily* family : Families()) {
    sink.push_back({family->name(), family->help(), family->label_names()});
  }
}

// The families hold mutexes, so a collector can be neither copied nor moved; it is shared through
// the pointer instead.
std::shared_ptr<VigilonCollector> NewVigilonCollector() {
  return std::make_shared<VigilonCollector>();
}

}  // namespace vigilon::metrics
