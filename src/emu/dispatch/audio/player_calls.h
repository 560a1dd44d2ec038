#pragma once

// The guest clip player calls (0x20-0x31) and its recording calls (0x32-0x3d). Each takes the
// dispatch number first, which it ignores, and, but for the create call, the player's media
// handle: a handle that is 0, past the table, free or of another kind answers -8. Paths are
// UTF-16 units with their length; they always go through the virtual file system, so a guest
// name reaches only files of the emulated drives. A name, descriptor or result that does not
// resolve in guest memory over the whole extent the call uses answers -6 before anything changes.

#include <cstdint>

#include "dispatch/audio/stream_calls.h"
#include "utils/des.h"

namespace ulmaro::dispatch {

inline constexpr int media_error_not_found = -1;
inline constexpr int media_error_in_use = -14;

media_created eaudio_player_create(system *sys, std::uint32_t number, std::uint32_t unused);
int eaudio_player_notify_any_done(system *sys, std::uint32_t number, media_handle h, ptr<epoc::request_status> sts);
int eaudio_player_open_file(system *sys, std::uint32_t number, media_handle h, guest_span<char16_t> path,
    std::uint32_t length, guest_span<std::uint64_t> duration);
// The clip is the descriptor's data up to its maximum length, copied when the call opens it.
int eaudio_player_open_desc(system *sys, std::uint32_t number, media_handle h, guest_span<epoc::desc8> data,
    guest_span<std::uint64_t> duration);
int eaudio_player_set_volume(system *sys, std::uint32_t number, media_handle h, int volume);
int eaudio_player_get_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_max_volume(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_play(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_stop(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_pause(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_cancel_notify_done(system *sys, std::uint32_t number, media_handle h);
// Slows a guest that polls faster than every 2 ms down to that pace.
int eaudio_player_get_position(system *sys, std::uint32_t number, media_handle h, guest_span<std::uint64_t> position);
int eaudio_player_set_position(system *sys, std::uint32_t number, media_handle h, std::uint64_t position);
int eaudio_player_set_balance(system *sys, std::uint32_t number, media_handle h, int balance);
int eaudio_player_get_balance(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_set_repeats(system *sys, std::uint32_t number, media_handle h, int times, std::uint32_t silence_us,
    int unused);
int eaudio_player_destroy(system *sys, std::uint32_t number, media_handle h);

int eaudio_player_get_dest_sample_rate(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_set_dest_sample_rate(system *sys, std::uint32_t number, media_handle h, int rate);
int eaudio_player_get_dest_channel_count(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_set_dest_channel_count(system *sys, std::uint32_t number, media_handle h, int count);
int eaudio_player_set_dest_encoding(system *sys, std::uint32_t number, media_handle h, std::uint32_t code);
int eaudio_player_get_dest_encoding(system *sys, std::uint32_t number, media_handle h, guest_span<std::uint32_t> code);
int eaudio_player_set_player_bit_rate(system *sys, std::uint32_t number, media_handle h, std::uint32_t rate);
int eaudio_player_record(system *sys, std::uint32_t number, media_handle h, guest_span<char16_t> path,
    std::uint32_t length);
int eaudio_player_set_dest_file(system *sys, std::uint32_t number, media_handle h, guest_span<char16_t> path,
    std::uint32_t length);
int eaudio_player_get_dest_bit_rate(system *sys, std::uint32_t number, media_handle h);
int eaudio_player_set_dest_bit_rate(system *sys, std::uint32_t number, media_handle h, std::uint32_t rate);
// Kind 0 sample rates, 1 channel counts, 2 bit rates, 3 the format code; the number of values,
// of which as many as `capacity` words hold are written (-6, writing none, when those words are
// not all writable).
int eaudio_player_list_dest_values(system *sys, std::uint32_t number, media_handle h, int kind,
    guest_span<std::uint32_t> values, int capacity);

}  // namespace ulmaro::dispatch
