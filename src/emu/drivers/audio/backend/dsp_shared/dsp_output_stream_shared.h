#pragma once

// The output DSP stream over one host output stream. Guest writes (emulator thread) go into a
// ring of 16-bit samples that the host stream's data callback (audio thread) drains; " P16"
// and "  P8" data go straight in, other formats through the decode hooks of a derived stream.
// A buffer is taken whole: what the ring has no room for waits behind it, in order, and moves
// in as the callback drains the ring. A buffer the waiting room cannot hold is refused whole by
// `write`; `write_from` takes the part the ring has room for, and its caller gives the rest again
// as the ring drains. Samples are converted only once they are known to be taken, straight into
// the ring or a waiting buffer charged to the driver's budget: a stream keeps nothing else of a
// write. When what is queued falls to the refill threshold the callback sends the buffer-copied
// notification, once per written buffer; an empty ring plays silence.

#include "common/ring_buffer.h"
#include "drivers/audio/audio_driver.h"
#include "drivers/audio/dsp/dsp_stream.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace ulmaro::drivers {

class dsp_output_stream_shared : public dsp_output_stream {
public:
    static constexpr std::size_t ring_capacity = 0x20000;
    // The bytes of samples one stream keeps waiting past its ring: a minute and a half of 44.1 kHz
    // stereo; the driver's budget for all streams sits above it.
    static constexpr std::uint64_t max_waiting_bytes = std::uint64_t{16} << 20;

    explicit dsp_output_stream_shared(audio_driver *driver);
    // Stops and destroys the host stream first, so its data callback never reaches a stream
    // half destroyed; a derived destructor calls close_host_stream itself for the same reason.
    ~dsp_output_stream_shared() override;

    std::uint64_t position() override { return samples_to_us(samples_played_.load()); }
    std::uint64_t real_position() override { return position(); }
    bool set_properties(std::uint32_t sample_rate, std::uint8_t channels) override;
    bool start() override;
    bool stop() override;
    bool is_playing() override { return !stopped.load(); }
    bool write(const std::uint8_t *data, std::uint32_t size) override;
    std::uint32_t write_from(std::uint32_t size, const dsp_write_source &source, bool whole) override;
    bool request_more_data() override;
    bool has_queued_data() override { return queued_samples() > 0; }
    void set_volume(std::uint32_t volume) override;

    // Whether the guest should get the buffer-copied notification now.
    virtual bool need_more_data();
    // Decodes into `out` (16-bit samples at the stream's rate and channel count); false when
    // nothing could be decoded now.
    virtual bool decode_data(std::vector<std::int16_t> &out) = 0;
    // Keeps a buffer of a format other than PCM for decoding, as write_from takes it: the bytes
    // kept (none when the stream holds as much as it takes).
    virtual std::uint32_t queue_data(std::uint32_t size, const dsp_write_source &source, bool whole) = 0;

    // The data callback of the host stream: fills frames x channels samples, the missing ones
    // with silence, and always answers the full count.
    std::size_t data_callback(std::int16_t *buffer, std::size_t frames);

    std::size_t ring_level() const { return ring.level(); }
    // Samples in the ring and waiting behind it.
    std::size_t queued_samples() const { return ring.level() + waiting_samples.load(); }
    bool has_host_stream() const { return static_cast<bool>(host); }

protected:
    bool is_pcm() const { return format_ == pcm_format_s16 || format_ == pcm_format_s8; }
    // Samples at or below which the guest is asked for more.
    std::uint64_t refill_threshold() const;
    void close_host_stream();
    bool make_host_stream();
    // Queues samples (or silence, for null samples) behind everything queued before; false,
    // taking nothing, when the part the ring has no room for passes the waiting budget.
    bool queue_samples(const std::int16_t *samples, std::size_t count);

    audio_driver *driver;
    std::unique_ptr<audio_output_stream> host;
    common::ring_buffer<ring_capacity> ring;
    std::atomic<std::uint64_t> average_callback{0};
    std::atomic<bool> stopped{true};
    std::atomic<bool> notification_pending{false};
    std::atomic<std::uint64_t> last_write_size{0};
    // Held by every write into the ring and by the waiting buffers: the guest's writes, and the
    // data callback's decoded samples and the waiting samples it moves in.
    std::mutex ring_writer;

private:
    // Moves what the ring has room for of the waiting samples into it; ring_writer held.
    void feed_ring();
    // Takes " P16" or "  P8" samples from the source, as write_from does.
    std::uint32_t take_pcm(std::uint32_t size, const dsp_write_source &source, bool whole);
    // Reads `count` samples from sample `first` of the source into `out`, 16-bit ones as they
    // are and 8-bit ones scaled; false when the source fails.
    bool read_samples(const dsp_write_source &source, std::size_t first, std::size_t count, std::int16_t *out) const;
    // Drops every waiting sample and its charge; ring_writer held.
    void drop_waiting();

    std::vector<std::int16_t> decoded;
    // Samples past the ring, oldest first; of the front buffer, the first `waiting_taken` are in
    // the ring already. A buffer of silence keeps only its length.
    struct waiting_buffer {
        std::vector<std::int16_t> samples;
        std::size_t silence = 0;
        std::size_t size() const { return samples.empty() ? silence : samples.size(); }
    };
    std::deque<waiting_buffer> waiting;
    std::size_t waiting_taken = 0;
    std::atomic<std::size_t> waiting_samples{0};
    // What the waiting samples hold of the driver's budget.
    std::uint64_t waiting_charge = 0;
};

}  // namespace ulmaro::drivers
