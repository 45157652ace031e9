// Waiting for the first SIGINT or SIGTERM.
#pragma once

#include <functional>

namespace vigilon::server {

// Body of the signal watcher thread: subscribes to SIGINT and SIGTERM, waits for the
// first of them, logs it, calls exit_fn once and returns. Signals that arrive later
// are ignored. Delivery works whichever thread the kernel picks for the signal.
void HandleSignals(const std::function<void()>& exit_fn);

}  // namespace vigilon::server
