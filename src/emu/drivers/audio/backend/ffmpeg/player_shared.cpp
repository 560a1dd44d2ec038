/*
 * Keeps one output stream fed from a buffer of decoded PCM. The stream calls fill(), which takes
 * frames through copy_decoded(), and that asks the derived player's decode_next() for more
 * whenever the buffer runs dry. At the end of a pass fill() rewinds, queues the silence and goes
 * on while repeats are left. A fresh play() resets the buffer state and builds a new stream, while
 * set_position() moves a running one in place. `lock` guards the decoding state shared with the
 * audio thread; `stopped` and the position bases are atomics because some methods touch them
 * without it.
 */
#include "drivers/audio/backend/ffmpeg/player_shared.h"

#include <algorithm>
#include <cstring>

#include "drivers/audio/audio_driver.h"

namespace ulmaro::drivers {

player_shared::player_shared(audio_driver *driver)
    : driver(driver) {}

player_shared::~player_shared() {
    close_stream();
}

void player_shared::close_stream() {
    std::unique_ptr<audio_output_stream> old = std::move(stream);
    if (old) {
        old->stop();
    }
}

std::size_t player_shared::copy_decoded(std::int16_t *samples, std::size_t frames) {
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 2;
    std::size_t written = 0;
    while (written < frames) {
        if (read_pos >= pcm.size()) {
            if (flags & flag_input_ended) {
                break;
            }
            // decode_next() must add bytes or set flag_input_ended; doing neither would keep this
            // loop spinning.
            decode_next();
            continue;
        }
        const std::size_t available = (pcm.size() - read_pos) / frame_bytes;
        if (available == 0) {
            // A torn frame at the end of the buffer cannot be played.
            read_pos = pcm.size();
            continue;
        }
        const std::size_t count = std::min(available, frames - written);
        std::memcpy(samples + written * channels, pcm.data() + read_pos, count * frame_bytes);
        read_pos += count * frame_bytes;
        written += count;
    }
    return written;
}

std::size_t player_shared::fill(std::int16_t *samples, std::size_t frames) {
    const std::lock_guard guard(lock);
    if (channels <= 0) {
        return 0;
    }
    std::size_t written = copy_decoded(samples, frames);
    while (written < frames) {
        if (repeats_left == 0) {
            break;
        }
        // A negative count is never decremented, so the clip repeats without end.
        if (repeats_left > 0) {
            repeats_left--;
        }
        rewind();
        read_pos = 0;
        flags &= ~flag_input_ended;
        // At 22050 Hz stereo, 500000 µs of silence is 11025 frames, or 44100 zero bytes that play
        // before the next pass.
        const std::uint64_t silent_frames = static_cast<std::uint64_t>(sample_rate) *
                                            static_cast<std::uint64_t>(silence_us) / 1000000;
        pcm.assign(silent_frames * static_cast<std::uint64_t>(channels) * 2, 0);
        append_next = true;
        const std::size_t got = copy_decoded(samples + written * channels, frames - written);
        // A pass that yields nothing ends the fill, or an endless repeat of an empty clip would
        // loop here forever.
        if (got == 0) {
            break;
        }
        written += got;
    }
    return written;
}

void player_shared::on_finished() {
    const std::lock_guard guard(lock);
    // The exchange lets one caller through, and a stop() that has set `stopped` first suppresses
    // the completion.
    if (stopped.exchange(true)) {
        return;
    }
    position_base = 0;
    // A copy: the callback may forget itself through `clear_notify_done`.
    if (const completion_callback_type callback = completion_callback) {
        callback(completion_data.data());
    }
}

bool player_shared::play() {
    if (stream) {
        if (stream->is_paused() && !stopped) {
            return stream->start();
        }
        // Playing over a running clip restarts it from the beginning; a stopped player keeps the
        // base that set_position() stored, and the seek below starts there.
        if (!stopped) {
            position_base = 0;
        }
        // Set before the stream stops, so that a stop callback arriving now reports no completion.
        stopped = true;
        if (!stream->stop()) {
            return false;
        }
    }
    {
        const std::lock_guard guard(lock);
        rewind();
        if (!is_input_open()) {
            return false;
        }
        if (position_base != 0 && !seek_to(position_base)) {
            return false;
        }
        read_pos = 0;
        flags = 0;
        pcm.clear();
        append_next = false;
        frames_at_base = 0;
        stopped = false;
    }
    // The old stream goes before the new one starts; no fill of it runs after this.
    stream.reset();
    if (!driver || sample_rate <= 0 || channels <= 0) {
        return true;
    }
    stream = driver->new_output_stream(static_cast<std::uint32_t>(sample_rate), static_cast<std::uint8_t>(channels),
        [this](std::int16_t *samples, std::size_t frames) { return fill(samples, frames); });
    if (!stream) {
        return true;
    }
    stream->stop_callback = [this] { on_finished(); };
    stream->set_volume(static_cast<float>(current_volume) / 10.0f);
    return stream->start();
}

bool player_shared::stop() {
    stopped = true;
    position_base = 0;
    return stream ? stream->stop() : true;
}

void player_shared::pause() {
    if (stream) {
        stream->pause();
    }
}

bool player_shared::is_playing() {
    if (stopped || !stream) {
        return false;
    }
    return stream->is_playing();
}

bool player_shared::set_volume(int volume) {
    if (!player::set_volume(volume)) {
        return false;
    }
    if (stream) {
        stream->set_volume(static_cast<float>(volume) / static_cast<float>(max_volume()));
    }
    return true;
}

void player_shared::set_repeats(int times, std::int64_t silence) {
    const std::lock_guard guard(lock);
    repeats_left = times;
    silence_us = std::max<std::int64_t>(silence, 0);
}

std::uint64_t player_shared::position() {
    std::uint64_t frame = 0;
    if (stopped || !stream || sample_rate <= 0 || !stream->current_frame_position(&frame)) {
        return position_base;
    }
    // After a seek to 2000000 µs at stream frame 44100, frame 66150 at 44100 Hz means 22050 frames
    // played, which gives 2500000 µs.
    const std::uint64_t base_frames = frames_at_base;
    const std::uint64_t played = frame > base_frames ? frame - base_frames : 0;
    return position_base + played * 1000000 / static_cast<std::uint64_t>(sample_rate);
}

void player_shared::set_position(std::uint64_t us) {
    std::uint64_t frame = 0;
    const bool running = stream && !stopped;
    if (running && !stream->current_frame_position(&frame)) {
        frame = 0;
    }
    const std::lock_guard guard(lock);
    position_base = us;
    frames_at_base = frame;
    // Without a running stream the new position is just kept: position() reports it and the next
    // play() seeks to it.
    if (!running) {
        return;
    }
    pcm.clear();
    flags &= ~flag_input_ended;
    read_pos = 0;
    seek_to(us);
}

// Stored unchecked; play() opens its stream with the value, or opens none if it is not positive.
bool player_shared::set_dest_sample_rate(int rate) {
    sample_rate = rate;
    return true;
}

bool player_shared::set_dest_channel_count(int count) {
    channels = count;
    return true;
}

bool player_shared::set_dest_encoding(std::uint32_t code) {
    encoding = code;
    return true;
}

}  // namespace ulmaro::drivers
