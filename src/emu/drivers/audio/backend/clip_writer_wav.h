#pragma once

// The WAV clip writer: a 44-byte header (PCM, 16 bits) and the samples, the header rewritten
// with the new totals after every write, so that the file is whole at any moment. An existing
// file is continued only when its header is exactly one this writer writes and its data size
// matches the file.

#include <cstdio>
#include <memory>
#include <string>

#include "drivers/audio/clip_writer.h"

namespace ulmaro::drivers {

class clip_writer_wav final : public clip_writer {
public:
    explicit clip_writer_wav(std::string path);
    ~clip_writer_wav() override;

    std::uint32_t format() const override { return clip_format_code_pcm16; }
    std::vector<std::uint32_t> supported_sample_rates() const override;
    std::vector<std::uint32_t> supported_channel_counts() const override;
    std::vector<std::uint32_t> supported_bit_rates() const override { return {bit_rate}; }
    bool set_sample_rate(std::uint32_t rate) override;
    bool set_channel_count(std::uint32_t count) override;
    bool start() override;
    bool write(const std::int16_t *samples, std::size_t frames) override;
    bool stop() override;

private:
    bool write_header();

    std::FILE *wav_file = nullptr;
};

// Empty when the file exists and holds no header this writer can continue.
std::unique_ptr<clip_writer> new_clip_writer_wav(const std::string &path);

}  // namespace ulmaro::drivers
