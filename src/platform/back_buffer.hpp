// The back buffer every drawing call writes into and the window presents:
// 640 x 480 XRGB8888 pixels, row by row, row pitch 640 pixels. Its owner
// (lifecycle.cpp) hands it to the modules that use it.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr std::uint32_t kBlack = 0xFF000000u;

}  // namespace platform
