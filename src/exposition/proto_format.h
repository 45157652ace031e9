// The protocol-buffer exposition formats: each family as one io.prometheus.client
// MetricFamily message.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"
#include "exposition/output.h"

namespace vigilon::exposition {

// Each message preceded by its length as a varint.
void WriteProtoDelimited(Output& out, const std::vector<MetricFamily>& families);
void AppendProtoDelimited(std::string& out, const std::vector<MetricFamily>& families);

// Each message in the multi-line protocol-buffer text format, followed by a line end.
void AppendProtoText(std::string& out, const std::vector<MetricFamily>& families);

// Each message in the single-line text format, one per line.
void AppendProtoCompactText(std::string& out, const std::vector<MetricFamily>& families);

}  // namespace vigilon::exposition
