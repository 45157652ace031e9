#include "exposition/gather.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

#include "common/quote.h"
#include "exposition/float_format.h"
#include "exposition/names.h"

namespace vigilon::exposition {
namespace {

using vigilon::Quote;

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
  if (labels.size() > 8) {
    std::stable_sort(labels.begin(), labels.end(), by_name);
    return;
  }
  // Insertion sort: samples have a few labels, and stable_sort would allocate.
  for (std::size_t i = 1; i < labels.size(); ++i) {
    for (std::size_t j = i; j > 0 && by_name(labels[j], labels[j - 1]); --j) {
      labels[j].name.swap(labels[j - 1].name);
      labels[j].value.swap(labels[j - 1].value);
    }
  }
}

std::string ValueProblem(const LabelPair& label) {
  return fmt::format("has a label named {} whose label value {} is not valid UTF-8",
                     Quote(label.name), Quote(label.value));
}

bool SameLabelNames(const Sample& a, const Sample& b) {
  if (a.labels.size() != b.labels.size()) return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].name != b.labels[i].name) return false;
  }
  return true;
}

// What is wrong with the labels of a sample whose labels are sorted by name, if anything.
// The names need no check when they are those of a sample that passed.
std::optional<std::string> LabelProblem(const Sample& sample, const Sample* passed) {
  const auto& labels = sample.labels;
  if (passed && SameLabelNames(sample, *passed)) {
    for (const auto& label : labels) {
      if (!IsValidLabelValue(label.value)) return ValueProblem(label);
    }
    return std::nullopt;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& label = labels[i];
    if (i > 0 && label.name == labels[i - 1].name) {
      return fmt::format("has two or more labels with the same name: {}", Quote(label.name));
    }
    if (!IsValidLabelName(label.name)) {
      return fmt::format("has a label with an invalid name: {}", Quote(label.name));
    }
    if (!IsValidLabelValue(label.value)) return ValueProblem(label);
  }
  return std::nullopt;
}

// What is wrong with every sample of a family, given the first family of its name that
// has samples, if anything.
std::optional<std::string> FamilyProblem(const MetricFamily& family, const MetricFamily& first) {
  if (!IsValidMetricName(family.name)) return "has an invalid metric name";
  if (family.help != first.help) {
    return fmt::format("has help {} but should have {}", Quote(family.help), Quote(first.help));
  }
  if (family.type != first.type) return fmt::format("should be a {}", TypeName(first.type));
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

// How far ahead of their use random memory accesses are started.
constexpr std::size_t kPrefetchAhead = 8;

// The samples of one name that passed the checks, put into exposition order.
//
// Each sample gets a sort key: its label values one after the other, each ended by
// 00 00, with a 00 byte inside a value written as 00 01, so that comparing keys as byte
// strings compares the values label by label. The keys lie side by side in one buffer,
// and the sort moves small entries that carry the first sixteen key bytes: most
// comparisons end there, without touching the samples or the buffer.
class SampleSorter {
 public:
  // Starts over for a name with about that many samples.
  void Clear(std::size_t samples) {
    keys_.clear();
    candidates_.clear();
    entries_.clear();
    keys_.reserve(samples * 32);
    candidates_.reserve(samples);
    entries_.reserve(samples);
  }

  void Add(Sample& sample, std::size_t seq) {
    std::size_t key_begin = keys_.size();
    for (const auto& label : sample.labels) {
      std::string_view value = label.value;
      for (auto zero = value.find('\0'); zero != std::string_view::npos; zero = value.find('\0')) {
        keys_.append(value.substr(0, zero + 1));
        keys_ += '\1';
        value.remove_prefix(zero + 1);
      }
      keys_.append(value);
      keys_.append(2, '\0');
    }
    std::string_view key = std::string_view(keys_).substr(key_begin);
    entries_.push_back({Prefix(key, 0), Prefix(key, 8),
                        static_cast<std::uint32_t>(sample.labels.size()),
                        static_cast<std::uint32_t>(candidates_.size())});
    candidates_.push_back({key_begin, key.size(), seq, &sample});
  }

  // Moves the samples into out in exposition order, leaving out every sample with the
  // same labels as one before it; calls duplicate(seq, sample) for each of those.
  template <class OnDuplicate>
  void MoveSorted(std::vector<Sample>& out, OnDuplicate duplicate) {
    std::sort(entries_.begin(), entries_.end(),
              [this](const Entry& a, const Entry& b) { return Before(a, b); });
    out.reserve(out.size() + entries_.size());
    const Entry* kept = nullptr;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Candidates and samples are visited in random order: fetch them ahead, the
      // candidate first and its sample once the candidate is at hand.
      if (i + 2 * kPrefetchAhead < entries_.size()) {
        __builtin_prefetch(&candidates_[entries_[i + 2 * kPrefetchAhead].candidate]);
      }
      if (i + kPrefetchAhead < entries_.size()) {
        __builtin_prefetch(candidates_[entries_[i + kPrefetchAhead].candidate].sample);
      }
      const Entry& entry = entries_[i];
      const Candidate& candidate = candidates_[entry.candidate];
      if (kept && SameKey(*kept, entry) && CompareLabels(out.back(), *candidate.sample) == 0) {
        duplicate(candidate.seq, *candidate.sample);
        continue;
      }
      out.push_back(std::move(*candidate.sample));
      kept = &entry;
    }
  }

 private:
  struct Candidate {
    std::size_t key_begin;
    std::size_t key_size;
    std::size_t seq;  // position in collection order
    Sample* sample;
  };
  struct Entry {
    std::uint64_t prefix_high;  // key bytes 0-7, big-endian, zero-padded
    std::uint64_t prefix_low;   // key bytes 8-15
    std::uint32_t label_count;
    std::uint32_t candidate;  // a family cannot hold 2^32 samples in memory
  };

  static std::uint64_t Prefix(std::string_view key, std::size_t from) {
    std::uint64_t prefix = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
      prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    }
    return prefix;
  }

  std::string_view Key(const Entry& entry) const {
    const Candidate& candidate = candidates_[entry.candidate];
    return std::string_view(keys_).substr(candidate.key_begin, candidate.key_size);
  }

  bool SameKey(const Entry& a, const Entry& b) const {
    return a.label_count == b.label_count && a.prefix_high == b.prefix_high &&
           a.prefix_low == b.prefix_low && Key(a) == Key(b);
  }

  // Samples equal in exposition order keep their collection order.
  bool Before(const Entry& a, const Entry& b) const {
    if (a.label_count != b.label_count) return a.label_count < b.label_count;
    if (a.prefix_high != b.prefix_high) return a.prefix_high < b.prefix_high;
    if (a.prefix_low != b.prefix_low) return a.prefix_low < b.prefix_low;
    if (int c = Key(a).compare(Key(b))) return c < 0;
    const Candidate& first = candidates_[a.candidate];
    const Candidate& second = candidates_[b.candidate];
    if (int c = CompareLabels(*first.sample, *second.sample)) return c < 0;
    return first.seq < second.seq;
  }

  std::string keys_;
  std::vector<Candidate> candidates_;
  std::vector<Entry> entries_;
};

