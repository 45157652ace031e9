// Entry point of vigilon_exporter.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/process.h"

int main(int argc, char** argv) {
  // A scrape builds and drops tens of megabytes for large series counts. Keeping that
  // memory in the heap, instead of mapping and returning it to the kernel each time,
  // spares every scrape thousands of page faults; resident memory stays at its peak.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  vigilon::app::App app;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vigilon::Status err = app.Run(argc > 0 ? argv[0] : "", args);
  if (err) std::fprintf(stderr, "%s\n", err->message().c_str());
  // App::Run has joined the threads it owns, but not the HTTP server's: a request still
  // in progress when the shutdown deadline passed keeps one of them busy for as long as
  // its client takes, and destroying the server would wait for it. The process ends
  // here instead, without destructors, and such requests end with it.
  vigilon::ExitProcess(err ? 1 : 0);
}
