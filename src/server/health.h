// The JSON health reply served at "/healthz": it says the process is serving, nothing
// about the state of the log follower.
#pragma once

#include <string>

#include "http/handler.h"

namespace vigilon::server {

// A handler answering every request with 200, "Content-Type" "application/json" and
// {"status":"ok","message":"NAME is running normally."} followed by a line end.
http::Handler HealthzHandler(std::string name);

}  // namespace vigilon::server
