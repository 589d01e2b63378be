// Stopping the mixer when the process is about to end without its normal
// shutdown.
#pragma once

namespace platform {

// Halts every mixer channel and returns once the audio thread has finished
// the mix it was in, so that it reads no clip from then on. Frees nothing;
// safe when the mixer is not open.
void halt_sound_for_exit();

}  // namespace platform
