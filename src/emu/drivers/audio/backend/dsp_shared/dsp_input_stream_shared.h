#pragma once

// The input DSP stream over one host input stream. The guest side queues buffers to fill; the
// host stream's data callback (audio thread) fills the front one, in a buffer of the stream's
// own, and keeps what arrives while none is queued in a ring. A full buffer moves to the
// filled list and the buffer-copied notification goes out; the owner takes it with take_filled
// and copies it into guest memory under the kernel lock. Guest memory is never touched here.

#include "common/ring_buffer.h"
#include "drivers/audio/audio_driver.h"
#include "drivers/audio/dsp/dsp_stream.h"

#include <deque>
#include <memory>
#include <mutex>

namespace ulmaro::drivers {

class dsp_input_stream_shared : public dsp_input_stream {
public:
    static constexpr std::size_t ring_capacity = 0x20000;
    // Buffers the stream holds for the guest, queued or filled and not yet taken, and their
    // bytes together: far more than a recorder queues; past either, read refuses the buffer.
    static constexpr std::size_t max_buffers = 256;
    static constexpr std::size_t max_buffer_bytes = 4 << 20;

    explicit dsp_input_stream_shared(audio_driver *driver);
    ~dsp_input_stream_shared() override;

    std::uint64_t position() override { return samples_to_us(samples_played_.load()); }
    std::uint64_t real_position() override;
    bool set_properties(std::uint32_t sample_rate, std::uint8_t channels) override;
    void get_supported_formats(std::vector<std::uint32_t> &formats) override { formats.clear(); }
    bool start() override;
    // Stops the host stream and drops the queued buffers, full or not.
    bool stop() override;
    bool is_playing() override { return false; }
    bool is_recording() override;
    bool read(std::uint32_t tag, std::uint32_t size) override;
    bool take_filled(dsp_filled_buffer &out) override;

    // The data callback of the host input stream: takes every frame.
    std::size_t data_callback(std::int16_t *samples, std::size_t frames);

private:
    struct queued_buffer {
        std::uint32_t tag;
        std::vector<std::uint8_t> bytes;
        std::uint32_t filled = 0;
    };

    bool make_host_stream();
    // Copies samples into the front buffer after its filled part; the number taken.
    std::size_t fill_front(const std::int16_t *samples, std::size_t count);

    std::unique_ptr<audio_input_stream> host;
    audio_driver *driver;
    common::ring_buffer<ring_capacity> ring;
    // Guards the queue, the filled list and the ring; never held while a notification runs.
    std::mutex buffer_mutex;
    std::deque<queued_buffer> queue;
    std::deque<dsp_filled_buffer> filled;
    // The bytes of the buffers in both lists.
    std::size_t held_bytes = 0;
    std::vector<std::int16_t> carried;
};

}  // namespace ulmaro::drivers
