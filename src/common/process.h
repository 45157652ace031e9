// Ending the process from any thread.
#pragma once

namespace vigilon {

// Flushes standard output and ends the process at once with the given status,
// without running destructors that other threads may still be using.
[[noreturn]] void ExitProcess(int status);

}  // namespace vigilon
