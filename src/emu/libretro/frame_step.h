#pragma once

// One host frame: input poll, then (until the emulator runs) a repeated frame
// and a batch of silence, so that a host counts frames as usual.

namespace ulmaro::libretro {

inline constexpr unsigned audio_frames_per_video_frame = 735;

void run_frame();
void send_input_descriptors();

} // namespace ulmaro::libretro
