#pragma once

// The guest tone player calls (0xd0-0xe3). Each takes the dispatch number first, which it
// ignores, and, but for 0xd0 and 0xdf, the tone object's media handle: a handle that is 0, past
// the table, free or of another kind answers -8. Durations come as two 32-bit halves, the high
// one later; a negative high half makes the duration 0. A descriptor that does not resolve over
// its header and its data answers -6 and changes nothing.

#include <cstdint>

#include "dispatch/audio/stream_calls.h"
#include "utils/des.h"

namespace ulmaro::dispatch {

inline constexpr int media_error_corrupt = -20;

media_created eaudio_tone_create(system *sys, std::uint32_t number);
int eaudio_tone_notify_done(system *sys, std::uint32_t number, media_handle h, ptr<epoc::request_status> sts);
int eaudio_tone_check_d2(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_set_volume(system *sys, std::uint32_t number, media_handle h, int volume);
int eaudio_tone_get_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_max_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_set_repeats(system *sys, std::uint32_t number, media_handle h, int repeats, std::uint32_t silence_low,
    int silence_high);
int eaudio_tone_prepare_sequence_desc(system *sys, std::uint32_t number, media_handle h,
    guest_span<epoc::desc8> data);
int eaudio_tone_prepare_sequence_file(system *sys, std::uint32_t number, media_handle h,
    guest_span<epoc::desc16> path);
// The last argument is not used.
int eaudio_tone_clear_list(system *sys, std::uint32_t number, media_handle h, int unused);
int eaudio_tone_prepare_tone(system *sys, std::uint32_t number, media_handle h, int frequency,
    std::uint32_t duration_low, int duration_high);
int eaudio_tone_play(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_stop(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_check_dd(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_check_de(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_unsupported_df(system *sys, std::uint32_t number);
int eaudio_tone_destroy(system *sys, std::uint32_t number, media_handle h);
int eaudio_tone_prepare_dual_tone(system *sys, std::uint32_t number, media_handle h, int frequency_1, int frequency_2,
    std::uint32_t duration_low, int duration_high);
int eaudio_tone_prepare_dtmf(system *sys, std::uint32_t number, media_handle h,
    guest_span<epoc::desc16> text);
int eaudio_tone_set_dtmf_lengths(system *sys, std::uint32_t number, media_handle h, int on, int off, int pause);

}  // namespace ulmaro::dispatch
