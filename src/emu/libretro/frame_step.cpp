/*
 * Answers one host frame call: polls input, takes a picture and a fixed amount of sound from the
 * emulator and hands both to the host. The host callbacks and the frontend state are shared with
 * the entry points, and the presented size kept there serves touch input, geometry and video
 * alike. While nothing is started, the host still gets its call answered, with silence and no new
 * picture. The input translator and the button labels shown by the host are provided here too.
 */
#include "libretro/frame_step.h"

#include "libretro/emulator.h"
#include "libretro/frontend_state.h"
#include "libretro/input.h"

#include <array>
#include <cstdint>

namespace ulmaro::libretro {

namespace {

// Two samples, left and right, for each audio frame. Silence and emulated sound share the buffer,
// so present_silence has to clear it each time or old sound would be heard again.
std::array<std::int16_t, audio_frames_per_video_frame * 2> audio_buffer{};

void present_silence() {
    const host_callbacks &h = host();
    const frontend_state &s = state();
    if (h.video_refresh) {
        // Null data means no new picture, so the last one stays up.
        h.video_refresh(nullptr, s.presented_width, s.presented_height, 0);
    }
    if (h.audio_batch) {
        audio_buffer.fill(0);
        h.audio_batch(audio_buffer.data(), audio_frames_per_video_frame);
    }
}

// Uses the same maximum edge as retro_get_system_av_info, so only the base size and the aspect
// ratio change while running. A turn from 176x208 to 208x176 moves the ratio from about 0.85 to
// 1.18.
void send_geometry(const frontend_state &s) {
    if (!host().environment) {
        return;
    }
    const std::uint32_t edge = max_geometry_edge(s.internal_resolution);
    retro_game_geometry geometry{s.presented_width, s.presented_height, edge, edge,
        static_cast<float>(s.presented_width) / static_cast<float>(s.presented_height)};
    host().environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
}

// The messages the emulator side left for the user, as one host message.
void show_pending_messages(emulator &emu) {
    const std::vector<std::string> messages = emu.take_messages();
    if (messages.empty()) {
        return;
    }
    std::string text;
    for (const std::string &m : messages) {
        text += (text.empty() ? "" : "; ") + m;
    }
    show_message(text);
}

} // namespace

// Built on first use and then the same object for loading, unloading and every frame.
input_translator &frontend_input() {
    static input_translator translator;
    return translator;
}

void run_frame() {
    const host_callbacks &h = host();
    frontend_state &s = state();
    // Polled even while nothing is started, as libretro expects a poll in each retro_run.
    if (h.input_poll) {
        h.input_poll();
    }
    emulator &emu = frontend_emulator();
    if (s.started && emu.has_failed()) {
        // The emulator thread ended on an error: the emulation is stopped cleanly, the last
        // picture stays up with the message.
        emu.stop();
        s.started = false;
    }
    // After the failure check and before the early return, so that messages are also shown when
    // the emulation has stopped or never started.
    show_pending_messages(emu);
    if (!s.started) {
        present_silence();
        return;
    }
    if (h.input_state) {
        // The size is still that of the last presented frame, the picture the user was looking at
        // while touching.
        frontend_input().translate({h.environment, h.input_state}, s.presented_width, s.presented_height, emu);
    }
    bool ready = emu.wait_for_frame();
    // Nothing new: the host repeats its frame, unless it cannot or its framebuffer is new.
    if (!ready && (emu.needs_present() || !s.can_dupe)) {
        ready = emu.present_again();
    }
    // Comes before video_refresh, where the host takes over the picture, and runs whether or not
    // there was one.
    emu.hand_back_context();
    // Counts running calls; the line below counts those that had a picture. After 60 calls with 45
    // pictures, 15 were left to the host to repeat.
    emu.frame_calls++;
    emu.new_frames += ready ? 1 : 0;
    if (ready) {
        std::uint32_t width = 0, height = 0;
        // The new geometry goes out before the frame that needs it, and only on a change, not with
        // each picture.
        if (emu.get_frame_size(width, height) && (width != s.presented_width || height != s.presented_height)) {
            s.presented_width = width;
            s.presented_height = height;
            send_geometry(s);
        }
    }
    if (h.video_refresh) {
        // The marker says that the picture is already in the host's framebuffer, so there is no
        // pixel data and the pitch is 0.
        h.video_refresh(ready ? RETRO_HW_FRAME_BUFFER_VALID : nullptr, s.presented_width, s.presented_height, 0);
    }
    if (h.audio_batch) {
        // The same amount is sent with or without a new picture, so the sound keeps its pace when
        // the host repeats a frame.
        emu.pull_audio(audio_buffer.data(), audio_frames_per_video_frame);
        h.audio_batch(audio_buffer.data(), audio_frames_per_video_frame);
    }
}

void send_input_descriptors() {
    if (!host().environment) {
        return;
    }
    constexpr unsigned pad = RETRO_DEVICE_JOYPAD;
    // Static, because the host may keep the pointer after the call. The entry with the null
    // description ends the list and has to stay last.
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
