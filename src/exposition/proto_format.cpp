/*
 * Encodes metric families as protocol-buffer messages, either binary with a length in front or as
 * text. Families with plain samples are built as messages on an arena and serialized by the
 * library. In the binary format, families with ordered series skip that: one pass over the series
 * adds up the sizes, and a second writes the bytes straight into the output. The sizes computed in
 * the first pass must match the bytes of the second exactly, since each length precedes its
 * content. The text formats turn ordered series into samples first and then take the library's
 * route.
 */
#include "exposition/proto_format.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "proto/metrics.pb.h"

namespace vigilon::exposition {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return pb::COUNTER;
    case MetricType::Gauge:
      return pb::GAUGE;
    case MetricType::Untyped:
      return pb::UNTYPED;
  }
  return pb::UNTYPED;
}

// Builds the message on the arena, which owns it and all its parts.
pb::MetricFamily& ToProto(const MetricFamily& family, google::protobuf::Arena& arena) {
  // Ordered series are expanded into samples and passed through again; the copy has no series set,
  // so the recursion ends after one step.
  if (family.series) {
    MetricFamily samples{family.name, family.help, family.type, ToSamples(*family.series)};
    return ToProto(samples, arena);
  }
  auto& message = *google::protobuf::Arena::CreateMessage<pb::MetricFamily>(&arena);
  message.set_name(family.name);
  message.set_help(family.help);
  message.set_type(ProtoType(family.type));
  message.mutable_metric()->Reserve(static_cast<int>(family.samples.size()));
  for (const auto& sample : family.samples) {
    pb::Metric& metric = *message.add_metric();
    for (const auto& label : sample.labels) {
      pb::LabelPair& pair = *metric.add_label();
      pair.set_name(label.name);
      pair.set_value(label.value);
    }
    switch (family.type) {
      case MetricType::Counter:
        metric.mutable_counter()->set_value(sample.value);
        break;
      case MetricType::Gauge:
        metric.mutable_gauge()->set_value(sample.value);
        break;
      case MetricType::Untyped:
        metric.mutable_untyped()->set_value(sample.value);
        break;
    }
  }
  return message;
}

// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last: 300 becomes 0xAC 0x02. Returns the position after the last byte; the caller must have
// reserved the room.
char* PutVarint(char* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
  return at;
}

// Must agree with PutVarint: 127 takes one byte, 128 takes two.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// A 64-bit value split into groups of seven bits needs at most ten bytes.
constexpr std::size_t kMaxVarint = 10;

// Wire-format tags: field number and type.
constexpr char kLengthDelimited = 2;
// Gives a single byte, which holds for field numbers up to 15; field 4 with type 2 is 34.
constexpr char Tag(int field, char type) { return static_cast<char>(field << 3 | type); }

// Size of a length-delimited field holding size bytes, tag included.
std::size_t FieldSize(std::size_t size) { return 1 + VarintSize(size) + size; }

