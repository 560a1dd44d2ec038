#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ulmaro::drivers {

namespace {

int read_pending_thunk(void *opaque, std::uint8_t *buffer, int count) {
    return static_cast<dsp_output_stream_ffmpeg *>(opaque)->read_pending(buffer, count);
}

}  // namespace

const std::map<std::uint32_t, int> &fourcc_to_codec_id() {
    static const std::map<std::uint32_t, int> table = {
        {mp3_format, AV_CODEC_ID_MP3},
        {pcm_format_s16, AV_CODEC_ID_PCM_S16LE},
        {pcm_format_s8, AV_CODEC_ID_PCM_S8},
        {amr_format, AV_CODEC_ID_AMR_NB},
    };
    return table;
}

const std::map<std::uint32_t, const char *> &fourcc_to_sample_name() {
    static const std::map<std::uint32_t, const char *> table = {
        {amr_format, "sample.amr"},
        {mp3_format, "sample.mp3"},
    };
    return table;
}

dsp_output_stream_ffmpeg::dsp_output_stream_ffmpeg(audio_driver *driver)
    : dsp_output_stream_shared(driver) {
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    set_format(pcm_format_s16);
}

dsp_output_stream_ffmpeg::~dsp_output_stream_ffmpeg() {
    // No data callback may run into the parts freed below.
    close_host_stream();
    const std::lock_guard guard(decoder_mutex);
    free_decoder();
    close_demuxer();
    swr_free(&resampler);
    av_packet_free(&packet);
    av_frame_free(&frame);
}

void dsp_output_stream_ffmpeg::free_decoder() {
    avcodec_free_context(&decoder);
}

void dsp_output_stream_ffmpeg::close_demuxer() {
    if (demuxer) {
        avformat_close_input(&demuxer);
    }
    if (custom_input) {
        av_freep(&custom_input->buffer);
        avio_context_free(&custom_input);
    }
    state = 0;
}

bool dsp_output_stream_ffmpeg::set_format(std::uint32_t format) {
    const std::lock_guard guard(decoder_mutex);
    if (format == pcm_format_s16 || format == pcm_format_s8) {
        free_decoder();
        close_demuxer();
        format_ = format;
        return true;
    }
    return init_decoder(format);
}

bool dsp_output_stream_ffmpeg::init_decoder(std::uint32_t format) {
    const auto codec_id = fourcc_to_codec_id().find(format);
    if (codec_id == fourcc_to_codec_id().end()) {
        LOG_ERROR(driver_audio, "Four CC format not supported!");
        return false;
    }
    close_demuxer();
    const AVCodec *codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id->second));
    if (!codec) {
        LOG_ERROR(driver_audio, "Decoder not supported by ffmpeg!");
        return false;
    }
    free_decoder();
    decoder = avcodec_alloc_context3(codec);
    if (!decoder) {
        LOG_ERROR(driver_audio, "Can't alloc decode context!");
        return false;
    }
    // AMR narrowband is mono whatever the stream plays; the resampler makes the stream's layout.
    const int channels = format == amr_format ? 1 : static_cast<int>(channels_ ? channels_ : 1);
    av_channel_layout_default(&decoder->ch_layout, channels);
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        LOG_ERROR(driver_audio, "Can't open new context with codec");
        free_decoder();
        return false;
    }
    state = 0;
    format_ = format;
    return true;
}

void dsp_output_stream_ffmpeg::get_supported_formats(std::vector<std::uint32_t> &formats) {
    for (const auto &[code, id] : fourcc_to_codec_id()) {
        formats.push_back(code);
    }
}

std::size_t dsp_output_stream_ffmpeg::pending_size() {
    const std::lock_guard guard(pending_mutex);
    return pending.size() - read_cursor;
}

bool dsp_output_stream_ffmpeg::need_more_data() {
    if (is_pcm()) {
        return dsp_output_stream_shared::need_more_data();
    }
    return pending_size() <= pending_limit;
}

void dsp_output_stream_ffmpeg::queue_data(const std::uint8_t *data, std::uint32_t size) {
    if (std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; })) {
        // A silent buffer, which the guest writes to keep the stream going.
        const std::lock_guard guard(ring_writer);
        ring.push_silence((std::size_t{size} + 1) / 2);
        return;
    }
    const std::lock_guard guard(pending_mutex);
    pending.insert(pending.end(), data, data + size);
}

int dsp_output_stream_ffmpeg::read_pending(std::uint8_t *buffer, int count) {
    const std::lock_guard guard(pending_mutex);
    const std::size_t left = pending.size() - read_cursor;
    if (left == 0 || count <= 0) {
        return AVERROR_EOF;
    }
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(count));
    std::memcpy(buffer, pending.data() + read_cursor, n);
    read_cursor += n;
    if (state == 2) {
        // Once the demuxer is open nothing is given back: the bytes read are dropped.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(read_cursor));
        read_cursor = 0;
    }
    return static_cast<int>(n);
}

