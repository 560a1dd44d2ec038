/*
 * Carries 16-bit samples from guest writes, or from a derived stream's decoder, to the host's data
 * callback. A write goes through write_from into take_pcm, or into queue_data when the format is
 * not PCM; decoded audio comes in from data_callback through queue_samples. take_pcm and
 * queue_samples both call feed_ring first so that older waiting samples keep their place, then
 * fill the ring, then queue the remainder. These producers hold ring_writer, while the pop in
 * data_callback runs without it. notification_pending links the two sides: data_callback or
 * request_more_data sets it, and the next write clears it.
 */
#include "drivers/audio/backend/dsp_shared/dsp_output_stream_shared.h"

#include "common/log.h"

#include <algorithm>
#include <cstring>

namespace ulmaro::drivers {

namespace {

// Decoding stops after this many packets in one data callback, whatever the ring holds.
constexpr int max_decodes_per_callback = 16;

}  // namespace

dsp_output_stream_shared::dsp_output_stream_shared(audio_driver *driver)
    : driver(driver) {
    format_ = pcm_format_s16;
}

dsp_output_stream_shared::~dsp_output_stream_shared() {
    // Closed before ring_writer is taken, because a data callback still running may need that
    // mutex to finish.
    close_host_stream();
    const std::lock_guard guard(ring_writer);
    drop_waiting();
}

void dsp_output_stream_shared::close_host_stream() {
    if (host) {
        host->stop();
        host.reset();
    }
}

bool dsp_output_stream_shared::make_host_stream() {
    if (!driver) {
        return false;
    }
    host = driver->new_output_stream(sample_rate_, static_cast<std::uint8_t>(channels_),
        [this](std::int16_t *buffer, std::size_t frames) { return data_callback(buffer, frames); });
    // set_volume reaches just the host stream that exists at the time, so a new one gets the
    // stored volume here; a volume of 7 becomes 0.7.
    if (host) {
        host->set_volume(static_cast<float>(volume_) / 10.0f);
    }
    return static_cast<bool>(host);
}

// Changes the format by replacing the host stream, and starts the new one if the stream was
// playing. A zero rate or channel count, or the pair already set, changes nothing and still
// returns true. The result does not tell whether a host stream could be made.
bool dsp_output_stream_shared::set_properties(std::uint32_t sample_rate, std::uint8_t channels) {
    if ((sample_rate == sample_rate_ && channels == channels_) || sample_rate == 0 || channels == 0) {
        return true;
    }
    const bool was_stopped = stopped.load();
    close_host_stream();
    sample_rate_ = sample_rate;
    channels_ = channels;
    if (make_host_stream() && !was_stopped) {
        host->start();
    }
    return true;
}

// Reuses the host stream left by set_properties or an earlier stop. Without one it makes a stream
// at 8000 Hz mono, replacing the stored rate and channel count. Starting a stream that already
// plays just resets the callback average.
bool dsp_output_stream_shared::start() {
    if (host) {
        average_callback = 0;
        if (!stopped.load()) {
            return true;
        }
    } else {
        sample_rate_ = 8000;
        channels_ = 1;
        make_host_stream();
        stopped = true;
        average_callback = 0;
    }
    if (!host || !host->start()) {
        return false;
    }
    stopped = false;
    return true;
}

// The stopped notification goes out before any state changes, so is_playing still answers as
// before inside it, and samples queued from inside it are dropped with the rest below. The host
// stream object stays, for start to use again.
bool dsp_output_stream_shared::stop() {
    if (host) {
        dsp_stream_notification_callback callback;
        void *userdata = nullptr;
        // A copy, called outside the callback mutex: the callback may call back into the stream.
        if (copy_callback(dsp_notification_stopped, callback, userdata)) {
            callback(userdata);
        }
        stopped = true;
        notification_pending = false;
        last_write_size = 0;
        // The audio thread may be reading the ring: it skips what was queued on its next pop.
        const std::lock_guard guard(ring_writer);
        ring.discard();
        drop_waiting();
    }
    return true;
}

void dsp_output_stream_shared::drop_waiting() {
    waiting.clear();
    waiting_taken = 0;
    waiting_samples = 0;
    if (driver) {
        driver->waiting_audio().uncharge(waiting_charge);
    }
}

void dsp_output_stream_shared::feed_ring() {
    std::size_t moved = 0;
    // A buffer that fits in part stays at the front: if 3000 of its 5000 samples go in,
    // waiting_taken becomes 3000 and the next call goes on from there. The loop stops at that
    // point, as a later buffer must not overtake it.
    while (!waiting.empty()) {
        waiting_buffer &front = waiting.front();
        const std::size_t left = front.size() - waiting_taken;
        const std::size_t n = front.samples.empty() ? ring.push_silence(left)
                                                    : ring.push(front.samples.data() + waiting_taken, left);
        moved += n;
        if (n < left) {
            waiting_taken += n;
            break;
        }
        waiting.pop_front();
        waiting_taken = 0;
    }
    if (moved == 0) {
        return;
    }
    waiting_samples -= moved;
    if (driver) {
        std::uint64_t charged = waiting_charge;
        // Giving back never fails: the new charge is below the old.
        driver->waiting_audio().charge(charged, waiting_samples.load() * sizeof(std::int16_t));
        waiting_charge = charged;
    }
}

bool dsp_output_stream_shared::queue_samples(const std::int16_t *samples, std::size_t count) {
    const std::lock_guard guard(ring_writer);
    feed_ring();
    // Samples may go straight in only when nothing waits, or they would play before older ones.
    // With 3000 free and 5000 offered, 3000 go in and 2000 wait; with anything waiting, all 5000
    // wait.
    const std::size_t direct = waiting.empty() ? std::min(count, ring.free_space()) : 0;
    const std::size_t rest = count - direct;
    if (rest != 0) {
        // Both limits are checked before the ring is touched, so a refusal leaves nothing half
        // queued. The charge is for the whole waiting total, old and new, not for the addition.
        const std::uint64_t bytes = (std::uint64_t{waiting_samples.load()} + rest) * sizeof(std::int16_t);
        if (bytes > max_waiting_bytes) {
            return false;
        }
        if (driver) {
            std::uint64_t charged = waiting_charge;
            if (!driver->waiting_audio().charge(charged, bytes)) {
                return false;
            }
            waiting_charge = charged;
        }
    }
    // The ring only gains room meanwhile (the data callback drains it), so all of `direct` fits.
    if (samples) {
        ring.push(samples, direct);
    } else {
        ring.push_silence(direct);
    }
    if (rest != 0) {
        waiting_buffer buffer;
        if (samples) {
            buffer.samples.assign(samples + direct, samples + count);
        } else {
            buffer.silence = rest;
        }
        waiting.push_back(std::move(buffer));
        waiting_samples += rest;
    }
    return true;
}

// Counts samples over all channels. At 8000 Hz mono with a last write of 1600 samples and
// callbacks of 256 frames, by_write is min(4000, 1600) = 1600 and by_callbacks is 1024, so the
// threshold is 1600.
std::uint64_t dsp_output_stream_shared::refill_threshold() const {
    const std::uint64_t ch = channels_ ? channels_ : 1;
    const std::uint64_t half_second = static_cast<std::uint64_t>(sample_rate_) * ch / 2;
    const std::uint64_t by_write = std::min(half_second, last_write_size.load());
    const std::uint64_t by_callbacks = average_callback.load() * channels_ * 4;
    return std::max(by_write, by_callbacks);
}

bool dsp_output_stream_shared::need_more_data() {
    return is_pcm() && queued_samples() <= refill_threshold();
}

bool dsp_output_stream_shared::request_more_data() {
    if (is_pcm() && queued_samples() <= refill_threshold()) {
        // exchange returns the former value, so while the flag stays set just the first caller
        // gets true.
        return !notification_pending.exchange(true);
    }
    return false;
}

bool dsp_output_stream_shared::read_samples(const dsp_write_source &source, std::size_t first, std::size_t count,
    std::int16_t *out) const {
    // The source is addressed in bytes: sample 100 starts at byte 200 of 16-bit data and at byte
    // 100 of 8-bit data.
    if (format_ == pcm_format_s16) {
        return count == 0 || source(std::uint64_t{first} * sizeof(std::int16_t), reinterpret_cast<std::uint8_t *>(out),
                                 count * sizeof(std::int16_t));
    }
    // 8-bit samples play as 16-bit ones, scaled to the full range.
    std::uint8_t block[4096];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, sizeof(block));
        if (!source(first + done, block, n)) {
            return false;
        }
        for (std::size_t i = 0; i < n; i++) {
            // The byte is read as signed: -128 becomes -32768 and 127 becomes 32512.
            out[done + i] = static_cast<std::int16_t>(static_cast<std::int8_t>(block[i]) * 256);
        }
        done += n;
    }
    return true;
}

