/*
 * Sends metric families to the writer for the chosen format; the string overload runs the same
 * dispatch over an Output that appends to a string.
 */
#include "exposition/encode.h"

#include "exposition/proto_format.h"
#include "exposition/text_format.h"

namespace vigilon::exposition {

void Encode(Output& out, const std::vector<MetricFamily>& families, Format format) {
  switch (format) {
    case Format::Text:
      WriteText(out, families);
      return;
    case Format::ProtoDelimited:
      WriteProtoDelimited(out, families);
      return;
    case Format::ProtoText:
    case Format::ProtoCompactText: {
      // Rare enough to go through the protobuf library's printer, whole.
      std::string text;
      if (format == Format::ProtoText) {
        AppendProtoText(text, families);
      } else {
        AppendProtoCompactText(text, families);
      }
      out.Put(text);
      return;
    }
  }
}

std::string Encode(const std::vector<MetricFamily>& families, Format format,
                   std::size_t expected_size) {
  std::string body;
  body.reserve(expected_size);
  // The Output refers to body, so the space is reserved before it is created, and Finish has to
  // run before body is returned.
  Output out = Output::AppendingTo(body);
  Encode(out, families, format);
  out.Finish();
  return body;
}

}  // namespace vigilon::exposition
