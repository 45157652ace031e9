// The exposition handler of the metrics endpoint.
#pragma once

#include "exposition/registry.h"
#include "http/handler.h"

namespace vigilon::exposition {

// Gathers the registry and writes the result in the format and compression that the
// request negotiates. A gathering error gives status 500 with the list of problems in
// plain text and no metrics. Nothing is kept between calls, nothing is logged, and a
// failed write ends the reply silently.
void ServeMetrics(const Registry& registry, const http::IncomingRequest& request,
                  http::ResponseWriter& w);

}  // namespace vigilon::exposition
