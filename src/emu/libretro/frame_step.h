#pragma once

// One host frame (retro_run): the input poll and its translation, the wait for the emulated
// screen's next frame, the frame (or a repeat of the last one) and one batch of audio. Until
// the emulator has started every frame repeats the last picture with silence.

namespace ulmaro::libretro {

class input_translator;

inline constexpr unsigned audio_frames_per_video_frame = 735;

void run_frame();
void send_input_descriptors();
// The input state that content loads and unloads reset.
input_translator &frontend_input();

} // namespace ulmaro::libretro
