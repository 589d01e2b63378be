// What the window module shares with the other modules: the back buffer, the
// asset file layer and the event pump. All of it exists between InitPlatform
// and ShutdownPlatform only.
#pragma once

#include <cstdint>

namespace archive {
class FileLayer;
}

namespace platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

// The 640 x 480 XRGB8888 back buffer (row pitch 640 pixels), or nullptr when
// the platform is not running.
std::uint32_t* back_buffer();

// The asset file layer, or nullptr when the platform is not running.
archive::FileLayer* file_layer();

bool platform_running();

// Handles every pending event; while the window is inactive or minimised it
// sleeps about 25 ms at a time, still handling events, until it is active
// again. Returns 0, or -1 once the window has been closed or a quit arrived.
int pump_events();

}  // namespace platform
