/*
 * Encodes 16-bit samples through FFmpeg into a session file that takes the clip's place when the
 * session ends well. probe_existing loads the clip's parameters and length; start probes again,
 * opens the encoder and muxer and replays the old packets. write then gathers samples in
 * pending_samples and passes full frames to encode_frame, which hands them to send_and_write for
 * encoding and muxing, and stop drains what is left. A non-null output marks an open session.
 * Times are kept in samples, that is in units of 1/sample_rate, and are rescaled to the stream's
 * time base just before muxing.
 */
#include "drivers/audio/backend/ffmpeg/clip_writer_ffmpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/host_fs.h"
#include "common/log.h"
#include "drivers/ffmpeg/media_source_ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace ulmaro::drivers {

namespace {

// Limits FFmpeg to its file protocol. The caller owns the dictionary and must free it, also after
// avio_open2 has used it.
AVDictionary *file_only_options() {
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// The object type is the top five bits of the first extradata byte: 0x12 >> 3 is 2. The outputs
// are written after all the checks, so a refused stream leaves them alone, and an unknown bit rate
// keeps the value already there.
bool check_aac(const AVCodecParameters *p, std::uint32_t *rate, std::uint32_t *channels, std::uint32_t *bit_rate) {
    // Only AAC-LC (audio object type 2) is what the encoder writes again.
    if (p->codec_id != AV_CODEC_ID_AAC || p->extradata_size < 2 || (p->extradata[0] >> 3) != 2 ||
        p->sample_rate <= 0 || (p->ch_layout.nb_channels != 1 && p->ch_layout.nb_channels != 2)) {
        return false;
    }
    *rate = static_cast<std::uint32_t>(p->sample_rate);
    *channels = static_cast<std::uint32_t>(p->ch_layout.nb_channels);
    if (p->bit_rate > 0) {
        *bit_rate = static_cast<std::uint32_t>(p->bit_rate);
    }
    return true;
}

// Leaves the three outputs alone: the format has a single rate and channel count, already set by
// the constructor, and the bit rate comes from the packets.
bool check_amr(const AVCodecParameters *p, std::uint32_t *, std::uint32_t *, std::uint32_t *) {
    return p->codec_id == AV_CODEC_ID_AMR_NB;
}

// For formats whose packets do not tell a rate; the 0 makes probe_existing keep the one
// check_stream gave.
std::uint32_t no_packet_bit_rate(const AVPacket *) {
    return 0;
}

// The mode of an AMR narrowband frame is in its first byte; types 8 and up carry no speech.
std::uint32_t amr_packet_bit_rate(const AVPacket *packet) {
    static constexpr std::uint32_t modes[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    if (packet->size <= 0 || (packet->data[0] & 0x40)) {
        return 0;
    }
    // Bits 3 to 5 pick the mode: a first byte of 0x3C gives index 7, 12200 bps, and 0x04 gives
    // index 0, 4750 bps.
    return modes[(packet->data[0] >> 3) & 7];
}

}  // namespace

// The values are matched to the fields of ffmpeg_clip_format by position, so a change in the order
// there must be made here too. Writers keep a reference to the format, which therefore has to
// outlive them.
const ffmpeg_clip_format clip_format_aac = {
    clip_format_code_aac,
    "aac",
    "mp4",
    48000,
    1,
    64000,
    {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
    {1, 2},
    {16000, 24000, 32000, 48000, 64000, 96000, 128000, 160000, 192000, 256000},
    check_aac,
    no_packet_bit_rate,
};

const ffmpeg_clip_format clip_format_amr = {
    clip_format_code_amr,
    "libopencore_amrnb",
    "amr",
    8000,
    1,
    12200,
    {8000},
    {1},
    {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200},
    check_amr,
    amr_packet_bit_rate,
};

clip_writer_ffmpeg::clip_writer_ffmpeg(std::string path, const ffmpeg_clip_format &format)
    : clip_writer(std::move(path))
    , clip_format(format) {
    sample_rate = format.default_sample_rate;
    channels = format.default_channels;
    bit_rate = static_cast<std::uint32_t>(format.default_bit_rate);
    // The parameter was moved into the base class, so the name has to be read from this->path.
    session_path = this->path + ".recording";
}

// A session still open is finished as by stop, so it can still replace the clip.
clip_writer_ffmpeg::~clip_writer_ffmpeg() {
    if (output) {
        stop();
    }
}

std::vector<std::uint32_t> clip_writer_ffmpeg::supported_sample_rates() const {
    // New packets share one stream with the old ones, so a clip with content fixes the rate, and
    // likewise the channel count below.
    return has_content ? std::vector<std::uint32_t>{sample_rate} : clip_format.sample_rates;
}

std::vector<std::uint32_t> clip_writer_ffmpeg::supported_channel_counts() const {
    return has_content ? std::vector<std::uint32_t>{channels} : clip_format.channel_counts;
}

bool clip_writer_ffmpeg::probe_existing(bool keep_packets) {
    saved_packets.clear();
    has_content = false;
    stored_frames = 0;
    furthest_end = 0;
    if (std::FILE *file = common::open_c_file(common::host_path(path), "rb")) {
        // An empty file is a fresh start, like a missing one. It has to be caught here, as the
        // demuxer would find no format in it and the clip would be refused.
        const bool empty = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0;
        std::fclose(file);
        if (empty) {
            return true;
        }
    } else {
        return true;
    }
    media_source_ffmpeg media;
    AVFormatContext *input = nullptr;
    if (!media.open(common::host_path(path)) || media.open_demuxer(&input) < 0) {
        return false;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return false;
    }
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0 || !clip_format.check_stream(input->streams[index]->codecpar, &sample_rate, &channels, &bit_rate)) {
        avformat_close_input(&input);
        return false;
    }
    const AVRational from = input->streams[index]->time_base;
    // Built after check_stream, which may have replaced sample_rate with the clip's own.
    const AVRational to{1, static_cast<int>(sample_rate)};
    AVPacket *read = av_packet_alloc();
    while (read && av_read_frame(input, read) >= 0) {
        if (read->stream_index == index) {
            // A packet without a timestamp is placed right after the furthest end so far.
            // Otherwise the time becomes samples: pts 20 in a 1/1000 time base is 160 at 8000 Hz.
            const std::int64_t pts = read->pts == AV_NOPTS_VALUE
                                         ? furthest_end
                                         : av_rescale_q_rnd(read->pts, from, to,
                                               static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            const std::int64_t duration = av_rescale_q_rnd(read->duration, from, to, AV_ROUND_NEAR_INF);
            if (const std::uint32_t rate = clip_format.packet_bit_rate(read)) {
                bit_rate = rate;
            }
            if (keep_packets) {
                // The bytes are copied because av_packet_unref below releases the packet's data.
                saved_packets.push_back({std::vector<std::uint8_t>(read->data, read->data + read->size), pts, duration});
            }
            furthest_end = std::max(furthest_end, pts + duration);
        }
        av_packet_unref(read);
    }
    av_packet_free(&read);
    has_content = true;
    // Timestamps may be negative; without the clamp a negative end would turn into a huge unsigned
    // length.
    stored_frames = static_cast<std::uint64_t>(std::max<std::int64_t>(furthest_end, 0));
    avformat_close_input(&input);
    return true;
}

bool clip_writer_ffmpeg::start() {
    if (output) {
        return false;
    }
    // probe_existing overwrites bit_rate with the clip's and resets the content fields, so the
    // chosen rate and the former state are saved first. If the file no longer matches that state,
    // the session is refused.
    const std::uint32_t chosen_bit_rate = bit_rate;
    const bool had_content = has_content;
    const std::uint64_t had_frames = stored_frames;
    if (!probe_existing(true) || has_content != had_content || stored_frames != had_frames) {
        saved_packets.clear();
        return false;
    }
    bit_rate = chosen_bit_rate;

    const AVCodec *codec = avcodec_find_encoder_by_name(clip_format.encoder_name);
    if (codec) {
        avformat_alloc_output_context2(&output, nullptr, clip_format.muxer_name, session_path.c_str());
    }
    if (!codec || !output) {
        LOG_ERROR(driver_audio, "Unable to set up {} recording into {}", clip_format.encoder_name, path);
        close_output();
        return false;
    }
    encoder = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    stream = avformat_new_stream(output, nullptr);
    // Takes the first format the encoder lists; encode_frame can fill just these two, interleaved
    // 16-bit and planar float.
    const AVSampleFormat sample_format = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
    if (!encoder || !frame || !packet || !stream ||
        (sample_format != AV_SAMPLE_FMT_S16 && sample_format != AV_SAMPLE_FMT_FLTP)) {
        close_output();
        return false;
    }
    encoder->sample_rate = static_cast<int>(sample_rate);
    encoder->sample_fmt = sample_format;
    encoder->bit_rate = bit_rate;
    encoder->time_base = AVRational{1, static_cast<int>(sample_rate)};
    av_channel_layout_default(&encoder->ch_layout, static_cast<int>(channels));
    // Keeps the new packets in the profile of the old ones, and the finished clip acceptable to
    // check_aac next time.
    if (codec->id == AV_CODEC_ID_AAC) {
        encoder->profile = FF_PROFILE_AAC_LOW;
    }
    // Such muxers store the codec header once in the container. The flag must be set before
    // avcodec_open2, which produces that header, and the parameters are copied to the stream after
    // it.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(encoder, codec, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
        LOG_ERROR(driver_audio, "Unable to open the {} encoder at {} Hz, {} channels, {} bps", clip_format.encoder_name,
            sample_rate, channels, bit_rate);
        close_output();
        return false;
    }
    stream->time_base = encoder->time_base;
    AVDictionary *options = file_only_options();
    // The explicit prefix keeps a colon in the path from being read as a protocol name.
    const std::string url = "file:" + session_path;
    const int opened = avio_open2(&output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0 || avformat_write_header(output, nullptr) < 0) {
        LOG_ERROR(driver_audio, "Unable to write the {} header of {}", clip_format.muxer_name, path);
        close_output();
        return false;
    }
    // avformat_write_header may change stream->time_base, so packets are rescaled to the value it
    // holds now, not to the one requested above.
    const AVRational samples{1, static_cast<int>(sample_rate)};
    for (saved_packet &saved : saved_packets) {
        av_packet_unref(packet);
        if (av_new_packet(packet, static_cast<int>(saved.bytes.size())) < 0) {
            close_output();
            return false;
        }
        std::memcpy(packet->data, saved.bytes.data(), saved.bytes.size());
        packet->pts = saved.pts;
        packet->dts = saved.pts;
        packet->duration = saved.duration;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = stream->index;
        furthest_end = std::max(furthest_end, saved.pts + saved.duration);
        av_packet_rescale_ts(packet, samples, stream->time_base);
        if (av_interleaved_write_frame(output, packet) < 0) {
            close_output();
            return false;
        }
    }
    // An encoder with lookahead stamps its packets initial_padding samples early. With old audio
    // ending at 48000 and a padding of 1024, the first frame gets 49024 and its packet comes out
    // at 48000, right behind the old ones.
    next_pts = saved_packets.empty() ? 0 : furthest_end + encoder->initial_padding;
    pending_samples.clear();
    saved_packets.clear();
    return true;
}

// Sends one frame, or null to drain the encoder at the end, and muxes all packets that are ready.
// Emptying the encoder on each call keeps it from refusing the next frame for want of output
// space.
bool clip_writer_ffmpeg::send_and_write(AVFrame *input) {
    const int sent = avcodec_send_frame(encoder, input);
    if (input) {
        av_frame_unref(input);
    }
    if (sent < 0) {
        return false;
    }
    const AVRational samples{1, static_cast<int>(sample_rate)};
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            return false;
        }
        // Taken before the rescale below, while the packet's times are still in samples.
        furthest_end = std::max(furthest_end, packet->pts + packet->duration);
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, samples, stream->time_base);
        if (av_interleaved_write_frame(output, packet) < 0) {
            return false;
        }
    }
}

