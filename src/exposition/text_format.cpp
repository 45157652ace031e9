#include "exposition/text_format.h"

#include <array>
#include <cstring>
#include <string_view>

#include "exposition/float_format.h"

namespace vigilon::exposition {
namespace {

// Bytes that the text format escapes: 1 in help texts and label values, 2 in label
// values only.
constexpr std::array<unsigned char, 256> kEscapes = [] {
  std::array<unsigned char, 256> table{};
  table['\\'] = 1;
  table['\n'] = 1;
  table['"'] = 2;
  return table;
}();

// How many samples ahead of the one being written their labels are fetched.
constexpr std::size_t kPrefetchAhead = 8;

// Room for the value and line end of a sample line.
constexpr std::size_t kValueRoom = kMaxFloatText + 2;

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Backslash and line feed escaped, and the double quote too when escape_quote is set.
// Writes at most twice the size of text.
char* PutEscaped(char* at, std::string_view text, bool escape_quote) {
  const unsigned char escaped = escape_quote ? 2 : 1;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char kind = kEscapes[static_cast<unsigned char>(text[i])];
    if (kind == 0 || kind > escaped) continue;
    at = Put(at, text.substr(run, i - run));
    *at++ = '\\';
    *at++ = text[i] == '\n' ? 'n' : text[i];
    run = i + 1;
  }
  return Put(at, text.substr(run));
}

char* PutValue(char* at, double value) {
  *at++ = ' ';
  at = FormatFloat(at, value);
  *at++ = '\n';
  return at;
}

void WriteHeader(Output& out, const MetricFamily& family) {
  const std::string_view type = TypeName(family.type);
  char* at = out.Reserve(2 * family.name.size() + 2 * family.help.size() + type.size() + 20);
  at = Put(at, "# HELP ");
  at = Put(at, family.name);
  *at++ = ' ';
  at = PutEscaped(at, family.help, false);
  at = Put(at, "\n# TYPE ");
  at = Put(at, family.name);
  *at++ = ' ';
  at = Put(at, type);
  *at++ = '\n';
  out.Commit(at);
}

void WriteSamples(Output& out, const MetricFamily& family) {
  const auto& samples = family.samples;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Gathering sorted the samples, so their labels lie all over the heap: ask for
    // them well before they are needed.
    if (i + kPrefetchAhead < samples.size()) {
      const LabelPair* labels = samples[i + kPrefetchAhead].labels.data();
      __builtin_prefetch(labels);
      __builtin_prefetch(labels + 1);
    }
    const Sample& sample = samples[i];
    std::size_t room = family.name.size() + 2 + kValueRoom;
    for (const auto& label : sample.labels) room += label.name.size() + 2 * label.value.size() + 4;
    char* at = out.Reserve(room);
    at = Put(at, family.name);
    if (!sample.labels.empty()) {
      char separator = '{';
      for (const auto& label : sample.labels) {
        *at++ = separator;
        at = Put(at, label.name);
        at = Put(at, "=\"");
        at = PutEscaped(at, label.value, true);
        *at++ = '"';
        separator = ',';
      }
      *at++ = '}';
    }
    out.Commit(PutValue(at, sample.value));
  }
}

// Lines of ordered series: what comes before each label value and after the last is
// the same on every line, so it is put together once.
class SeriesWriter : public SeriesVisitor {
 public:
  SeriesWriter(Output& out, const std::string& name, const std::vector<std::string>& labels)
      : out_(out), fixed_room_(kValueRoom) {
    std::string before = name;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      before += i == 0 ? "{" : "\",";
      before += labels[i];
      before += "=\"";
      before_value_.push_back(std::move(before));
      fixed_room_ += before_value_.back().size();
      before.clear();
    }
    line_end_ = labels.empty() ? name : "\"}";
    fixed_room_ += line_end_.size();
  }

  void Series(const std::string_view* values, double value) override {
    std::size_t room = fixed_room_;
    for (std::size_t i = 0; i < before_value_.size(); ++i) room += 2 * values[i].size();
    char* at = out_.Reserve(room);
    for (std::size_t i = 0; i < before_value_.size(); ++i) {
      at = Put(at, before_value_[i]);
      at = PutEscaped(at, values[i], true);
    }
    at = Put(at, line_end_);
    out_.Commit(PutValue(at, value));
  }

 private:
  Output& out_;
  std::vector<std::string> before_value_;
  std::string line_end_;
  std::size_t fixed_room_;
};

}  // namespace

void WriteText(Output& out, const std::vector<MetricFamily>& families) {
  for (const auto& family : families) {
    WriteHeader(out, family);
    if (family.series) {
      SeriesWriter writer(out, family.name, family.series->label_names());
      family.series->ForEach(writer);
    } else {
      WriteSamples(out, family);
    }
  }
}

void AppendText(std::string& out, const std::vector<MetricFamily>& families) {
  Output output = Output::AppendingTo(out);
  WriteText(output, families);
  output.Finish();
}

}  // namespace vigilon::exposition
