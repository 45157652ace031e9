// Series that their source hands over ready to be written, so that a scrape neither
// copies every label into samples nor sorts them again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vigilon::exposition {

struct Sample;

class SeriesVisitor {
 public:
  // values holds one label value per label name of the series' family.
  virtual void Series(const std::string_view* values, double value) = 0;

 protected:
  ~SeriesVisitor() = default;
};

// The series of one family as their source holds them. The source promises what
// gathering would otherwise check and do sample by sample:
// - label names sorted by name;
// - every label value valid UTF-8;
// - no two series with the same label values;
// - ForEach visits the series in exposition order (label values compared label by
//   label as byte strings).
// What is left to check is per family: its name, its label names, and that no other
// family of the same name was collected (see Normalize).
//
// The set of series is fixed when the object is made; their values are read as
// ForEach reaches them.
class OrderedSeries {
 public:
  virtual ~OrderedSeries() = default;
  virtual const std::vector<std::string>& label_names() const = 0;
  virtual std::size_t size() const = 0;
  virtual void ForEach(SeriesVisitor& visitor) const = 0;
};

// The series as samples, labels in label-name order.
std::vector<Sample> ToSamples(const OrderedSeries& series);

}  // namespace vigilon::exposition
