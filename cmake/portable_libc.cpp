// Linked into the programs of the release tarball only (vigilon_program). The C++ library
// linked into them refers to arc4random and arc4random_buf (for std::random_device) when
// it was built on glibc 2.36 or later, which has them; these definitions over getrandom
// (glibc 2.25) take their place, so that the programs run on the older C libraries the
// tarball is for. No header declares them here: glibc's stdlib.h would, with its own
// attributes.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

void arc4random_buf(void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      __builtin_trap();  // as glibc's own, which cannot fail either
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint32_t arc4random() noexcept {
  std::uint32_t value;
  arc4random_buf(&value, sizeof value);
  return value;
}

}  // extern "C"