char* PutString(char* at, int field, std::string_view text) {
  *at++ = Tag(field, kLengthDelimited);
  at = PutVarint(at, text.size());
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The field of Metric that holds a value of this type.
int ValueField(MetricType type) {
  // These numbers must name the same fields that ToProto fills through the generated setters.
  switch (type) {
    case MetricType::Counter:
      return 3;
    case MetricType::Gauge:
      return 2;
    case MetricType::Untyped:
      return 5;
  }
  return 5;
}

// Metric messages of ordered series, written straight from the series in the wire
// format the protobuf library writes for the same message: fields in number order,
// every field that is set written, strings as they are.
class SeriesWriter {
 public:
  explicit SeriesWriter(const MetricFamily& family) : family_(family) {
    for (const auto& name : family.series->label_names())
      name_fields_.push_back(FieldSize(name.size()));
  }

  // Size of the Metric messages as fields of the family message.
  std::size_t FieldsSize() const {
    // Each series adds its Metric message together with the tag and length in front of it. Values
    // are ignored, as a double takes eight bytes whatever it holds, so a value that changes before
    // the writing pass cannot upset the total.
    struct Sizer : SeriesVisitor {
      const SeriesWriter& writer;
      std::size_t total = 0;
      explicit Sizer(const SeriesWriter& w) : writer(w) {}
      void Series(const std::string_view* values, double) override {
        total += FieldSize(writer.MetricSize(values));
      }
    } sizer(*this);
    family_.series->ForEach(sizer);
    return sizer.total;
  }

  void Write(Output& out) const {
    struct Writer : SeriesVisitor {
      const SeriesWriter& writer;
      Output& out;
      Writer(const SeriesWriter& w, Output& o) : writer(w), out(o) {}
      void Series(const std::string_view* values, double value) override {
        const std::size_t size = writer.MetricSize(values);
        // Covers the tag, the longest possible length and the message itself, so the writes below
        // need no further checks.
        char* at = out.Reserve(1 + kMaxVarint + size);
        *at++ = Tag(4, kLengthDelimited);
        at = PutVarint(at, size);
        const auto& names = writer.family_.series->label_names();
        for (std::size_t i = 0; i < names.size(); ++i) {
          *at++ = Tag(1, kLengthDelimited);
          // The length of the label pair: its name field, measured once in the constructor, plus
          // its value field.
          at = PutVarint(at, writer.name_fields_[i] + FieldSize(values[i].size()));
          at = PutString(at, 1, names[i]);
          at = PutString(at, 2, values[i]);
        }
        *at++ = Tag(ValueField(writer.family_.type), kLengthDelimited);
        *at++ = 9;
        *at++ = Tag(1, 1);  // fixed 64 bits
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(at, &value, 8);  // little-endian, as on the wire
        out.Commit(at + 8);
      }
    } writer(*this, out);
    family_.series->ForEach(writer);
  }

 private:
  std::size_t MetricSize(const std::string_view* values) const {
    // The inner message is nine bytes, one for its tag and eight for the double; its own tag and
    // length make eleven.
    std::size_t size = 11;  // the value: tag, length, and a double field
    for (std::size_t i = 0; i < name_fields_.size(); ++i) {
      // For the label job="api" the name and value fields take 5 bytes each, the pair around them
      // 12, and the whole metric 11 + 12 = 23.
      size += FieldSize(name_fields_[i] + FieldSize(values[i].size()));
    }
    return size;
  }

  const MetricFamily& family_;
  std::vector<std::size_t> name_fields_;
};

void WriteSeriesDelimited(Output& out, const MetricFamily& family) {
  const SeriesWriter series(family);
  // The length of the whole family message has to be known before its first byte is written, hence
  // the extra pass over the series. The lone 1 is the tag of the type field.
  const std::size_t size = FieldSize(family.name.size()) + FieldSize(family.help.size()) + 1 +
                           VarintSize(static_cast<std::uint64_t>(ProtoType(family.type))) +
                           series.FieldsSize();
  // Room for three varints (message, name and help lengths), both strings, three tags and a
  // one-byte type. The series reserve their own room.
  char* at = out.Reserve(3 * kMaxVarint + family.name.size() + family.help.size() + 4);
  at = PutVarint(at, size);
  at = PutString(at, 1, family.name);
  at = PutString(at, 2, family.help);
  *at++ = Tag(3, 0);
  at = PutVarint(at, static_cast<std::uint64_t>(ProtoType(family.type)));
  out.Commit(at);
  series.Write(out);
}

// Text format printing that keeps UTF-8 text as it is rather than escaping it in octal.
void AppendPrinted(std::string& out, const std::vector<MetricFamily>& families, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  for (const auto& family : families) {
    // A fresh arena per family frees each message before the next one is built.
    google::protobuf::Arena arena;
    printer.PrintToString(ToProto(family, arena), &text);
    // Single-line mode leaves a space after the last field.
    if (single_line && !text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
}

}  // namespace

void WriteProtoDelimited(Output& out, const std::vector<MetricFamily>& families) {
  std::string message;
  for (const auto& family : families) {
    if (family.series) {
      WriteSeriesDelimited(out, family);
      continue;
    }
    google::protobuf::Arena arena;
    // Clearing the string between families lets its storage be reused.
    message.clear();
    ToProto(family, arena).SerializeToString(&message);
    char* at = out.Reserve(kMaxVarint);
    out.Commit(PutVarint(at, message.size()));
    out.Put(message);
  }
}

void AppendProtoDelimited(std::string& out, const std::vector<MetricFamily>& families) {
  Output output = Output::AppendingTo(out);
  WriteProtoDelimited(output, families);
  output.Finish();
}

void AppendProtoText(std::string& out, const std::vector<MetricFamily>& families) {
  AppendPrinted(out, families, false);
}

void AppendProtoCompactText(std::string& out, const std::vector<MetricFamily>& families) {
  AppendPrinted(out, families, true);
}

}  // namespace vigilon::exposition
