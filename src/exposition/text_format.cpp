#include "exposition/text_format.h"

#include <string_view>

#include "exposition/float_format.h"

namespace vigilon::exposition {
namespace {

// Appends text with backslash and line feed escaped, and the double quote too when
// escape_quote is set. Runs without anything to escape are appended whole.
void AppendEscaped(std::string& out, std::string_view text, bool escape_quote) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' && c != '\n' && !(escape_quote && c == '"')) continue;
    out.append(text.substr(run, i - run));
    out += '\\';
    out += c == '\n' ? 'n' : c;
    run = i + 1;
  }
  out.append(text.substr(run));
}

// Bytes the family takes when nothing needs escaping, plus room for the values.
std::size_t EstimateSize(const MetricFamily& family) {
  std::size_t size = 2 * family.name.size() + family.help.size() + 32;
  for (const auto& sample : family.samples) {
    size += family.name.size() + 26;
    for (const auto& label : sample.labels) size += label.name.size() + label.value.size() + 4;
  }
  return size;
}

void AppendFamily(std::string& out, const MetricFamily& family) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  AppendEscaped(out, family.help, false);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += TypeName(family.type);
  out += '\n';
  for (const auto& sample : family.samples) {
    out += family.name;
    if (!sample.labels.empty()) {
      char separator = '{';
      for (const auto& label : sample.labels) {
        out += separator;
        out += label.name;
        out += "=\"";
        AppendEscaped(out, label.value, true);
        out += '"';
        separator = ',';
      }
      out += '}';
    }
    out += ' ';
    AppendFloat(out, sample.value);
    out += '\n';
  }
}

}  // namespace

void AppendText(std::string& out, const std::vector<MetricFamily>& families) {
  std::size_t size = out.size();
  for (const auto& family : families) size += EstimateSize(family);
  out.reserve(size);
  for (const auto& family : families) AppendFamily(out, family);
}

}  // namespace vigilon::exposition
