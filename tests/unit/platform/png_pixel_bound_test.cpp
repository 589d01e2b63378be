// The PNG decoder (libpng's or the Windows Imaging Component's) refuses a
// picture with more pixels than any picture may have before it takes the
// picture's buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/png_decode.hpp"
#include "test_support.hpp"

// The PNG fixtures name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

TEST(PngPixelBound, PicturesWithTooManyPixelsAreRefusedBeforeTheirBuffers) {
  // 8192 x 8192 pixels, 1 bit each, alternating: an 18 KB file that the
  // file-size rule lets through, for 256 MiB of pixels.
  const std::string file =
      platform_test::EncodePng({.width = 8192,
                                .height = 8192,
                                .colour_type = 3,
                                .bit_depth = 1,
                                .samples = std::vector<std::uint8_t>(1024 * 8192, 0x55),
                                .palette = {0, 0, 0, 255, 255, 255},
                                .palette_alpha = {0}});
  DecodedPng image;
  PngCost cost;
  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>(file.begin(), file.end()), image, &cost));
  EXPECT_LT(cost.peak_bytes, 16u << 20) << "took buffers for 64 M pixels";
}

}  // namespace
}  // namespace platform
