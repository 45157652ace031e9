// Writes gathered families in a negotiated exposition format.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"
#include "exposition/negotiation.h"

namespace vigilon::exposition {

std::string Encode(const std::vector<MetricFamily>& families, Format format);

}  // namespace vigilon::exposition
