// The guest clip player calls (0x20-0x3d; 0x2d has no row) and the guest PCM stream calls
// (0x40-0x53; 0x45 and 0x4e have no row), and the tone player calls (0xd0-0xe3).

#include "dispatch/audio/player_calls.h"
#include "dispatch/audio/stream_calls.h"
#include "dispatch/audio/tone_calls.h"
#include "dispatch/dispatch_table.h"

namespace ulmaro::dispatch {

// Binds the clip player functions, one number to one function and without the name that the EGL
// and OpenGL ES rows add. The rows follow the numbers, not the life of a player: destroy sits at
// 0x31, with more player calls after it.
void register_audio_player_rows(row_list &rows) {
    rows.add(0x20, eaudio_player_create);
    rows.add(0x21, eaudio_player_notify_any_done);
    rows.add(0x22, eaudio_player_open_file);
    rows.add(0x23, eaudio_player_open_desc);
    rows.add(0x24, eaudio_player_set_volume);
    rows.add(0x25, eaudio_player_get_volume);
    rows.add(0x26, eaudio_player_max_volume);
    rows.add(0x27, eaudio_player_play);
    rows.add(0x28, eaudio_player_stop);
    rows.add(0x29, eaudio_player_pause);
    rows.add(0x2a, eaudio_player_cancel_notify_done);
    rows.add(0x2b, eaudio_player_get_position);
    rows.add(0x2c, eaudio_player_set_position);
    rows.add(0x2e, eaudio_player_set_balance);
    rows.add(0x2f, eaudio_player_get_balance);
    rows.add(0x30, eaudio_player_set_repeats);
    rows.add(0x31, eaudio_player_destroy);
    // Getters and setters do not alternate in a fixed way. From 0x32 to 0x35 the getter comes
    // first, but at 0x36 and 0x37 the setter does, so take each number from its own row and not
    // from a pattern.
    rows.add(0x32, eaudio_player_get_dest_sample_rate);
    rows.add(0x33, eaudio_player_set_dest_sample_rate);
    rows.add(0x34, eaudio_player_get_dest_channel_count);
    rows.add(0x35, eaudio_player_set_dest_channel_count);
    rows.add(0x36, eaudio_player_set_dest_encoding);
    rows.add(0x37, eaudio_player_get_dest_encoding);
    rows.add(0x38, eaudio_player_set_player_bit_rate);
    rows.add(0x39, eaudio_player_record);
    rows.add(0x3a, eaudio_player_set_dest_file);
    rows.add(0x3b, eaudio_player_get_dest_bit_rate);
    rows.add(0x3c, eaudio_player_set_dest_bit_rate);
    rows.add(0x3d, eaudio_player_list_dest_values);
}

// Output and input streams have separate create rows, 0x40 and 0x4a, but a single destroy row,
// 0x4b. Paired calls can lie far apart: set_format is 0x46 and get_format 0x51, while the buffer
// notification is requested at 0x49 and cancelled at 0x52.
void register_audio_stream_rows(row_list &rows) {
    rows.add(0x40, eaudio_dsp_out_stream_create);
    rows.add(0x41, eaudio_dsp_stream_write);
    rows.add(0x42, eaudio_dsp_stream_set_properties);
    rows.add(0x43, eaudio_dsp_stream_start);
    rows.add(0x44, eaudio_dsp_stream_stop);
    rows.add(0x46, eaudio_dsp_stream_set_format);
    rows.add(0x47, eaudio_dsp_stream_set_volume);
    rows.add(0x48, eaudio_dsp_stream_max_volume);
    rows.add(0x49, eaudio_dsp_stream_notify_buffer_ready);
    rows.add(0x4a, eaudio_dsp_in_stream_create);
    rows.add(0x4b, eaudio_dsp_stream_destroy);
    rows.add(0x4c, eaudio_dsp_stream_get_volume);
    rows.add(0x4d, eaudio_dsp_stream_check_4d);
    rows.add(0x4f, eaudio_dsp_stream_bytes_played);
    rows.add(0x50, eaudio_dsp_stream_position);
    rows.add(0x51, eaudio_dsp_stream_get_format);
    rows.add(0x52, eaudio_dsp_stream_cancel_notify_buffer_ready);
    rows.add(0x53, eaudio_dsp_stream_reset_stat);
}

// Fills 0xd0 to 0xe3 without a gap, twenty rows in all. Functions whose names end in a hexadecimal
// number carry their own dispatch number, as 0xd2 does in check_d2, so the name and the row must
// change together.
void register_audio_tone_rows(row_list &rows) {
    rows.add(0xd0, eaudio_tone_create);
    rows.add(0xd1, eaudio_tone_notify_done);
    rows.add(0xd2, eaudio_tone_check_d2);
    rows.add(0xd3, eaudio_tone_set_volume);
    rows.add(0xd4, eaudio_tone_get_volume);
    rows.add(0xd5, eaudio_tone_max_volume);
    rows.add(0xd6, eaudio_tone_set_repeats);
    rows.add(0xd7, eaudio_tone_prepare_sequence_desc);
    rows.add(0xd8, eaudio_tone_prepare_sequence_file);
    rows.add(0xd9, eaudio_tone_clear_list);
    rows.add(0xda, eaudio_tone_prepare_tone);
    rows.add(0xdb, eaudio_tone_play);
    rows.add(0xdc, eaudio_tone_stop);
    rows.add(0xdd, eaudio_tone_check_dd);
    rows.add(0xde, eaudio_tone_check_de);
    rows.add(0xdf, eaudio_tone_unsupported_df);
    rows.add(0xe0, eaudio_tone_destroy);
    // The dual tone and DTMF calls come after destroy, apart from the other prepare calls at 0xd7,
    // 0xd8 and 0xda.
    rows.add(0xe1, eaudio_tone_prepare_dual_tone);
    rows.add(0xe2, eaudio_tone_prepare_dtmf);
    rows.add(0xe3, eaudio_tone_set_dtmf_lengths);
}

}  // namespace ulmaro::dispatch
