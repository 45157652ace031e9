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

// Writes into memory sized beforehand for the worst case, so that no write checks
// for room or grows the buffer.
class Writer {
 public:
  explicit Writer(char* at) : at_(at) {}
  char* at() const { return at_; }

  void Put(char c) { *at_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Backslash and line feed escaped, and the double quote too when escape_quote is set.
  void PutEscaped(std::string_view text, bool escape_quote) {
    unsigned char escaped = escape_quote ? 2 : 1;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char kind = kEscapes[static_cast<unsigned char>(text[i])];
      if (kind == 0 || kind > escaped) continue;
      Put(text.substr(run, i - run));
      Put('\\');
      Put(text[i] == '\n' ? 'n' : text[i]);
      run = i + 1;
    }
    Put(text.substr(run));
  }
  void PutFloat(double value) { at_ = FormatFloat(at_, value); }

 private:
  char* at_;
};

// The most bytes the family can take: every escapable byte escaped.
std::size_t MaxSize(const MetricFamily& family) {
  std::size_t size = 2 * family.name.size() + 2 * family.help.size() + 32;
  for (const auto& sample : family.samples) {
    size += family.name.size() + 3 + kMaxFloatText;
    for (const auto& label : sample.labels) size += label.name.size() + 2 * label.value.size() + 4;
  }
  return size;
}

void WriteFamily(Writer& out, const MetricFamily& family) {
  out.Put("# HELP ");
  out.Put(family.name);
  out.Put(' ');
  out.PutEscaped(family.help, false);
  out.Put("\n# TYPE ");
  out.Put(family.name);
  out.Put(' ');
  out.Put(TypeName(family.type));
  out.Put('\n');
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
    out.Put(family.name);
    if (!sample.labels.empty()) {
      char separator = '{';
      for (const auto& label : sample.labels) {
        out.Put(separator);
        out.Put(label.name);
        out.Put("=\"");
        out.PutEscaped(label.value, true);
        out.Put('"');
        separator = ',';
      }
      out.Put('}');
    }
    out.Put(' ');
    out.PutFloat(sample.value);
    out.Put('\n');
  }
}

}  // namespace

void AppendText(std::string& out, const std::vector<MetricFamily>& families) {
  std::size_t begin = out.size();
  std::size_t size = 0;
  for (const auto& family : families) size += MaxSize(family);
  out.resize(begin + size);
  Writer writer(out.data() + begin);
  for (const auto& family : families) WriteFamily(writer, family);
  out.resize(static_cast<std::size_t>(writer.at() - out.data()));
}

}  // namespace vigilon::exposition
