#include "exposition/encode.h"

#include "exposition/proto_format.h"
#include "exposition/text_format.h"

namespace vigilon::exposition {

std::string Encode(const std::vector<MetricFamily>& families, Format format) {
  std::string out;
  switch (format) {
    case Format::Text:
      AppendText(out, families);
      break;
    case Format::ProtoDelimited:
      AppendProtoDelimited(out, families);
      break;
    case Format::ProtoText:
      AppendProtoText(out, families);
      break;
    case Format::ProtoCompactText:
      AppendProtoCompactText(out, families);
      break;
  }
  return out;
}

}  // namespace vigilon::exposition
