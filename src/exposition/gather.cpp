#include "exposition/gather.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "exposition/float_format.h"
#include "exposition/names.h"
#include "units/quote.h"

namespace vigilon::exposition {
namespace {

using units::Quote;

// `label:<name:"a" value:"b" > counter:<value:1 > `, the sample as error messages show it.
std::string Describe(const Sample& sample, MetricType type) {
  std::string text;
  for (const auto& label : sample.labels) {
    text += fmt::format("label:<name:{} value:{} > ", Quote(label.name), Quote(label.value));
  }
  text += TypeName(type);
  text += ":<value:";
  AppendFloat(text, sample.value);
  text += " > ";
  return text;
}

std::string SampleProblem(std::string_view name, MetricType type, const Sample& sample,
                          std::string_view problem) {
  return fmt::format("collected metric {} {{ {}}} {}", Quote(name), Describe(sample, type),
                     problem);
}

// Labels sorted by name, as they are written; repeated names end up side by side.
void SortLabelsByName(Sample& sample) {
  auto& labels = sample.labels;
  auto by_name = [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; };
  if (!std::is_sorted(labels.begin(), labels.end(), by_name)) {
    std::stable_sort(labels.begin(), labels.end(), by_name);
  }
}

// What is wrong with the labels of a sample whose labels are sorted by name, if anything.
std::optional<std::string> LabelProblem(const Sample& sample) {
  const auto& labels = sample.labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& label = labels[i];
    if (i > 0 && label.name == labels[i - 1].name) {
      return fmt::format("has two or more labels with the same name: {}", Quote(label.name));
    }
    if (!IsValidLabelName(label.name)) {
      return fmt::format("has a label with an invalid name: {}", Quote(label.name));
    }
    if (!IsValidUtf8(label.value)) {
      return fmt::format("has a label named {} whose label value {} is not valid UTF-8",
                         Quote(label.name), Quote(label.value));
    }
  }
  return std::nullopt;
}

// Exposition order: fewer labels first, then label values compared label by label as
// byte strings; label names only break ties between samples that would otherwise be
// equal, so that identical series end up next to each other.
int CompareLabels(const Sample& a, const Sample& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (int c = a.labels[i].value.compare(b.labels[i].value)) return c;
  }
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (int c = a.labels[i].name.compare(b.labels[i].name)) return c;
  }
  return 0;
}

// A sample that passed the checks, with its position in collection order.
struct Candidate {
  Sample* sample;
  std::size_t seq;
};

struct Problem {
  std::size_t seq;
  std::string message;
};

}  // namespace

GatherResult Normalize(std::vector<MetricFamily> collected) {
  // Position of each family's first sample in collection order.
  std::vector<std::size_t> first_seq(collected.size());
  std::size_t seq = 0;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    first_seq[i] = seq;
    seq += collected[i].samples.size();
  }
  // Families by name; within one name, in collection order.
  std::vector<std::size_t> order(collected.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collected[a].name < collected[b].name;
  });

  GatherResult result;
  std::vector<Problem> problems;
  std::vector<Candidate> candidates;
  for (std::size_t begin = 0, end; begin < order.size(); begin = end) {
    const std::string& name = collected[order[begin]].name;
    end = begin + 1;
    while (end < order.size() && collected[order[end]].name == name) ++end;

    const MetricFamily* first = nullptr;
    for (std::size_t i = begin; i < end && !first; ++i) {
      if (!collected[order[i]].samples.empty()) first = &collected[order[i]];
    }
    if (!first) continue;
    bool name_valid = IsValidMetricName(name);

    candidates.clear();
    for (std::size_t i = begin; i < end; ++i) {
      MetricFamily& family = collected[order[i]];
      for (std::size_t k = 0; k < family.samples.size(); ++k) {
        Sample& sample = family.samples[k];
        SortLabelsByName(sample);
        std::optional<std::string> problem;
        if (!name_valid) {
          problem = "has an invalid metric name";
        } else if (family.help != first->help) {
          problem =
              fmt::format("has help {} but should have {}", Quote(family.help), Quote(first->help));
        } else if (family.type != first->type) {
          problem = fmt::format("should be a {}", TypeName(first->type));
        } else {
          problem = LabelProblem(sample);
        }
        std::size_t sample_seq = first_seq[order[i]] + k;
        if (problem) {
          problems.push_back({sample_seq, SampleProblem(name, family.type, sample, *problem)});
        } else {
          candidates.push_back({&sample, sample_seq});
        }
      }
    }

    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      int c = CompareLabels(*a.sample, *b.sample);
      return c != 0 ? c < 0 : a.seq < b.seq;
    });
    MetricFamily out{first->name, first->help, first->type, {}};
    out.samples.reserve(candidates.size());
    for (const auto& candidate : candidates) {
      if (!out.samples.empty() && CompareLabels(out.samples.back(), *candidate.sample) == 0) {
        problems.push_back({candidate.seq, SampleProblem(name, first->type, *candidate.sample,
                                                         "was collected before with the same "
                                                         "name and label values")});
        continue;
      }
      out.samples.push_back(std::move(*candidate.sample));
    }
    if (!out.samples.empty()) result.families.push_back(std::move(out));
  }

  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.seq < b.seq; });
  result.errors.reserve(problems.size());
  for (auto& problem : problems) result.errors.push_back(std::move(problem.message));
  return result;
}

std::string JoinErrors(const std::vector<std::string>& errors) {
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const auto& error : errors) {
    text += "\n* ";
    text += error;
  }
  return text;
}

}  // namespace vigilon::exposition
