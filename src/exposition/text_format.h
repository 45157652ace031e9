// The Prometheus text exposition format, version 0.0.4.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"
#include "exposition/output.h"

namespace vigilon::exposition {

// Writes every family: "# HELP name help", "# TYPE name type", then one line
// `name{label="value",...} value` per sample, labels in the sample's order. Help texts
// escape backslash and line feed; label values also escape the double quote.
void WriteText(Output& out, const std::vector<MetricFamily>& families);

// WriteText appending to out.
void AppendText(std::string& out, const std::vector<MetricFamily>& families);

}  // namespace vigilon::exposition
