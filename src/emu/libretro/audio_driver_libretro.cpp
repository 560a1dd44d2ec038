/*
 * Mixes guest audio streams into the block of stereo samples the host asks for. Streams add
 * themselves to the driver's list when constructed and leave it when destroyed. The driver's mix
 * clears a 32-bit accumulator, has each listed stream resample and add its part, and then clamps
 * the sums. A stream pulls source frames from its callback only as needed and carries leftover
 * frames and a fractional position to the next pull. One recursive mutex, owned by the driver,
 * covers the list and the streams' state, so the driver must outlive its streams.
 */
#include "libretro/audio_driver_libretro.h"

#include <algorithm>
#include <cmath>

namespace ulmaro::libretro {

namespace {

// Adds count output frames, each a straight line between source frames k and k + 1 at position
// i * step + p0, times the gain and truncated. A mono source adds the same value to both sides;
// channels beyond the second are skipped.
template <int used_channels>
void add_frames(std::int32_t *accumulator, const std::int16_t *s, std::size_t stride, std::size_t count,
    double step, double p0, float gain) {
    for (std::size_t i = 0; i < count; i++) {
        // Computed from i each time rather than by repeated addition, so rounding errors do not
        // build up.
        const double p = static_cast<double>(i) * step + p0;
        const std::size_t k = static_cast<std::size_t>(p);
        const float f = static_cast<float>(p - static_cast<double>(k));
        const std::int16_t *a = s + k * stride;
        const std::int16_t *b = a + stride;
        // With a = 100, b = 200, f = 0.25 and gain 0.5 this is 125 * 0.5 = 62.5, stored as 62.
        const std::int32_t l =
            static_cast<std::int32_t>((static_cast<float>(b[0] - a[0]) * f + static_cast<float>(a[0])) * gain);
        std::int32_t r = l;
        if constexpr (used_channels == 2) {
            r = static_cast<std::int32_t>((static_cast<float>(b[1] - a[1]) * f + static_cast<float>(a[1])) * gain);
        }
        accumulator[2 * i] += l;
        accumulator[2 * i + 1] += r;
    }
}

} // namespace

std::unique_ptr<drivers::audio_output_stream> audio_driver_libretro::new_output_stream(std::uint32_t sample_rate,
    std::uint8_t channels, drivers::audio_data_callback callback) {
    return std::make_unique<output_stream_libretro>(this, sample_rate, channels, std::move(callback));
}

std::unique_ptr<drivers::audio_input_stream> audio_driver_libretro::new_input_stream(std::uint32_t sample_rate,
    std::uint8_t channels, drivers::audio_data_callback) {
    // The data callback is dropped, because this input stream never records.
    return std::make_unique<input_stream_libretro>(this, sample_rate, channels);
}

void audio_driver_libretro::mix(std::int16_t *destination, std::size_t frames) {
    accumulator.assign(frames * 2, 0);
    {
        std::lock_guard lock(mutex);
        // Indexed, because a stream's end-of-stream callback may destroy the stream.
        for (std::size_t i = 0; i < streams.size(); i++) {
            output_stream_libretro *stream = streams[i];
            stream->mix(accumulator.data(), frames, output_rate);
            // If the stream removed itself, its successor now sits at index i and would be
            // skipped. At i = 0 the decrement wraps and the loop's increment brings it back to 0.
            // The old pointer is only compared, not followed.
            if (i < streams.size() && streams[i] != stream) {
                i--;
            }
        }
    }
    for (std::size_t i = 0; i < frames * 2; i++) {
        // Clamped after all streams are summed, so loud streams may cancel out first: 40000 -
        // 10000 gives 30000.
        destination[i] = static_cast<std::int16_t>(std::clamp(accumulator[i], -32768, 32767));
    }
}

output_stream_libretro::output_stream_libretro(audio_driver_libretro *owner, std::uint32_t sample_rate,
    std::uint8_t channels, drivers::audio_data_callback callback)
    : drivers::audio_output_stream(owner, sample_rate, channels)
    , owner(owner)
    , callback(std::move(callback)) {
    std::lock_guard lock(owner->mutex);
    owner->streams.push_back(this);
}

output_stream_libretro::~output_stream_libretro() {
    unregister_volume_callback();
    std::lock_guard lock(owner->mutex);
    std::erase(owner->streams, this);
}

bool output_stream_libretro::start() {
    std::lock_guard lock(owner->mutex);
    // Resuming keeps the buffer, position and frame count, so sound continues where it paused; a
    // fresh start clears them.
    if (paused) {
        paused = false;
    } else if (!playing) {
        playing = true;
        ended = false;
        buffer.clear();
        position = 0;
        consumed = 0;
    }
    return true;
}

// The consumed count is kept, so the frame position stays readable until the next fresh start. The
// stop callback is not run.
bool output_stream_libretro::stop() {
    std::lock_guard lock(owner->mutex);
    playing = false;
    paused = false;
    ended = false;
    buffer.clear();
    position = 0;
    return true;
}

void output_stream_libretro::pause() {
    std::lock_guard lock(owner->mutex);
    // Playing is left set, so a paused stream reports both states as true.
    paused = true;
}

bool output_stream_libretro::is_playing() {
    std::lock_guard lock(owner->mutex);
    return playing;
}

bool output_stream_libretro::is_paused() {
    std::lock_guard lock(owner->mutex);
    return paused;
}

bool output_stream_libretro::set_volume(float new_volume) {
    std::lock_guard lock(owner->mutex);
    volume = new_volume;
    return true;
}

float output_stream_libretro::get_volume() {
    std::lock_guard lock(owner->mutex);
    return volume;
}

bool output_stream_libretro::current_frame_position(std::uint64_t *out) {
    std::lock_guard lock(owner->mutex);
    *out = consumed;
    return true;
}

void output_stream_libretro::mix(std::int32_t *accumulator, std::size_t frames, std::uint32_t output_rate) {
    const std::size_t ch = channels();
    // Nothing is pulled from the callback here, so a paused or suspended stream loses no data.
    if (frames == 0 || !playing || paused || owner->get_suspend_flags() != 0 || sample_rate() == 0 || ch == 0) {
        return;
    }
    // Source frames per output frame. At 22050 Hz it is 0.5, so 735 frames from position 0 need
    // floor(734 * 0.5) + 2 = 369 source frames.
    const double step = static_cast<double>(sample_rate()) / output_rate;
    const double p0 = position;
    // The frames that interpolating every output frame reads: up to the last one's right neighbour.
    const std::size_t needed = static_cast<std::size_t>(std::floor((frames - 1) * step + p0)) + 2;
    std::size_t available = buffer.size() / ch;
    if (!ended && available < needed) {
        buffer.resize(needed * ch);
        const std::size_t wanted = needed - available;
        // New frames go behind the leftovers. Fewer than wanted means the producer has finished:
        // silence fills the rest and this becomes the last block.
        std::size_t got = callback ? callback(buffer.data() + available * ch, wanted) : 0;
        if (got < wanted) {
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>((available + got) * ch), buffer.end(), 0);
            ended = true;
        }
        available = needed;
    }

