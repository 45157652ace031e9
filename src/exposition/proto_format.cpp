#include "exposition/proto_format.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>

#include <cstdint>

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

void AppendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Text format printing that keeps UTF-8 text as it is rather than escaping it in octal.
void AppendPrinted(std::string& out, const std::vector<MetricFamily>& families, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  for (const auto& family : families) {
    google::protobuf::Arena arena;
    printer.PrintToString(ToProto(family, arena), &text);
    // Single-line mode leaves a space after the last field.
    if (single_line && !text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
}

}  // namespace

void AppendProtoDelimited(std::string& out, const std::vector<MetricFamily>& families) {
  for (const auto& family : families) {
    google::protobuf::Arena arena;
    const pb::MetricFamily& message = ToProto(family, arena);
    std::size_t size = message.ByteSizeLong();
    AppendVarint(out, size);
    std::size_t at = out.size();
    out.resize(at + size);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + at));
  }
}

void AppendProtoText(std::string& out, const std::vector<MetricFamily>& families) {
  AppendPrinted(out, families, false);
}

void AppendProtoCompactText(std::string& out, const std::vector<MetricFamily>& families) {
  AppendPrinted(out, families, true);
}

}  // namespace vigilon::exposition
