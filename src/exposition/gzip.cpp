#include "exposition/gzip.h"

#include <zlib.h>

#include <fmt/format.h>

#include <limits>

namespace vigilon::exposition {
namespace {

// zlib window bits for a gzip header and trailer instead of the zlib ones.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kDefaultMemLevel = 8;
constexpr std::size_t kMaxInput = std::numeric_limits<uInt>::max() / 2;

}  // namespace

Result<std::string> Gzip(std::string_view data) {
  // One deflate call takes at most this much input and output.
  if (data.size() > kMaxInput) return Error("gzip: data too large to compress in one piece");
  z_stream stream{};
  if (int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                            kDefaultMemLevel, Z_DEFAULT_STRATEGY);
      rc != Z_OK) {
    return Error(fmt::format("gzip: cannot start compression: zlib error {}", rc));
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return Error(fmt::format("gzip: compression failed: zlib error {}", rc));
  return out;
}

}  // namespace vigilon::exposition
