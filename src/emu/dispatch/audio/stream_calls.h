#pragma once

// The guest PCM stream calls (0x40-0x53). Each takes the dispatch number first, which it
// ignores, and, but for the two create calls, the stream's media handle: a handle that is 0,
// past the table, free or of another kind answers -8.

#include <cstdint>

#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// A media object's handle as calls name it: the 1-based slot its create call answered, a word.
using media_handle = std::uint32_t;
// What a create call answers in r0: the new object's handle, or 0.
using media_created = ptr<void>;

inline constexpr int media_error_none = 0;
inline constexpr int media_error_general = -2;
inline constexpr int media_error_cancel = -3;
inline constexpr int media_error_not_supported = -5;
inline constexpr int media_error_argument = -6;
inline constexpr int media_error_bad_handle = -8;
inline constexpr int media_error_not_ready = -18;

media_created eaudio_dsp_out_stream_create(system *sys, std::uint32_t number, guest_span<std::uint8_t> unused);
media_created eaudio_dsp_in_stream_create(system *sys, std::uint32_t number, guest_span<std::uint8_t> unused);
// Output streams take the bytes to play; input streams queue a buffer to fill. The whole guest
// range must be readable (output) or writable (input), else -6; it is checked before the host
// takes any memory for it.
int eaudio_dsp_stream_write(system *sys, std::uint32_t number, media_handle h, guest_span<std::uint8_t> data,
    std::uint32_t size);
int eaudio_dsp_stream_set_properties(system *sys, std::uint32_t number, media_handle h, std::uint32_t rate,
    std::uint32_t channels);
int eaudio_dsp_stream_start(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_stop(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_set_format(system *sys, std::uint32_t number, media_handle h, int format);
int eaudio_dsp_stream_set_volume(system *sys, std::uint32_t number, media_handle h, std::uint32_t volume);
int eaudio_dsp_stream_max_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_notify_buffer_ready(system *sys, std::uint32_t number, media_handle h,
    ptr<epoc::request_status> sts);
int eaudio_dsp_stream_destroy(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_get_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_check_4d(system *sys, std::uint32_t number, media_handle h, std::uint32_t unused);
int eaudio_dsp_stream_bytes_played(system *sys, std::uint32_t number, media_handle h, guest_span<std::uint64_t> out);
int eaudio_dsp_stream_position(system *sys, std::uint32_t number, media_handle h, guest_span<std::uint64_t> out);
int eaudio_dsp_stream_get_format(system *sys, std::uint32_t number, media_handle h, guest_span<std::int32_t> out);
int eaudio_dsp_stream_cancel_notify_buffer_ready(system *sys, std::uint32_t number, media_handle h);
int eaudio_dsp_stream_reset_stat(system *sys, std::uint32_t number, media_handle h);

}  // namespace ulmaro::dispatch
