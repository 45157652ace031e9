// Waiting for the first SIGINT or SIGTERM, and keeping SIGPIPE from ending the process.
#pragma once

#include <functional>

namespace vigilon::server {

// Body of the signal watcher thread: subscribes to SIGINT and SIGTERM, waits for the
// first of them, logs it, calls exit_fn once and returns. Signals that arrive later
// are ignored. Delivery works whichever thread the kernel picks for the signal.
void HandleSignals(const std::function<void()>& exit_fn);

// Ignores SIGPIPE for the whole process, so that writing to a standard output or error
// whose reader has gone fails with EPIPE instead of killing the exporter. Call it once,
// first thing at start-up.
void IgnoreBrokenPipes();

}  // namespace vigilon::server