struct Problem {
  std::size_t seq;
  std::string message;
};

// Whether the family of ordered series is the only one of its name that has samples,
// and passes what gathering checks per family. Its series then pass the checks of
// every sample by the promises of OrderedSeries: sorted label names, valid values, no
// duplicates, exposition order.
bool PassesAsItIs(const std::vector<MetricFamily>& collected, const std::vector<std::size_t>& order,
                  std::size_t begin, std::size_t end, std::size_t family) {
  for (std::size_t i = begin; i < end; ++i) {
    if (order[i] != family && collected[order[i]].size() > 0) return false;
  }
  const MetricFamily& only = collected[family];
  if (only.size() == 0 || !IsValidMetricName(only.name)) return false;
  const auto& names = only.series->label_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!IsValidLabelName(names[i]) || (i > 0 && names[i] <= names[i - 1])) return false;
  }
  return true;
}

}  // namespace

GatherResult Normalize(std::vector<MetricFamily> collected) {
  // Families by name; within one name, in collection order.
  std::vector<std::size_t> order(collected.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collected[a].name < collected[b].name;
  });

  // Ordered series pass as they are where they can; elsewhere they become samples and
  // are checked and sorted like any others.
  std::vector<bool> as_it_is(collected.size());
  for (std::size_t begin = 0, end; begin < order.size(); begin = end) {
    end = begin + 1;
    while (end < order.size() && collected[order[end]].name == collected[order[begin]].name) {
      ++end;
    }
    for (std::size_t i = begin; i < end; ++i) {
      MetricFamily& family = collected[order[i]];
      if (!family.series) continue;
      if (PassesAsItIs(collected, order, begin, end, order[i])) {
        as_it_is[order[i]] = true;
      } else {
        family.samples = ToSamples(*family.series);
        family.series.reset();
      }
    }
  }

  // Position of each family's first sample in collection order.
  std::vector<std::size_t> first_seq(collected.size());
  std::size_t seq = 0;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    first_seq[i] = seq;
    seq += collected[i].size();
  }

  GatherResult result;
  std::vector<Problem> problems;
  SampleSorter sorter;
  for (std::size_t begin = 0, end; begin < order.size(); begin = end) {
    const std::string& name = collected[order[begin]].name;
    end = begin + 1;
    while (end < order.size() && collected[order[end]].name == name) ++end;

    if (auto passed = std::find_if(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                   order.begin() + static_cast<std::ptrdiff_t>(end),
                                   [&](std::size_t i) { return as_it_is[i]; });
        passed != order.begin() + static_cast<std::ptrdiff_t>(end)) {
      result.families.push_back(std::move(collected[*passed]));
      continue;
    }

    const MetricFamily* first = nullptr;
    for (std::size_t i = begin; i < end && !first; ++i) {
      if (!collected[order[i]].samples.empty()) first = &collected[order[i]];
    }
    if (!first) continue;

    std::size_t samples = 0;
    for (std::size_t i = begin; i < end; ++i) samples += collected[order[i]].samples.size();
    sorter.Clear(samples);
    for (std::size_t i = begin; i < end; ++i) {
      MetricFamily& family = collected[order[i]];
      std::optional<std::string> family_problem = FamilyProblem(family, *first);
      const Sample* passed = nullptr;
      for (std::size_t k = 0; k < family.samples.size(); ++k) {
        Sample& sample = family.samples[k];
        SortLabelsByName(sample);
        std::optional<std::string> problem =
            family_problem ? family_problem : LabelProblem(sample, passed);
        if (problem) {
          problems.push_back(
              {first_seq[order[i]] + k, SampleProblem(name, family.type, sample, *problem)});
        } else {
          sorter.Add(sample, first_seq[order[i]] + k);
          passed = &sample;
        }
      }
    }

    MetricFamily out{first->name, first->help, first->type, {}};
    sorter.MoveSorted(out.samples, [&](std::size_t sample_seq, const Sample& sample) {
      problems.push_back({sample_seq, SampleProblem(name, first->type, sample,
                                                    "was collected before with the same name "
                                                    "and label values")});
    });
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
