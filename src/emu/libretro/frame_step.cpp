#include "libretro/frame_step.h"

#include "libretro/frontend_state.h"

#include <array>
#include <cstdint>

namespace ulmaro::libretro {

namespace {

std::array<std::int16_t, audio_frames_per_video_frame * 2> audio_buffer{};

void present_silence() {
    const host_callbacks &h = host();
    const frontend_state &s = state();
    if (h.video_refresh) {
        h.video_refresh(nullptr, s.presented_width, s.presented_height, 0);
    }
    if (h.audio_batch) {
        audio_buffer.fill(0);
        h.audio_batch(audio_buffer.data(), audio_frames_per_video_frame);
    }
}

} // namespace

void run_frame() {
    if (host().input_poll) {
        host().input_poll();
    }
    // The emulator never starts while no device can be installed, so every frame
    // repeats the last picture and sends silence.
    present_silence();
}

void send_input_descriptors() {
    if (!host().environment) {
        return;
    }
    constexpr unsigned pad = RETRO_DEVICE_JOYPAD;
    static const retro_input_descriptor descriptors[] = {
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Down"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Right"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_A, "OK (Middle Key)"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_B, "5"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_Y, "7"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_X, "0"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_L, "Left Soft Key"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_R, "Right Soft Key"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_L2, "*"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_R2, "#"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_L3, "Menu Key"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_R3, "End Key (Red)"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_START, "Call Key (Green)"},
        {0, pad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Clear Key (C)"},
        {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X,
            "Touch Stick X (Touch Mapping)"},
        {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y,
            "Touch Stick Y (Touch Mapping)"},
        {0, 0, 0, 0, nullptr},
    };
    host().environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, const_cast<retro_input_descriptor *>(descriptors));
}

} // namespace ulmaro::libretro
