/*
 * Checks the embedded icon byte by byte against the ICO layout, then its pixels, then how it is
 * served. The offsets below build on one another, and both data tests confirm the total size
 * before indexing into the bytes.
 */
#include "server/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "support/fake_response_writer.h"

namespace vigilon::server {
namespace {

constexpr std::size_t kIconSize = 4286;
// The image follows a 6-byte file header and one 16-byte directory entry.
constexpr std::size_t kImageOffset = 22;
constexpr std::size_t kPixelsOffset = kImageOffset + 40;
// 22 + 40 bytes of headers put the pixels at 62, and 32 * 32 pixels of 4 bytes put the mask at 62
// + 4096 = 4158.
constexpr std::size_t kMaskOffset = kPixelsOffset + 32 * 32 * 4;

// The cast keeps bytes from 0x80 up from turning negative where char is signed.
std::uint32_t U8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
// Little-endian, low byte first; the shift binds tighter than the bitwise or.
std::uint32_t U16(std::string_view b, std::size_t at) { return U8(b, at) | U8(b, at + 1) << 8; }
std::uint32_t U32(std::string_view b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

TEST(FaviconTest, IsOne32By32IconWith32BitColour) {
  const std::string_view ico = EmbeddedFavicon();
  ASSERT_EQ(ico.size(), kIconSize);

  // Header: reserved, type icon, one image.
  EXPECT_EQ(U16(ico, 0), 0u);
  EXPECT_EQ(U16(ico, 2), 1u);
  EXPECT_EQ(U16(ico, 4), 1u);

  // Directory entry.
  EXPECT_EQ(U8(ico, 6), 32u);
  EXPECT_EQ(U8(ico, 7), 32u);
  EXPECT_EQ(U8(ico, 8), 0u);     // palette colours
  EXPECT_EQ(U8(ico, 9), 0u);     // reserved
  EXPECT_EQ(U16(ico, 10), 1u);   // planes
  EXPECT_EQ(U16(ico, 12), 32u);  // bits per pixel
  // Size of the image data: 40 header + 4096 pixel + 128 mask bytes.
  EXPECT_EQ(U32(ico, 14), 4264u);
  EXPECT_EQ(U32(ico, 18), kImageOffset);

  // Bitmap header: picture plus mask, hence twice the height.
  EXPECT_EQ(U32(ico, 22), 40u);
  EXPECT_EQ(U32(ico, 26), 32u);
  EXPECT_EQ(U32(ico, 30), 64u);
  EXPECT_EQ(U16(ico, 34), 1u);
  EXPECT_EQ(U16(ico, 36), 32u);
  EXPECT_EQ(U32(ico, 38), 0u);  // no compression

  // The mask has one bit per pixel: 32 rows of 4 bytes, or 128 bytes.
  EXPECT_EQ(kMaskOffset + 128, kIconSize);
  for (std::size_t at = kMaskOffset; at < kIconSize; ++at) {
    ASSERT_EQ(U8(ico, at), 0u) << "mask byte " << at - kMaskOffset;
  }
}

TEST(FaviconTest, IsABluePictogramWithBlendedEdgesOnTransparency) {
  const std::string_view ico = EmbeddedFavicon();
  ASSERT_EQ(ico.size(), kIconSize);
  int opaque = 0, blended = 0, transparent = 0;
  for (std::size_t at = kPixelsOffset; at < kMaskOffset; at += 4) {
    // Pixels are stored as blue, green, red, alpha.
    const std::uint32_t b = U8(ico, at), g = U8(ico, at + 1), r = U8(ico, at + 2),
                        a = U8(ico, at + 3);
    if (a == 0) {
      ++transparent;
      continue;
    }
    a == 255 ? ++opaque : ++blended;
    // The colour must be the same at partial alpha too, so edges are blended through alpha alone.
    // Fully transparent pixels were skipped above and may hold any colour.
    ASSERT_EQ(r, 0u) << "pixel " << (at - kPixelsOffset) / 4;
    ASSERT_EQ(g, 68u) << "pixel " << (at - kPixelsOffset) / 4;
    ASSERT_EQ(b, 217u) << "pixel " << (at - kPixelsOffset) / 4;
  }
  EXPECT_GT(opaque, 50);
  EXPECT_GT(blended, 20);
  EXPECT_GT(transparent, 32 * 32 / 3);
  // The corners are background.
  for (std::size_t pixel : {0u, 31u, 32u * 31, 32u * 32 - 1}) {
    EXPECT_EQ(U8(ico, kPixelsOffset + 4 * pixel + 3), 0u) << "corner pixel " << pixel;
  }
}

TEST(FaviconTest, ServesTheIconForEveryMethod) {
  const Favicon favicon;
  for (const char* method : {"GET", "HEAD", "POST"}) {
    // A fresh writer per method; the body is written for HEAD as well.
    test_support::FakeResponseWriter w;
    favicon.ServeHTTP(w, test_support::MakeRequest(method, "/favicon.ico"));
    EXPECT_EQ(w.status, 200) << method;
    EXPECT_EQ(w.body, EmbeddedFavicon()) << method;
    // Only the content type: no caching headers.
    ASSERT_EQ(w.headers.fields().size(), 1u) << method;
    EXPECT_EQ(w.headers.Get("Content-Type"), "image/x-icon");
  }
}

}  // namespace
}  // namespace vigilon::server