    // Master volume is a percentage: 50 with a stream volume of 0.5 gives 0.25.
    const float gain = static_cast<float>(owner->master_volume()) / 100.0f * volume;
    // Each output frame reads source frames k and k + 1; the refill above makes them available
    // for every frame, so this only guards a buffer that could not grow.
    std::size_t count = frames;
    while (count > 0 && static_cast<std::size_t>((count - 1) * step + p0) + 1 >= available) {
        count--;
    }
    if (ch == 1) {
        add_frames<1>(accumulator, buffer.data(), 1, count, step, p0, gain);
    } else {
        add_frames<2>(accumulator, buffer.data(), ch, count, step, p0, gain);
    }

    const double end = frames * step + p0;
    // In the 22050 Hz case end is 367.5: 367 frames are dropped, two stay, and position becomes
    // 0.5. At 132300 Hz (step 3) end is 2205 but only 2204 frames exist, so position 1 carries the
    // missing one over.
    const std::size_t consumed_now = std::min(static_cast<std::size_t>(end), available);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed_now * ch));
    consumed += consumed_now;
    position = std::max(0.0, end - static_cast<double>(consumed_now));

    // State is reset before the callback so that it may call start again; no member may be touched
    // after it.
    if (ended) {
        playing = false;
        ended = false;
        buffer.clear();
        position = 0;
        // A copy: the callback may destroy this stream.
        if (std::function<void()> notify = stop_callback) {
            notify();
        }
    }
}

} // namespace ulmaro::libretro
