// The guest PCM stream calls (0x40-0x53); 0x45 and 0x4e have no row.

#include "dispatch/audio/stream_calls.h"
#include "dispatch/dispatch_table.h"

namespace ulmaro::dispatch {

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

}  // namespace ulmaro::dispatch
