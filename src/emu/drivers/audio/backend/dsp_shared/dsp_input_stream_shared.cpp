/*
 * Records from a host input stream into buffers the guest queues. read adds an empty buffer,
 * data_callback fills the front one on the audio thread and moves it to the filled list, and
 * take_filled hands it out. start makes an 8000 Hz mono host stream when there is none yet.
 * held_bytes rises in read, falls in take_filled and is zeroed by stop, under the same
 * buffer_mutex as the lists.
 */
#include "drivers/audio/backend/dsp_shared/dsp_input_stream_shared.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"

namespace ulmaro::drivers {

dsp_input_stream_shared::dsp_input_stream_shared(audio_driver *driver)
    : driver(driver) {}

dsp_input_stream_shared::~dsp_input_stream_shared() {
    // The host stream goes first because its callback captures this. By member order it would be
    // destroyed last, after the queue and the ring that the callback uses.
    if (host) {
        host->stop();
        host.reset();
    }
}

std::uint64_t dsp_input_stream_shared::real_position() {
    std::uint64_t frames = 0;
    if (!host || sample_rate_ == 0 || !host->current_frame_position(&frames)) {
        LOG_ERROR(driver_audio, "Fail to retrieve streamed sample count!");
        return 0;
    }
    // Multiplying first keeps the fraction of a second: 4000 frames at 8000 Hz give 500000
    // microseconds.
    return frames * 1000000 / sample_rate_;
}

bool dsp_input_stream_shared::make_host_stream() {
    if (!driver) {
        return false;
    }
    host = driver->new_input_stream(sample_rate_, static_cast<std::uint8_t>(channels_),
        [this](std::int16_t *samples, std::size_t frames) { return data_callback(samples, frames); });
    return static_cast<bool>(host);
}

bool dsp_input_stream_shared::set_properties(std::uint32_t sample_rate, std::uint8_t channels) {
    // Zero or unchanged values count as success and leave a running stream alone.
    if ((sample_rate == sample_rate_ && channels == channels_) || sample_rate == 0 || channels == 0) {
        return true;
    }
    const bool was_recording = host && host->is_recording();
    if (host) {
        // The host stream gets its format when it is made, so a new one replaces it. The old one
        // goes before channels_ changes, which data_callback reads.
        host->stop();
        host.reset();
    }
    sample_rate_ = sample_rate;
    channels_ = channels;
    if (make_host_stream() && was_recording) {
        host->start();
    }
    return true;
}

bool dsp_input_stream_shared::start() {
    if (!host) {
        sample_rate_ = 8000;
        channels_ = 1;
        make_host_stream();
    }
    if (!host || host->is_recording()) {
        return false;
    }
    return host->start();
}

bool dsp_input_stream_shared::stop() {
    if (!host || !host->is_recording()) {
        return false;
    }
    const bool stopped = host->stop();
    {
        const std::lock_guard guard(buffer_mutex);
        queue.clear();
        filled.clear();
        held_bytes = 0;
    }
    dsp_stream_notification_callback callback;
    void *userdata = nullptr;
    if (copy_callback(dsp_notification_stopped, callback, userdata)) {
        callback(userdata);
    }
    return stopped;
}

bool dsp_input_stream_shared::is_recording() {
    return host && host->is_recording();
}

bool dsp_input_stream_shared::read(std::uint32_t tag, std::uint32_t size) {
    const std::lock_guard guard(buffer_mutex);
    // The limit itself is allowed: with 4190208 bytes held, 4096 more reach exactly 4194304 and
    // pass.
    if (queue.size() + filled.size() >= max_buffers || held_bytes + size > max_buffer_bytes) {
        return false;
    }
    queue.push_back(queued_buffer{tag, std::vector<std::uint8_t>(size), 0});
    held_bytes += size;
    return true;
}

bool dsp_input_stream_shared::take_filled(dsp_filled_buffer &out) {
    const std::lock_guard guard(buffer_mutex);
    if (filled.empty()) {
        return false;
    }
    out = std::move(filled.front());
    filled.pop_front();
    // bytes keeps its full size from read to here, so this takes off exactly what read added.
    held_bytes -= out.bytes.size();
    return true;
}

std::size_t dsp_input_stream_shared::fill_front(const std::int16_t *samples, std::size_t count) {
    // Needs buffer_mutex held and a queue that is not empty. Only whole samples count as room: 5
    // bytes with 2 filled leave room for 1.
    queued_buffer &front = queue.front();
    const std::size_t room = (front.bytes.size() - front.filled) / sizeof(std::int16_t);
    const std::size_t n = std::min(room, count);
    std::memcpy(front.bytes.data() + front.filled, samples, n * sizeof(std::int16_t));
    front.filled += static_cast<std::uint32_t>(n * sizeof(std::int16_t));
    return n;
}

std::size_t dsp_input_stream_shared::data_callback(std::int16_t *samples, std::size_t frames) {
    const std::size_t count = frames * (channels_ ? channels_ : 1);
    bool notify = false;
    {
        const std::lock_guard guard(buffer_mutex);
        samples_played_ += count;
        std::size_t used = 0;
        if (!queue.empty()) {
            // What the ring holds goes first, then the new samples; one buffer per callback.
            const std::size_t held = ring.level();
            if (held > 0) {
                const std::size_t room = (queue.front().bytes.size() - queue.front().filled) / sizeof(std::int16_t);
                // Popping no more than fits loses nothing. With room for 100 and 300 held, 200
                // stay in the ring, the buffer is full, and the new samples all go in behind them,
                // so the order holds.
                carried.resize(std::min(room, held));
                ring.pop(carried.data(), carried.size());
                fill_front(carried.data(), carried.size());
            }
            used = fill_front(samples, count);
            queued_buffer &front = queue.front();
            // A buffer of an odd size is full once no whole sample fits any more.
            if (front.bytes.size() - front.filled < sizeof(std::int16_t)) {
                // held_bytes stays as it is, since the buffer only changes lists.
                filled.push_back(dsp_filled_buffer{front.tag, std::move(front.bytes)});
                queue.pop_front();
            }
        }
        ring.push(samples + used, count - used);
        // A full buffer the owner has not taken yet is announced again.
        notify = !filled.empty();
    }
    // Runs after the lock is released: a callback that uses read or take_filled would otherwise
    // lock buffer_mutex twice on one thread.
    if (notify) {
        dsp_stream_notification_callback callback;
        void *userdata = nullptr;
        if (copy_callback(dsp_notification_buffer_copied, callback, userdata)) {
            callback(userdata);
        }
    }
    return frames;
}

}  // namespace ulmaro::drivers
