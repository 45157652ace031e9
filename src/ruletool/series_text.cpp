#include "ruletool/series_text.h"

#include <algorithm>

#include "common/utf8.h"
#include "exposition/model.h"
#include "exposition/text_format.h"

namespace vigilon::ruletool {

std::string SeriesText(const classify::RuleSet& rules, const classify::RuleMatch& match) {
  const classify::FamilyDefinition& definition = rules.families()[match.family];
  exposition::MetricFamily family{.name = definition.name, .help = definition.help};
  exposition::Sample& sample = family.samples.emplace_back();
  for (std::size_t i = 0; i < definition.label_names.size(); ++i) {
    const std::string_view value = match.values()[i];
    sample.labels.push_back(
        {definition.label_names[i], IsValidUtf8(value) ? std::string(value) : ToValidUtf8(value)});
  }
  std::stable_sort(sample.labels.begin(), sample.labels.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  // The family as a scrape writes it: its HELP and TYPE lines, then the sample's line,
  // whose value (" 1") and line feed are left off.
  std::string text;
  exposition::AppendText(text, {family});
  const std::size_t sample_line = text.find("\n# TYPE ");
  const std::size_t start = text.find('\n', sample_line + 1) + 1;
  return text.substr(start, text.rfind(' ') - start);
}

}  // namespace vigilon::ruletool
