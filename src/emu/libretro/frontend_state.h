#pragma once

// Host callbacks and the frontend state shared by the entry points.
// Everything here is touched only by the host's thread, except the log print
// function, which the log sink reads from any thread once it is set.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <libretro.h>

namespace ulmaro::libretro {

struct host_callbacks {
    retro_environment_t environment = nullptr;
    retro_video_refresh_t video_refresh = nullptr;
    retro_audio_sample_batch_t audio_batch = nullptr;
    retro_input_poll_t input_poll = nullptr;
    retro_input_state_t input_state = nullptr;
    std::atomic<retro_log_printf_t> log_print = nullptr;
    retro_vfs_interface *vfs = nullptr;
};

struct frontend_state {
    std::string content_path;
    std::uint32_t presented_width = 176;
    std::uint32_t presented_height = 208;
    std::uint32_t internal_resolution = 1;
    std::string data_folder;
    // True from a successful emulator start until the unload (a lost context leaves it set).
    bool started = false;
    // The host repeats the last frame when it is handed none (GET_CAN_DUPE).
    bool can_dupe = false;
    // No device was chosen through the device option: it is chosen from the content instead.
    bool device_choice_pending = true;
    // The registered options; the device option's text is built from the installed devices.
    std::string device_option;
    std::array<retro_variable, 5> core_options{};
};

host_callbacks &host();
frontend_state &state();

// Writes a line straight to the host's log, bypassing the log classes (start-up lines).
#define ULMARO_HOST_PRINT(level, ...)                                               \
    do {                                                                            \
        if (auto print_ = ::ulmaro::libretro::host().log_print.load(); print_) {    \
            print_(level, __VA_ARGS__);                                             \
        }                                                                           \
    } while (0)

// How long a message stays on the host's screen: three seconds at 60 frames per second.
inline constexpr unsigned message_frames = 180;

// Shows a message on the host's screen (SET_MESSAGE), when there is an environment callback.
void show_message(const std::string &text);

// The maximum geometry edge for an internal resolution factor: 800 per step, at least 1280. It is
// what the largest frame the factor allows needs: 800 is the longest screen edge of the phones
// served (the widest inner screens), either way round, times the factor; a frame larger is not
// presented. The host makes its framebuffer that large, and a frame takes (and clears) only the
// rectangle of its own size at the framebuffer's corner, so the room costs memory, not time.
std::uint32_t max_geometry_edge(std::uint32_t factor);

// The factor from an "ulmaro_internal_resolution" value: its leading number, clamped to 1..6.
std::uint32_t parse_internal_resolution(const char *value);

} // namespace ulmaro::libretro
