#pragma once

// The clip writers over FFmpeg's encoders and muxers: AMR narrowband in an AMR file and AAC in
// MP4. A session that continues an existing clip reads its packets first and writes them again,
// unchanged, ahead of the new ones, into a temporary file beside the clip; only a good `stop`
// renames that over the clip, so a session that fails leaves the old recording as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/audio/clip_writer.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace ulmaro::drivers {

struct ffmpeg_clip_format {
    std::uint32_t code;
    const char *encoder_name;
    const char *muxer_name;
    std::uint32_t default_sample_rate;
    std::uint32_t default_channels;
    std::int64_t default_bit_rate;
    std::vector<std::uint32_t> sample_rates;
    std::vector<std::uint32_t> channel_counts;
    std::vector<std::uint32_t> bit_rates;
    // Whether an existing stream can be continued; may take its parameters into the triple.
    bool (*check_stream)(const AVCodecParameters *parameters, std::uint32_t *sample_rate, std::uint32_t *channels,
        std::uint32_t *bit_rate);
    // The bit rate one packet tells of, 0 for none.
    std::uint32_t (*packet_bit_rate)(const AVPacket *packet);
};

extern const ffmpeg_clip_format clip_format_aac;
extern const ffmpeg_clip_format clip_format_amr;

class clip_writer_ffmpeg final : public clip_writer {
public:
    clip_writer_ffmpeg(std::string path, const ffmpeg_clip_format &format);
    ~clip_writer_ffmpeg() override;

    std::uint32_t format() const override { return clip_format.code; }
    std::vector<std::uint32_t> supported_sample_rates() const override;
    std::vector<std::uint32_t> supported_channel_counts() const override;
    std::vector<std::uint32_t> supported_bit_rates() const override { return clip_format.bit_rates; }
    bool start() override;
    bool write(const std::int16_t *samples, std::size_t frames) override;
    bool stop() override;

    // Reads what the file holds; false when it exists and cannot be continued.
    bool probe_existing(bool keep_packets);

private:
    struct saved_packet {
        std::vector<std::uint8_t> bytes;
        std::int64_t pts = 0;
        std::int64_t duration = 0;
    };

    bool encode_frame(std::size_t frame_samples);
    bool send_and_write(AVFrame *input);
    void close_output();

    const ffmpeg_clip_format &clip_format;
    std::string session_path;
    std::vector<saved_packet> saved_packets;
    AVFormatContext *output = nullptr;
    AVStream *stream = nullptr;
    AVCodecContext *encoder = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::vector<std::int16_t> pending_samples;
    std::int64_t next_pts = 0;
    std::int64_t furthest_end = 0;
};

// Empty when the file exists and cannot be continued.
std::unique_ptr<clip_writer> new_clip_writer_ffmpeg(const std::string &path, const ffmpeg_clip_format &format);

}  // namespace ulmaro::drivers
