// Plain samples to the form they are played in (play_format): 8-bit and
// 16-bit mono or stereo pass through unchanged; 24- and 32-bit integers and
// floats become 16-bit; more than two channels are mixed to stereo by their
// speaker positions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sound_format.hpp"

namespace platform {

// Appends the played form of `in`, whole sample frames laid out as `layout`
// says (a trailing partial frame is ignored), to `out`.
void convert_frames(const PlainLayout& layout, std::span<const std::uint8_t> in,
                    std::vector<std::uint8_t>& out);

}  // namespace platform