std::uint32_t dsp_output_stream_shared::take_pcm(std::uint32_t size, const dsp_write_source &source, bool whole) {
    const bool wide = format_ == pcm_format_s16;
    // An odd 16-bit size rounds down: 5 bytes are 2 samples. The return value still reports 5 once
    // both are taken, so write_from sees a complete write.
    const std::size_t count = wide ? size / 2 : size;
    const std::lock_guard guard(ring_writer);
    feed_ring();
    const std::size_t direct = waiting.empty() ? std::min(count, ring.free_space()) : 0;
    std::size_t rest = count - direct;
    if (rest != 0) {
        // The waiting room is charged before anything is read into it.
        const std::uint64_t bytes = (std::uint64_t{waiting_samples.load()} + rest) * sizeof(std::int16_t);
        std::uint64_t charged = waiting_charge;
        if (bytes > max_waiting_bytes || (driver && !driver->waiting_audio().charge(charged, bytes))) {
            // A whole write gives up here, before a sample has moved; a partial one goes on with
            // what the ring can hold.
            if (whole) {
                return 0;
            }
            rest = 0;
        } else {
            waiting_charge = charged;
        }
    }
    // The ring only gains room meanwhile (the data callback drains it), so all of `direct` fits.
    std::int16_t block[2048];
    std::size_t taken = 0;
    while (taken < direct) {
        const std::size_t n = std::min(direct - taken, std::size(block));
        // Read into the block first, so that a failed read puts nothing of this block into the
        // ring.
        if (!read_samples(source, taken, n, block)) {
            break;
        }
        ring.push(block, n);
        taken += n;
    }
    if (rest != 0) {
        waiting_buffer buffer;
        buffer.samples.resize(rest);
        // The rest may follow only a complete direct part, or the audio would have a gap. If it is
        // not queued, the charge made for it above is returned.
        if (taken == direct && read_samples(source, direct, rest, buffer.samples.data())) {
            waiting.push_back(std::move(buffer));
            waiting_samples += rest;
            taken += rest;
        } else if (driver) {
            // Giving back never fails: the new charge is below the old.
            std::uint64_t charged = waiting_charge;
            driver->waiting_audio().charge(charged, waiting_samples.load() * sizeof(std::int16_t));
            waiting_charge = charged;
        }
    }
    // A trailing odd byte of 16-bit data is no sample: it goes with the last one.
    return wide && taken == count ? size : static_cast<std::uint32_t>(wide ? taken * 2 : taken);
}

