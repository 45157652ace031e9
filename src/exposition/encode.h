// Writes gathered families in a negotiated exposition format.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"
#include "exposition/negotiation.h"
#include "exposition/output.h"

namespace vigilon::exposition {

void Encode(Output& out, const std::vector<MetricFamily>& families, Format format);

// The whole encoding as one string, with room made for expected_size bytes up front.
std::string Encode(const std::vector<MetricFamily>& families, Format format,
                   std::size_t expected_size = 0);

}  // namespace vigilon::exposition
