// The authentication-log collector: classifies every line it is given and counts the
// ten kinds of event in ten labelled counter families.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/registry.h"
#include "metrics/counter_family.h"
#include "metrics/parser.h"

namespace vigilon::metrics {

// Name, help text and label names of a family, as Describe hands them out.
struct Descriptor {
  std::string name;
  std::string help;
  std::vector<std::string> label_names;
};

class VigilonCollector : public exporter::Metric {
 public:
  VigilonCollector();

  // Adds 1 to the family of the line's rule, for its user (and address).
  void Count(const Match& match);
  // Classifies one log line and counts it when a rule matches.
  void CountLine(std::string_view line);

  void Collect(std::vector<exposition::MetricFamily>& sink) const override;
  void Describe(std::vector<Descriptor>& sink) const;

  // The families in field order.
  const CounterFamily& sshLoginSuccessCount() const { return sshLoginSuccessCount_; }
  const CounterFamily& sshLoginFailCount() const { return sshLoginFailCount_; }
  const CounterFamily& sshNotAllowedUserCount() const { return sshNotAllowedUserCount_; }
  const CounterFamily& sshInvalidUserCount() const { return sshInvalidUserCount_; }
  const CounterFamily& sudoSuccessCount() const { return sudoSuccessCount_; }
  const CounterFamily& sudoIncorrectPasswordCount() const { return sudoIncorrectPasswordCount_; }
  const CounterFamily& sudoNotInSudoersCount() const { return sudoNotInSudoersCount_; }
  const CounterFamily& suSuccessCount() const { return suSuccessCount_; }
  const CounterFamily& suFailCount() const { return suFailCount_; }
  const CounterFamily& connectionsClosedCount() const { return connectionsClosedCount_; }

 private:
  std::vector<const CounterFamily*> Families() const;

  CounterFamily sshLoginSuccessCount_;
  CounterFamily sshLoginFailCount_;
  CounterFamily sshNotAllowedUserCount_;
  CounterFamily sshInvalidUserCount_;
  CounterFamily sudoSuccessCount_;
  CounterFamily sudoIncorrectPasswordCount_;
  CounterFamily sudoNotInSudoersCount_;
  CounterFamily suSuccessCount_;
  CounterFamily suFailCount_;
  CounterFamily connectionsClosedCount_;
};

std::shared_ptr<VigilonCollector> NewVigilonCollector();

}  // namespace vigilon::metrics
