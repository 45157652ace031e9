/*
 * Compresses the whole body in one libdeflate call, into a buffer sized for the worst case, and
 * copies out just the bytes produced.
 */
#include "exposition/gzip.h"

#include <libdeflate.h>

#include <memory>

namespace vigilon::exposition {
namespace {

constexpr int kLevel = 5;

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

Result<std::string> Gzip(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (!compressor) return Error("gzip: cannot start compression: out of memory");
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), data.size());
  // Not filled in beforehand: only the pages written to become resident.
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  // Zero is libdeflate's failure value and cannot be a real size, since even empty input yields a
  // gzip header and trailer.
  const std::size_t size =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), buffer.get(), bound);
  if (size == 0) return Error("gzip: compression failed: no room for the output");
  return std::string(buffer.get(), size);
}

}  // namespace vigilon::exposition
