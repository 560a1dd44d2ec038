#pragma once

// The guest video player calls (0x80-0x9c; 0x84 and 0x89-0x8b have no row): the replaced video
// player library reaches the host through them. A player's handle is its slot in the
// dispatcher's video player table plus one; a bad handle gives -8 (0x88 answers 0). Every call
// that stops the player's decode thread lets the kernel lock go while it does, because the
// thread's done callback takes that lock. Records, times and names are guest spans, read and
// written whole at any alignment (the older ABIs put a 64-bit value at 4 mod 8); one that does
// not resolve answers -6, and the call changes nothing.

#include <cstdint>

#include "common/vecx.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/des.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// A guest rectangle: left, top, right, bottom.
struct video_rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
static_assert(sizeof(video_rect) == 16);

// A video target's display rectangle, then its clip rectangle, relative to the window.
struct video_geometry {
    video_rect display;
    video_rect clip;
};
static_assert(sizeof(video_geometry) == 32);

using video_handle = ptr<void>;
using video_status = ptr<epoc::request_status>;

video_handle evideo_player_create(system *sys, std::uint32_t number);
int evideo_player_add_display_window(system *sys, std::uint32_t number, std::uint32_t handle,
    std::uint32_t session_handle, std::uint32_t window_handle);
int evideo_player_set_display_rect(system *sys, std::uint32_t number, std::uint32_t handle, std::int32_t target,
    guest_span<video_rect> area);
int evideo_player_open_file(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<epoc::desc16> path);
// A null range plays on from the position; otherwise the range's start and end, in microseconds.
int evideo_player_play(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<std::uint64_t> range);
int evideo_player_pause(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_stop(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_destroy(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_notify_done(system *sys, std::uint32_t number, std::uint32_t handle, video_status sts);
int evideo_player_cancel_notify_done(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_close(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_set_position(system *sys, std::uint32_t number, std::uint32_t handle,
    guest_span<std::uint64_t> position);
int evideo_player_get_position(system *sys, std::uint32_t number, std::uint32_t handle,
    guest_span<std::uint64_t> position);
int evideo_player_get_duration(system *sys, std::uint32_t number, std::uint32_t handle,
    guest_span<std::uint64_t> duration);
int evideo_player_max_volume(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_get_volume(system *sys, std::uint32_t number, std::uint32_t handle);
int evideo_player_set_volume(system *sys, std::uint32_t number, std::uint32_t handle, std::int32_t volume);
int evideo_player_set_rotation(system *sys, std::uint32_t number, std::uint32_t handle, std::int32_t quarter_turns);
int evideo_player_remove_display_window(system *sys, std::uint32_t number, std::uint32_t handle, std::int32_t target);
int evideo_player_set_display_window_geometry(system *sys, std::uint32_t number, std::uint32_t handle,
    std::int32_t target, guest_span<video_geometry> geometry);
video_handle evideo_player_create_ex(system *sys, std::uint32_t number, std::uint32_t mode);
int evideo_player_set_crop_region(system *sys, std::uint32_t number, std::uint32_t handle,
    guest_span<video_rect> area);
int evideo_player_get_video_size(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<vec2> size);
int evideo_player_set_display_window_rotation(system *sys, std::uint32_t number, std::uint32_t handle,
    std::int32_t target, std::int32_t quarter_turns);
// The four words of the surface id; -6, with nothing registered, when they are not all writable.
int evideo_player_get_surface_id(system *sys, std::uint32_t number, std::uint32_t handle,
    guest_span<std::uint32_t> id);

}  // namespace ulmaro::dispatch
