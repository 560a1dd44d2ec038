#pragma once

// The player of every clip FFmpeg can demultiplex and decode, and of EPOC Record files through
// our own reader (epoc_record.h): whatever the source, its input is one FFmpeg I/O context over
// the one file (a host file or a read stream, media_source_ffmpeg.h), whose first bytes pick the
// reader before FFmpeg's own probing does. Only the chosen audio stream's packets reach
// the decoder; its frames are converted to interleaved 16-bit samples at the decoder's own rate
// and channel count, which become the player's format.

#include <cstdint>
#include <memory>

#include "drivers/audio/backend/ffmpeg/player_shared.h"
#include "drivers/ffmpeg/media_source_ffmpeg.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace ulmaro::drivers {

class epoc_record_reader;

class player_ffmpeg final : public player_shared {
public:
    explicit player_ffmpeg(audio_driver *driver);
    ~player_ffmpeg() override;

    bool record() override;
    bool crop() override;
    bool open_file(const std::string &path) override;
    bool open_stream(common::ro_stream *stream) override;
    std::uint64_t duration() override { return duration_us; }
    int type() const override { return player_type_ffmpeg; }

    bool set_dest_sample_rate(int rate) override;
    bool set_dest_channel_count(int count) override;
    bool set_dest_encoding(std::uint32_t code) override;

protected:
    bool is_input_open() override;
    bool open_input() override;
    void rewind() override;
    void decode_next() override;
    bool seek_to(std::uint64_t us) override;

private:
    // The I/O context of the source: over the stream when there is one, else over `path`.
    bool open_io();
    bool open_demuxer();
    bool open_decoder(const void *parameters, bool mp3);
    void close_input();
    // The next packet of the chosen stream; false at the end or on a read error.
    bool read_packet();
    void receive_frames();
    void convert_frame(const AVFrame *frame);

    AVCodecContext *decoder = nullptr;
    AVFormatContext *input = nullptr;
    std::unique_ptr<epoc_record_reader> epoc;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    const AVCodec *encoder = nullptr;
    media_source_ffmpeg media;
    common::ro_stream *source = nullptr;
    int stream_index = -1;
    // Nothing was read since the input opened: a seek to the start has nothing to do.
    bool at_start = false;
    std::uint64_t duration_us = 0;
    SwrContext *converter = nullptr;
    int converter_format = -1;
    int converter_rate = 0;
    std::uint64_t converter_layout = 0;
    int converter_channels = 0;
};

}  // namespace ulmaro::drivers
