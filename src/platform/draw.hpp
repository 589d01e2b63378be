// Drawing into the back buffer. Its owner hands the buffer over at start-up
// and takes it back at shutdown; without one every drawing call fails.
#pragma once

#include <cstdint>

namespace platform {

void draw_start(std::uint32_t* back_buffer);
void draw_stop();

}  // namespace platform