// Needs at least frame_samples * channels values in pending_samples; it removes them from the
// front and moves next_pts on by frame_samples.
bool clip_writer_ffmpeg::encode_frame(std::size_t frame_samples) {
    av_frame_unref(frame);
    frame->nb_samples = static_cast<int>(frame_samples);
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
        return false;
    }
    const std::size_t count = frame_samples * channels;
    if (encoder->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(frame->data[0], pending_samples.data(), count * 2);
    } else {
        for (std::uint32_t c = 0; c < channels; c++) {
            auto *plane = reinterpret_cast<float *>(frame->extended_data[c]);
            for (std::size_t i = 0; i < frame_samples; i++) {
                // Splits interleaved samples into planes: for stereo, sample 3 of channel 1 is
                // read from index 7. The scale maps -32768 to -1.0 and 16384 to 0.5.
                plane[i] = static_cast<float>(pending_samples[i * channels + c]) * (1.0f / 32768.0f);
            }
        }
    }
    pending_samples.erase(pending_samples.begin(), pending_samples.begin() + static_cast<std::ptrdiff_t>(count));
    frame->pts = next_pts;
    next_pts += static_cast<std::int64_t>(frame_samples);
    return send_and_write(frame);
}

bool clip_writer_ffmpeg::write(const std::int16_t *samples, std::size_t frames) {
    if (!output) {
        return false;
    }
    pending_samples.insert(pending_samples.end(), samples, samples + frames * channels);
    session_frames += frames;
    // A frame_size of 0 means that the encoder takes any length, so 1024 is used. With a frame
    // size of 160, a first write of 400 mono frames encodes two and leaves 80 samples for the next
    // write or stop.
    const std::size_t frame_size = encoder->frame_size > 0 ? static_cast<std::size_t>(encoder->frame_size) : 1024;
    while (pending_samples.size() >= frame_size * channels) {
        if (!encode_frame(frame_size)) {
            return false;
        }
    }
    avio_flush(output->pb);
    return true;
}

