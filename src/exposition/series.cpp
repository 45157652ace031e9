/*
 * Expands ordered series into standalone samples by visiting each one and pairing its label values
 * with the family's label names.
 */
#include "exposition/series.h"

#include "exposition/model.h"

namespace vigilon::exposition {

std::vector<Sample> ToSamples(const OrderedSeries& series) {
  class Collecting : public SeriesVisitor {
   public:
    Collecting(const std::vector<std::string>& names, std::vector<Sample>& out)
        : names_(names), out_(out) {}
    void Series(const std::string_view* values, double value) override {
      Sample& sample = out_.emplace_back();
      sample.labels.reserve(names_.size());
      // Values match names by position, so the order of label_names carries over to the labels.
      // The views are copied into strings that the sample owns.
      for (std::size_t i = 0; i < names_.size(); ++i) {
        sample.labels.push_back({names_[i], std::string(values[i])});
      }
      sample.value = value;
    }

   private:
    const std::vector<std::string>& names_;
    std::vector<Sample>& out_;
  };
  std::vector<Sample> samples;
  samples.reserve(series.size());
  Collecting collecting(series.label_names(), samples);
  series.ForEach(collecting);
  return samples;
}

}  // namespace vigilon::exposition
