#pragma once

// DSP streams: the device-like audio channels that guest-facing audio code drives. The guest
// side hands an output stream buffers in a format named by a four-character code and is told
// through the buffer-copied notification when the stream wants the next one; it hands an input
// stream buffers to fill and is told when each is full. Both report sample counters and
// positions. The streams sit on the audio driver's host streams.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ulmaro::drivers {

class audio_driver;

// Four-character codes: the bytes, lowest first, spell the code.
inline constexpr std::uint32_t pcm_format_s16 = 0x36315020;  // " P16"
inline constexpr std::uint32_t pcm_format_s8 = 0x38502020;   // "  P8"
inline constexpr std::uint32_t amr_format = 0x524D4120;      // " AMR"
inline constexpr std::uint32_t mp3_format = 0x33504D20;      // " MP3"

enum dsp_stream_notification_type : std::int32_t {
    // Output: the stream wants the next guest buffer. Input: a queued buffer is full.
    dsp_notification_buffer_copied = 0,
    dsp_notification_stopped = 1,
};

// Called with the registered user data; false asks the stream to notify again on its next
// period.
using dsp_stream_notification_callback = std::function<bool(void *userdata)>;

// Copies `count` bytes of a write, from byte `offset` of it on, into `into`; false when they
// cannot be read.
using dsp_write_source = std::function<bool(std::uint64_t offset, std::uint8_t *into, std::size_t count)>;

class dsp_stream {
public:
    virtual ~dsp_stream() = default;

    virtual std::uint32_t samples_played() const { return static_cast<std::uint32_t>(samples_played_.load()); }
    virtual std::uint64_t samples_copied() const { return samples_copied_.load(); }
    virtual std::uint32_t format() const { return format_; }
    virtual bool set_format(std::uint32_t format) {
        format_ = format;
        return true;
    }
    // Microseconds played, by the samples counted.
    virtual std::uint64_t position() = 0;
    // Microseconds by the host's own count.
    virtual std::uint64_t real_position() = 0;
    virtual bool set_properties(std::uint32_t sample_rate, std::uint8_t channels) = 0;
    virtual void get_supported_formats(std::vector<std::uint32_t> &formats) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    // Types other than the two notifications are logged and ignored.
    virtual void register_callback(std::int32_t type, dsp_stream_notification_callback callback, void *userdata);
    virtual void *get_userdata(std::int32_t type);
    virtual void reset_stat() {
        samples_played_ = 0;
        samples_copied_ = 0;
    }
    virtual bool is_playing() = 0;
    virtual bool is_recording() = 0;
    virtual bool is_input() const = 0;

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint32_t channels() const { return channels_; }

    // Samples (not frames) delivered to the host output or captured from the host input, and
    // samples copied out of the output ring; a restored state writes them back.
    std::atomic<std::uint64_t> samples_played_{0};
    std::atomic<std::uint64_t> samples_copied_{0};

protected:
    // The callback of the type and its user data, copied under the callback mutex.
    bool copy_callback(std::int32_t type, dsp_stream_notification_callback &callback, void *&userdata);
    // Microseconds of the samples at the stream's rate and channel count.
    std::uint64_t samples_to_us(std::uint64_t samples) const;

    std::uint32_t sample_rate_ = 0;
    std::uint32_t channels_ = 0;
    // Read by the audio thread while the guest side changes it.
    std::atomic<std::uint32_t> format_{0};
    dsp_stream_notification_callback stopped_callback;
    dsp_stream_notification_callback buffer_copied_callback;
    void *stopped_userdata = nullptr;
    void *buffer_copied_userdata = nullptr;
    std::mutex callback_mutex;
};

class dsp_output_stream : public dsp_stream {
public:
    static constexpr std::uint32_t max_volume_value = 10;

    bool is_recording() override { return false; }
    bool is_input() const override { return false; }

    // Queues the bytes for playing, all of them; false, taking none, when the stream has no room
    // for all of them now.
    virtual bool write(const std::uint8_t *data, std::uint32_t size) = 0;
    // Takes a write of `size` bytes that `source` reads, behind everything queued before: whole
    // when the stream has room for all of it (as `write` takes it); otherwise, unless `whole`, the
    // first part, as much as the stream can take without holding more than it plays from (maybe
    // none), and the caller gives the rest again when the stream next asks for more data. The
    // bytes taken; nothing is read before the part taken is known.
    virtual std::uint32_t write_from(std::uint32_t size, const dsp_write_source &source, bool whole) = 0;
    // Whether the guest should be asked for the next buffer at once (once per written buffer).
    virtual bool request_more_data() { return false; }
    // Whether written data is still waiting to be played.
    virtual bool has_queued_data() { return false; }
    virtual std::uint32_t volume() const { return volume_; }
    virtual void set_volume(std::uint32_t volume) { volume_ = volume; }
    virtual std::uint32_t max_volume() const { return max_volume_value; }

protected:
    std::uint32_t volume_ = max_volume_value;
};

// A buffer of captured audio that an input stream filled, handed to the owner to copy into the
// guest: the tag the owner queued it with (its guest address) and the bytes.
struct dsp_filled_buffer {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> bytes;
};

class dsp_input_stream : public dsp_stream {
public:
    static constexpr std::uint8_t max_gain_value = 10;

    bool is_input() const override { return true; }

    // Queues a buffer of `size` bytes to be filled; the stream fills a buffer of its own and
    // hands it back through take_filled with the tag. True when queued.
    virtual bool read(std::uint32_t tag, std::uint32_t size) = 0;
    // The oldest full buffer, taken out; false when none is full. Called by the owner after the
    // buffer-copied notification, under whatever lock guards the buffer's destination.
    virtual bool take_filled(dsp_filled_buffer &out) = 0;
    virtual std::uint8_t max_gain() const { return max_gain_value; }
    virtual void set_gain(std::uint8_t gain) { gain_ = gain < max_gain_value ? gain : max_gain_value; }
    virtual std::uint8_t gain() const { return gain_; }

protected:
    std::uint8_t gain_ = 0;
};

// Back end 0 makes the FFmpeg-decoding output stream and the shared input stream; others none.
std::unique_ptr<dsp_output_stream> new_dsp_out_stream(audio_driver *driver, std::int32_t backend);
std::unique_ptr<dsp_input_stream> new_dsp_in_stream(audio_driver *driver, std::int32_t backend);

}  // namespace ulmaro::drivers
