#pragma once

// The output DSP stream that decodes compressed guest audio (AMR narrowband, MP3) with FFmpeg.
// " P16" and "  P8" data take the shared stream's PCM path. Compressed bytes wait in a pending
// buffer; when the ring runs low the data callback hands them to FFmpeg's parser for the codec,
// which cuts them into frames and keeps a frame that is not complete yet until the guest has
// written the rest, then to its decoder and to one resampler per stream, which converts to
// 16-bit samples at the stream's own rate and channel count. A container header at the start of
// the data ("#!AMR\n", an ID3v2 tag) is skipped.

#include "drivers/audio/backend/dsp_shared/dsp_output_stream_shared.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace ulmaro::drivers {

// The four-character codes the stream takes, with their FFmpeg codec ids.
const std::map<std::uint32_t, int> &fourcc_to_codec_id();

class dsp_output_stream_ffmpeg : public dsp_output_stream_shared {
public:
    // Bytes handed to the parser at a time.
    static constexpr std::size_t parse_chunk = 4096;
    // Above this many pending bytes the guest is not asked for more.
    static constexpr std::size_t pending_limit = 16384;
    // Decode calls without new data after which the parser gives up the frame it holds.
    static constexpr std::uint32_t idle_flush_calls = 4;
    // Compressed bytes the stream keeps for decoding (a minute of MP3 at 128 kbit/s); a write
    // that would go past it is refused by write and taken in parts by write_from.
    static constexpr std::size_t max_pending = 1 << 20;
    // The pending buffer grows in steps of this many bytes, each charged to the driver's budget
    // before it is allocated.
    static constexpr std::size_t pending_step = 64 << 10;
    // Bytes one decode call parses at most: data that never forms a frame is worked through a
    // budget per host callback, never all at once under the decoder mutex.
    static constexpr std::size_t parse_budget = 8 * parse_chunk;

    explicit dsp_output_stream_ffmpeg(audio_driver *driver);
    ~dsp_output_stream_ffmpeg() override;

    bool set_format(std::uint32_t format) override;
    // Also drops the compressed bytes waiting and the frame the parser and decoder hold, with
    // their share of the driver's budget: nothing written before a stop plays after it.
    bool stop() override;
    void get_supported_formats(std::vector<std::uint32_t> &formats) override;
    bool need_more_data() override;
    bool decode_data(std::vector<std::int16_t> &out) override;
    std::uint32_t queue_data(std::uint32_t size, const dsp_write_source &source, bool whole) override;
    bool has_queued_data() override { return pending_size() > 0 || dsp_output_stream_shared::has_queued_data(); }

    // Compressed bytes the parser has not taken yet.
    std::size_t pending_size();

private:
    bool init_decoder(std::uint32_t format);
    void free_decoder();
    // Moves up to parse_chunk pending bytes into `chunk`, the container header skipped; false
    // when there are none.
    bool take_pending(std::vector<std::uint8_t> &chunk);
    // Converts the frame into out; false on a resampler failure.
    bool convert_frame(AVFrame *frame, std::vector<std::int16_t> &out);

    AVCodecContext *decoder = nullptr;
    AVCodecParserContext *parser = nullptr;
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

    // The pending bytes are those from pending_start on; taking moves the start, and the taken
    // front is dropped once it is the larger part, so that taking stays linear.
    std::vector<std::uint8_t> pending;
    std::size_t pending_start = 0;
    // What the pending buffer's allocation holds of the driver's budget.
    std::uint64_t pending_charge = 0;
    // Set by a format change: the next bytes may begin with a container header.
    bool at_start = true;
    // Header bytes still to drop.
    std::size_t skip_left = 0;
    std::mutex pending_mutex;
    // Keeps set_format and decode_data apart.
    std::mutex decoder_mutex;
    // Bytes taken from the pending buffer that the parser has not consumed yet.
    std::vector<std::uint8_t> chunk;
    std::size_t parse_offset = 0;
    std::uint32_t idle_calls = 0;
    // The AMR bytes the parser holds that no frame it handed out has taken, at most 64.
    std::vector<std::uint8_t> parser_held;
};

}  // namespace ulmaro::drivers
