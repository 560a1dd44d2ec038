#pragma once

// The output DSP stream that decodes compressed guest audio (AMR narrowband, MP3) with FFmpeg.
// " P16" and "  P8" data take the shared stream's PCM path. Compressed bytes wait in a pending
// buffer; when the ring runs low the data callback pulls them through FFmpeg's demuxer (over a
// custom input reading the pending buffer), its decoder and one resampler per stream, which
// converts to 16-bit samples at the stream's own rate and channel count.

#include "drivers/audio/backend/dsp_shared/dsp_output_stream_shared.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace ulmaro::drivers {

// The four-character codes the stream takes, by FFmpeg codec id; and the probe file names
// that tell FFmpeg's demuxers the container.
const std::map<std::uint32_t, int> &fourcc_to_codec_id();
const std::map<std::uint32_t, const char *> &fourcc_to_sample_name();

class dsp_output_stream_ffmpeg : public dsp_output_stream_shared {
public:
    static constexpr std::size_t io_buffer_size = 8192;
    // Above this many pending bytes the guest is not asked for more.
    static constexpr std::size_t pending_limit = 16384;

    explicit dsp_output_stream_ffmpeg(audio_driver *driver);
    ~dsp_output_stream_ffmpeg() override;

    bool set_format(std::uint32_t format) override;
    void get_supported_formats(std::vector<std::uint32_t> &formats) override;
    bool need_more_data() override;
    bool decode_data(std::vector<std::int16_t> &out) override;
    void queue_data(const std::uint8_t *data, std::uint32_t size) override;

    // The custom input's read callback: bytes from the pending buffer, or AVERROR_EOF.
    int read_pending(std::uint8_t *buffer, int count);

    // Compressed bytes not yet read by the demuxer.
    std::size_t pending_size();
    std::uint32_t demuxer_state() const { return state; }

private:
    bool init_decoder(std::uint32_t format);
    void free_decoder();
    void close_demuxer();
    // Opens the demuxer and finds the stream information; false (with everything it read put
    // back) when the data does not tell enough yet.
    bool open_demuxer();
    // Converts the frame into out; false on a resampler failure.
    bool convert_frame(AVFrame *frame, std::vector<std::int16_t> &out);

    AVCodecContext *decoder = nullptr;
    AVFormatContext *demuxer = nullptr;
    AVIOContext *custom_input = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // What the resampler was made for: input format, rate, channels; output rate, channels.
    int swr_in_format = -1;
    int swr_in_rate = 0;
    int swr_in_channels = 0;
    std::uint64_t swr_in_mask = 0;
    std::uint32_t swr_out_rate = 0;
    std::uint32_t swr_out_channels = 0;

    // Compressed guest bytes; those before the read cursor were read by the demuxer while it
    // opened, and are given back when the attempt fails.
    std::vector<std::uint8_t> pending;
    std::size_t read_cursor = 0;
    std::mutex pending_mutex;
    std::mutex decoder_mutex;
    // 0 no demuxer, 1 opening, 2 reading packets.
    std::uint32_t state = 0;
};

}  // namespace ulmaro::drivers
