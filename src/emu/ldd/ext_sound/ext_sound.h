#pragma once

// The external sound driver of UIQ 3 devices: the guest fills a shared chunk with 16-bit PCM and
// asks the channel to play the filled length; the channel copies it into its own buffer, which a
// host output stream drains on the audio thread, and completes the play request once drained.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ldd/channel_factory.h"

namespace ulmaro::drivers {
class audio_output_stream;
}
namespace ulmaro::kernel {
class chunk;
class process;
}  // namespace ulmaro::kernel

namespace ulmaro::ldd {

// The format in guest memory: capabilities (control 0) or configuration (controls 1 and 2).
struct ext_sound_format {
    std::uint32_t encoding;
    std::uint32_t rate;
    std::uint32_t channels;
    std::uint32_t buffer_size;
    std::uint32_t extra;
};
static_assert(sizeof(ext_sound_format) == 20);
static_assert(offsetof(ext_sound_format, buffer_size) == 12);

// Where the chunk lies and how much of it to play; written by open and by play completion.
struct ext_sound_buffer_record {
    std::uint32_t address;
    std::uint32_t length;
    std::uint32_t reserved[4];
    std::uint32_t notify_drain;
    std::uint32_t reserved2;
};
static_assert(sizeof(ext_sound_buffer_record) == 32);
static_assert(offsetof(ext_sound_buffer_record, notify_drain) == 24);

// The sample rate of one rate bit; 0 for anything but a single known bit.
std::uint32_t ext_sound_rate_hz(std::uint32_t rate_bit);

class ext_sound_channel : public channel {
public:
    ext_sound_channel(kernel_system *kern, system_port *sys, std::uint32_t version);
    ~ext_sound_channel() override;

    int destroy() override;
    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;

    std::int32_t open(kernel::process *pr, std::uint32_t record_address);
    void close();
    // The host stream's data callback, on the audio thread.
    std::size_t fill_host_buffer(std::int16_t *samples, std::size_t frames);

    kernel::chunk *playback_chunk() const { return buffer_chunk; }
    std::uint32_t sample_rate() const { return rate_hz; }

private:
    struct pending_request {
        std::uint32_t sts = 0;
        std::uint64_t thread_id = 0;
    };

    std::int32_t set_config(kernel::thread *caller, std::uint32_t address);
    void play(const epoc::notify_info &request, std::uint32_t record_address);
    // Completes the stored request through its thread when that still lives, and forgets it.
    void complete(pending_request &request, std::int32_t code);
    void write_buffer_record(kernel::process *pr, std::uint32_t address);
    void release_chunk();
    void cleanup();

    ext_sound_format format{1, 256, 2, 48000, 0};
    std::uint32_t rate_hz = 48000;
    kernel::chunk *buffer_chunk = nullptr;
    kernel::process *opener = nullptr;
    std::unique_ptr<drivers::audio_output_stream> stream;
    pending_request play_request;
    pending_request notify_request;
    std::uint32_t play_record = 0;
    // Guards the samples, the read position and the byte counter, which the audio thread reads.
    std::mutex buffer_lock;
    std::vector<std::int16_t> buffer;
    std::uint64_t read_position = 0;
    std::uint64_t bytes_played = 0;
    bool notify_on_drain = false;
    bool paused = false;
};

class ext_sound_factory : public channel_factory<ext_sound_channel> {
public:
    ext_sound_factory(kernel_system *kern, system_port *sys)
        : channel_factory(kern, sys, "ext_sound_drv") {}
};

}  // namespace ulmaro::ldd