bool dsp_output_stream_ffmpeg::open_demuxer() {
    const auto named = fourcc_to_sample_name().find(format_);
    const char *name = "sample.raw";
    if (named == fourcc_to_sample_name().end()) {
        LOG_WARN(driver_audio, "No sample filename for quick recognization");
    } else {
        name = named->second;
    }
    auto *io_buffer = static_cast<std::uint8_t *>(av_malloc(io_buffer_size));
    if (!io_buffer) {
        LOG_ERROR(driver_audio, "Can't allocate custom IO buffer!");
        return false;
    }
    custom_input = avio_alloc_context(io_buffer, io_buffer_size, 0, this, read_pending_thunk, nullptr, nullptr);
    if (!custom_input) {
        av_free(io_buffer);
        LOG_ERROR(driver_audio, "Can't initialize DSP custom IO!");
        return false;
    }
    custom_input->seekable = 0;
    demuxer = avformat_alloc_context();
    if (!demuxer) {
        LOG_ERROR(driver_audio, "Can't initialize FFMPEG DSP format context!");
        close_demuxer();
        return false;
    }
    demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    demuxer->pb = custom_input;
    const AVInputFormat *input_format = nullptr;
    if (format_ == mp3_format) {
        input_format = av_find_input_format("mp3");
    } else if (format_ == amr_format) {
        input_format = av_find_input_format("amrnb");
    }
    state = 1;
    const auto give_back = [this] {
        close_demuxer();
        const std::lock_guard guard(pending_mutex);
        read_cursor = 0;
    };
    if (avformat_open_input(&demuxer, name, input_format, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        demuxer = nullptr;
        LOG_ERROR(driver_audio, "This attempt fail to open FFMPEG DSP input, retry later");
        give_back();
        return false;
    }
    if (avformat_find_stream_info(demuxer, nullptr) < 0 || demuxer->nb_streams == 0) {
        LOG_ERROR(driver_audio, "This attempt fail to find FFMPEG DSP input info, retry later");
        give_back();
        return false;
    }
    const std::lock_guard guard(pending_mutex);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(read_cursor));
    read_cursor = 0;
    state = 2;
    return true;
}

bool dsp_output_stream_ffmpeg::decode_data(std::vector<std::int16_t> &out) {
    const std::lock_guard guard(decoder_mutex);
    out.clear();
    if (!decoder) {
        return false;
    }
    if (state != 2) {
        if (pending_size() == 0 || !open_demuxer()) {
            return false;
        }
    }
    // A frame the decoder holds from an earlier packet comes first.
    int received = avcodec_receive_frame(decoder, frame);
    if (received == AVERROR(EAGAIN)) {
        if (av_read_frame(demuxer, packet) < 0) {
            av_packet_unref(packet);
            return false;
        }
        const int sent = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (sent < 0) {
            // A packet the decoder refuses is skipped.
            return true;
        }
        received = avcodec_receive_frame(decoder, frame);
        if (received == AVERROR(EAGAIN)) {
            return true;
        }
    }
    if (received < 0) {
        av_frame_unref(frame);
        return false;
    }
    const bool converted = convert_frame(frame, out);
    av_frame_unref(frame);
    return converted;
}

bool dsp_output_stream_ffmpeg::convert_frame(AVFrame *decoded, std::vector<std::int16_t> &out) {
    const std::uint32_t out_channels = channels_ ? channels_ : 1;
    const std::uint32_t out_rate = sample_rate_ ? sample_rate_ : static_cast<std::uint32_t>(decoded->sample_rate);
    const int in_channels = decoded->ch_layout.nb_channels;
    if (decoded->format == AV_SAMPLE_FMT_S16 && in_channels == static_cast<int>(out_channels) &&
        static_cast<std::uint32_t>(decoded->sample_rate) == out_rate) {
        const std::size_t count = static_cast<std::size_t>(decoded->nb_samples) * out_channels;
        out.resize(count);
        std::memcpy(out.data(), decoded->data[0], count * sizeof(std::int16_t));
        return true;
    }
    const std::uint64_t in_mask =
        decoded->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? decoded->ch_layout.u.mask : 0;
    // One resampler for the stream, so that its filter state carries from frame to frame;
    // made again only when either side changes.
    if (!resampler || decoded->format != swr_in_format || decoded->sample_rate != swr_in_rate ||
        in_channels != swr_in_channels || in_mask != swr_in_mask || out_rate != swr_out_rate ||
        out_channels != swr_out_channels) {
        swr_free(&resampler);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, static_cast<int>(out_channels));
        AVChannelLayout in_layout;
        if (av_channel_layout_copy(&in_layout, &decoded->ch_layout) < 0 || in_layout.nb_channels == 0) {
            av_channel_layout_default(&in_layout, in_channels > 0 ? in_channels : 1);
        }
        const int made = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16, static_cast<int>(out_rate),
            &in_layout, static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (made < 0 || !resampler || swr_init(resampler) < 0) {
            LOG_ERROR(driver_audio, "Error initializing SWR context");
            swr_free(&resampler);
            return false;
        }
        swr_in_format = decoded->format;
        swr_in_rate = decoded->sample_rate;
        swr_in_channels = in_channels;
        swr_in_mask = in_mask;
        swr_out_rate = out_rate;
        swr_out_channels = out_channels;
    }
    const int room = swr_get_out_samples(resampler, decoded->nb_samples);
    if (room < 0) {
        LOG_ERROR(driver_audio, "Error resample audio data!");
        return false;
    }
    out.resize(static_cast<std::size_t>(room) * out_channels);
    std::uint8_t *planes[1] = {reinterpret_cast<std::uint8_t *>(out.data())};
    const int got = swr_convert(resampler, planes, room, const_cast<const std::uint8_t **>(decoded->extended_data),
        decoded->nb_samples);
    if (got < 0) {
        LOG_ERROR(driver_audio, "Error resample audio data!");
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(got) * out_channels);
    return true;
}

}  // namespace ulmaro::drivers
