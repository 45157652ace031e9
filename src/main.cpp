// Entry point of vigilon_exporter.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/process.h"
#include "server/entry.h"

#ifndef VIGILON_VERSION
#define VIGILON_VERSION "1.0.0"
#endif

int main(int argc, char** argv) {
  // A scrape builds and drops tens of megabytes for large series counts. Keeping that
  // memory in the heap, instead of mapping and returning it to the kernel each time,
  // spares every scrape thousands of page faults; resident memory stays at its peak.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  vigilon::server::StartUp();
  std::vector<std::string> args(argv + 1, argv + argc);
  vigilon::Status err =
      vigilon::server::Run("vigilon_exporter", VIGILON_VERSION, argc > 0 ? argv[0] : "", args);
  if (err) {
    std::fprintf(stderr, "%s\n", err->message().c_str());
    vigilon::ExitProcess(1);
  }
  // Other threads (follower, connections) are still running: end without destructors.
  vigilon::ExitProcess(0);
}
