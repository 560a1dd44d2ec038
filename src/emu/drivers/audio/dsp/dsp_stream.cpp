/*
 * Holds what all DSP streams share: the two notification slots, the conversion from sample counts
 * to time, and the factories for the concrete streams. Each slot pairs a callback with its user
 * data, and callback_mutex guards both, so registration on one thread cannot mix with a lookup on
 * another.
 */
#include "drivers/audio/dsp/dsp_stream.h"

#include "common/log.h"
#include "drivers/audio/backend/dsp_shared/dsp_input_stream_shared.h"
#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"

namespace ulmaro::drivers {

void dsp_stream::register_callback(std::int32_t type, dsp_stream_notification_callback callback, void *userdata) {
    const std::lock_guard guard(callback_mutex);
    switch (type) {
    case dsp_notification_buffer_copied:
        buffer_copied_callback = std::move(callback);
        buffer_copied_userdata = userdata;
        break;
    case dsp_notification_stopped:
        stopped_callback = std::move(callback);
        stopped_userdata = userdata;
        break;
    default:
        LOG_ERROR(driver_audio, "Unsupport notification type!");
        break;
    }
}

void *dsp_stream::get_userdata(std::int32_t type) {
    const std::lock_guard guard(callback_mutex);
    switch (type) {
    case dsp_notification_buffer_copied:
        return buffer_copied_userdata;
    case dsp_notification_stopped:
        return stopped_userdata;
    default:
        LOG_ERROR(driver_audio, "Unsupport notification type!");
        return nullptr;
    }
}

// Hands out copies so that the caller can run the callback after the mutex is released; a callback
// that registers again while it was held would deadlock. Any type but buffer-copied selects the
// stopped slot. False means nothing is registered.
bool dsp_stream::copy_callback(std::int32_t type, dsp_stream_notification_callback &callback, void *&userdata) {
    const std::lock_guard guard(callback_mutex);
    if (type == dsp_notification_buffer_copied) {
        callback = buffer_copied_callback;
        userdata = buffer_copied_userdata;
    } else {
        callback = stopped_callback;
        userdata = stopped_userdata;
    }
    return static_cast<bool>(callback);
}

std::uint64_t dsp_stream::samples_to_us(std::uint64_t samples) const {
    if (sample_rate_ == 0) {
        return 0;
    }
    // A channel count not yet set counts as mono, which avoids a division by zero.
    const std::uint64_t ch = channels_ ? channels_ : 1;
    // Multiplying before dividing by the rate keeps fractions of a second: 66150 stereo samples at
    // 44100 Hz are 33075 frames, giving 750000.
    return samples / ch * 1000000 / sample_rate_;
}

std::unique_ptr<dsp_output_stream> new_dsp_out_stream(audio_driver *driver, std::int32_t backend) {
    if (backend != 0) {
        return nullptr;
    }
    return std::make_unique<dsp_output_stream_ffmpeg>(driver);
}

std::unique_ptr<dsp_input_stream> new_dsp_in_stream(audio_driver *driver, std::int32_t backend) {
    if (backend != 0) {
        return nullptr;
    }
    return std::make_unique<dsp_input_stream_shared>(driver);
}

}  // namespace ulmaro::drivers
