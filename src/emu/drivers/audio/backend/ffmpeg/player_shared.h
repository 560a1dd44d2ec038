#pragma once

// The playback engine of the sampled-audio player: it owns an output stream of the audio driver
// and fills it from a buffer of decoded interleaved 16-bit PCM, and brings play, stop, pause,
// position, repeats with silence between the passes, completion and the stored destination
// format. Opening, decoding and seeking are the derived player's five operations.
//
// The fill runs on the audio thread with `lock` held for its whole run; when the clip and its
// repeats are over it answers fewer frames than asked, the stream stops itself and its stop
// callback reports the completion, once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/audio/player.h"

namespace ulmaro::drivers {

class audio_output_stream;

class player_shared : public player {
public:
    explicit player_shared(audio_driver *driver);
    ~player_shared() override;

    bool play() override;
    bool stop() override;
    void pause() override;
    bool set_volume(int volume) override;
    void set_repeats(int times, std::int64_t silence_us) override;
    void set_position(std::uint64_t us) override;
    std::uint64_t position() override;

    bool set_dest_sample_rate(int rate) override;
    bool set_dest_channel_count(int count) override;
    bool set_dest_encoding(std::uint32_t code) override;
    void set_dest_bit_rate(int rate) override { bit_rate = rate; }
    int dest_sample_rate() override { return sample_rate; }
    int dest_channel_count() override { return channels; }
    std::uint32_t dest_encoding() override { return encoding; }

    bool is_playing() override;

protected:
    static constexpr std::uint32_t flag_input_ended = 1;

    virtual bool is_input_open() = 0;
    virtual bool open_input() = 0;
    virtual void rewind() = 0;
    // Decodes more of the clip into `pcm` from `read_pos` on, or sets the end bit.
    virtual void decode_next() = 0;
    virtual bool seek_to(std::uint64_t us) = 0;

    // Destroys the output stream, after which no fill runs; derived destructors call it first.
    void close_stream();

    audio_driver *driver;
    std::string path;
    std::vector<std::uint8_t> pcm;
    std::int32_t sample_rate = 0;
    std::uint32_t encoding = 0;
    std::int32_t channels = 0;
    std::int32_t bit_rate = 0;
    std::uint64_t read_pos = 0;
    std::uint32_t flags = 0;
    bool append_next = false;

private:
    std::size_t fill(std::int16_t *samples, std::size_t frames);
    std::size_t copy_decoded(std::int16_t *samples, std::size_t frames);
    void on_finished();

    std::atomic<bool> stopped{false};
    std::atomic<std::uint64_t> position_base{0};
    std::atomic<std::uint64_t> frames_at_base{0};
    std::int32_t repeats_left = 0;
    std::int64_t silence_us = 0;
    std::unique_ptr<audio_output_stream> stream;
};

}  // namespace ulmaro::drivers