std::uint32_t dsp_output_stream_shared::write_from(std::uint32_t size, const dsp_write_source &source, bool whole) {
    const std::uint32_t taken = is_pcm() ? take_pcm(size, source, whole) : queue_data(size, source, whole);
    if (whole && taken != size) {
        return 0;
    }
    // A partial write that took nothing keeps the former size, so the refill threshold does not
    // drop because of it. The size is in samples: one per byte for 8-bit data, otherwise one per
    // two bytes, rounded up.
    if (taken != 0 || size == 0) {
        last_write_size = format_ == pcm_format_s8 ? taken : (std::uint64_t{taken} + 1) / 2;
    }
    // The stream asks again at its next period, also when it took nothing of a part.
    notification_pending = false;
    return taken;
}

bool dsp_output_stream_shared::write(const std::uint8_t *data, std::uint32_t size) {
    const dsp_write_source from_host = [data](std::uint64_t offset, std::uint8_t *into, std::size_t count) {
        std::memcpy(into, data + offset, count);
        return true;
    };
    return write_from(size, from_host, true) == size;
}

void dsp_output_stream_shared::set_volume(std::uint32_t volume) {
    volume_ = volume;
    if (host) {
        host->set_volume(static_cast<float>(volume) / 10.0f);
    }
}

std::size_t dsp_output_stream_shared::data_callback(std::int16_t *buffer, std::size_t frames) {
    const std::uint64_t average = average_callback.load();
    // The first callback sets the average and later ones move it halfway: 480 frames and then 512
    // give 496.
    average_callback = average == 0 ? frames : (average + frames) / 2;
    const std::size_t ch = channels_ ? channels_ : 1;
    const std::size_t wanted = frames * ch;

    // Testing the atomic count first spares the audio thread the mutex when nothing waits. The
    // guard must end with this block, because queue_samples below locks the same non-recursive
    // mutex.
    if (waiting_samples.load() != 0) {
        const std::lock_guard guard(ring_writer);
        feed_ring();
    }
    if (!is_pcm()) {
        // Enough decoded audio for this callback and the next few.
        const std::size_t low = std::max<std::size_t>(average_callback.load() * ch * 4, wanted);
        // With 480-frame stereo callbacks low is 480 * 2 * 4 = 3840 samples. Decoding goes on
        // until more than that is queued, the decoder has nothing to give, or the packet limit is
        // reached.
        for (int i = 0; i < max_decodes_per_callback && queued_samples() <= low; i++) {
            if (!decode_data(decoded)) {
                break;
            }
            if (!decoded.empty() && !queue_samples(decoded.data(), decoded.size())) {
                LOG_WARN(driver_audio, "Decoded audio past the waiting budget is dropped");
            }
        }
    }

    const std::size_t got = ring.pop(buffer, wanted);
    // Rounds down to whole frames: 7 stereo samples count as 6, and the silence below starts at
    // the seventh.
    const std::size_t done = got / ch * ch;
    samples_copied_ += done;

    // The flag is set before the callback runs, since a write made inside the callback clears it
    // again.
    if (need_more_data() && !notification_pending.exchange(true)) {
        dsp_stream_notification_callback callback;
        void *userdata = nullptr;
        // Called on a copy, outside the callback mutex, so that the callback may stop the
        // stream or register another one.
        if (copy_callback(dsp_notification_buffer_copied, callback, userdata) && !callback(userdata)) {
            // A callback that returns false leaves the request unanswered, so a later period may
            // send it again.
            notification_pending = false;
        }
    }
    // Advanced after the notification, so position() read inside the callback does not include
    // this block yet.
    samples_played_ += done;
    std::fill(buffer + done, buffer + wanted, std::int16_t{0});
    return frames;
}

}  // namespace ulmaro::drivers
