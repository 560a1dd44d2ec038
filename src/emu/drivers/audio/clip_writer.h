#pragma once

// Clip writers record interleaved signed 16-bit PCM into a host file, in sessions of `start`,
// `write` calls and `stop`, and continue a recording an earlier session left in the same file.
// `new_clip_writer` picks the writer by the file's extension: ".amr" AMR narrowband, ".mp4" and
// ".m4a" AAC in MP4 (both through FFmpeg), anything else a WAV file written by hand. The audio
// arrives at the writer's own rate and channel count; it never resamples.
//
// A writer has no lock: its caller serialises every call on it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro::drivers {

inline constexpr std::uint32_t clip_format_code_pcm16 = 0x36315020; // " P16"
inline constexpr std::uint32_t clip_format_code_aac = 0x43414120;   // " AAC"
inline constexpr std::uint32_t clip_format_code_amr = 0x524D4120;   // " AMR"

class clip_writer {
public:
    explicit clip_writer(std::string path)
        : path(std::move(path)) {}
    virtual ~clip_writer() = default;
    clip_writer(const clip_writer &) = delete;
    clip_writer &operator=(const clip_writer &) = delete;

    virtual std::uint32_t format() const = 0;
    virtual std::vector<std::uint32_t> supported_sample_rates() const = 0;
    virtual std::vector<std::uint32_t> supported_channel_counts() const = 0;
    virtual std::vector<std::uint32_t> supported_bit_rates() const = 0;
    // The current value is always taken; another one only from the list and, for the rate and
    // the channel count, only while the file holds no recording.
    virtual bool set_sample_rate(std::uint32_t rate);
    virtual bool set_channel_count(std::uint32_t count);
    virtual bool set_bit_rate(std::uint32_t rate);
    // False while a session runs.
    virtual bool start() = 0;
    // `frames` x `channels` samples; false without a session.
    virtual bool write(const std::int16_t *samples, std::size_t frames) = 0;
    virtual bool stop() = 0;

    const std::string path;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bit_rate = 0;
    // The file holds a recording of this format: its parameters are fixed, new audio appends.
    bool has_content = false;
    // Frames in the file before the current session, and accepted since its start.
    std::uint64_t stored_frames = 0;
    std::uint64_t session_frames = 0;
};

// Empty when the file exists and cannot be continued in the format its name asks for.
std::unique_ptr<clip_writer> new_clip_writer(const common::host_path &path);

}  // namespace ulmaro::drivers