bool clip_writer_ffmpeg::stop() {
    if (!output) {
        return false;
    }
    bool good = true;
    // Just the last frame may be shorter than the encoder's frame size, so this remainder is sent
    // here and nothing but the drain follows it.
    if (pending_samples.size() >= channels) {
        good = encode_frame(pending_samples.size() / channels);
    }
    pending_samples.clear();
    // The call stands left of && so that the drain, and the trailer after it, run even when an
    // earlier step failed.
    good = send_and_write(nullptr) && good;
    good = av_write_trailer(output) == 0 && good;
    saved_packets.clear();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    // Closing writes out what is still buffered, so it has to come before the rename.
    avio_closep(&output->pb);
    avformat_free_context(output);
    output = nullptr;
    stream = nullptr;
    session_frames = 0;
    // Only a whole session replaces the clip.
    if (good) {
        good = std::rename(session_path.c_str(), path.c_str()) == 0;
    }
    if (!good) {
        common::remove(common::host_path(session_path));
    }
    // Probes first, whatever the outcome, so that the content state and length match the file now
    // at path, be it the new clip or the old one.
    return probe_existing(false) && good;
}

// Abandons a session at any stage of start: the free calls accept null pointers, and pb is null if
// the file was never opened. The clip itself is not touched.
void clip_writer_ffmpeg::close_output() {
    saved_packets.clear();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (output) {
        if (output->pb) {
            avio_closep(&output->pb);
        }
        avformat_free_context(output);
        output = nullptr;
        common::remove(common::host_path(session_path));
    }
    stream = nullptr;
}

std::unique_ptr<clip_writer> new_clip_writer_ffmpeg(const std::string &path, const ffmpeg_clip_format &format) {
    auto writer = std::make_unique<clip_writer_ffmpeg>(path, format);
    // Besides checking the file, this loads its rate, channel count and length, which start later
    // compares with and the supported lists depend on.
    if (!writer->probe_existing(false)) {
        return nullptr;
    }
    return writer;
}

}  // namespace ulmaro::drivers
