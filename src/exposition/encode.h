// Writes gathered families in a negotiated exposition format.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"
#include "exposition/negotiation.h"
#include "exposition/output.h"

namespace vigilon::exposition {

void Encode(Output& out, const std::vector<MetricFamily>& families, Format format);

std::string Encode(const std::vector<MetricFamily>& families, Format format);

}  // namespace vigilon::exposition
