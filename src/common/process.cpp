/*
 * Flushes the C streams by hand, since std::_Exit runs no exit handlers.
 */
#include "common/process.h"

#include <cstdio>
#include <cstdlib>

namespace vigilon {

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace vigilon
