#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ulmaro::drivers {

namespace {

constexpr char amr_magic[] = "#!AMR\n";
// More bytes than an AMR frame takes (32): past it the parser holds no one frame.
constexpr std::size_t max_held_frame = 64;
constexpr std::size_t amr_magic_size = 6;
constexpr std::size_t id3_header_size = 10;

// The length of the AMR narrowband frame whose header byte is `b`, as the storage format packs
// it (the header byte included), for the frame type in bits 3 to 6.
std::size_t amr_frame_length(std::uint8_t b) {
    static constexpr std::uint8_t sizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
    return sizes[(b >> 3) & 0x0F];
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
    swr_free(&resampler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (driver) {
        driver->waiting_audio().uncharge(pending_charge);
    }
}

void dsp_output_stream_ffmpeg::free_decoder() {
    if (parser) {
        av_parser_close(parser);
        parser = nullptr;
    }
    avcodec_free_context(&decoder);
    chunk.clear();
    parser_held.clear();
    parse_offset = 0;
}

bool dsp_output_stream_ffmpeg::set_format(std::uint32_t format) {
    const std::lock_guard guard(decoder_mutex);
    if (format == pcm_format_s16 || format == pcm_format_s8) {
        free_decoder();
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
    if (format == amr_format) {
        decoder->sample_rate = 8000;
    }
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        LOG_ERROR(driver_audio, "Can't open new context with codec");
        free_decoder();
        return false;
    }
    parser = av_parser_init(codec->id);
    if (!parser) {
        LOG_ERROR(driver_audio, "Decoder not supported by ffmpeg!");
        free_decoder();
        return false;
    }
    {
        const std::lock_guard pending_guard(pending_mutex);
        at_start = true;
        skip_left = 0;
    }
    format_ = format;
    return true;
}

bool dsp_output_stream_ffmpeg::stop() {
    {
        // No decode runs meanwhile, so none of the dropped bytes reaches the ring; the decoder
        // is made again, as its state (and the parser's) belongs to the stopped data.
        const std::lock_guard guard(decoder_mutex);
        {
            const std::lock_guard pending_guard(pending_mutex);
            std::vector<std::uint8_t>().swap(pending);
            pending_start = 0;
            if (driver) {
                driver->waiting_audio().uncharge(pending_charge);
            }
        }
        idle_calls = 0;
        swr_free(&resampler);
        if (decoder) {
            init_decoder(format_);
        }
    }
    return dsp_output_stream_shared::stop();
}

void dsp_output_stream_ffmpeg::get_supported_formats(std::vector<std::uint32_t> &formats) {
    for (const auto &[code, id] : fourcc_to_codec_id()) {
        formats.push_back(code);
    }
}

std::size_t dsp_output_stream_ffmpeg::pending_size() {
    const std::lock_guard guard(pending_mutex);
    return pending.size() - pending_start;
}

bool dsp_output_stream_ffmpeg::need_more_data() {
    if (is_pcm()) {
        return dsp_output_stream_shared::need_more_data();
    }
    return pending_size() <= pending_limit;
}

std::uint32_t dsp_output_stream_ffmpeg::queue_data(std::uint32_t size, const dsp_write_source &source, bool whole) {
    std::unique_lock guard(pending_mutex);
    const std::size_t held = pending.size() - pending_start;
    const std::size_t n = std::min<std::size_t>(size, held < max_pending ? max_pending - held : 0);
    if (n == 0 || (whole && n < size)) {
        return 0;
    }
    const std::size_t at = pending.size();
    if (at + n > pending.capacity()) {
        // The buffer's allocation is charged before it grows, in steps of pending_step.
        const std::size_t capacity = (at + n + pending_step - 1) / pending_step * pending_step;
        std::uint64_t charged = pending_charge;
        if (driver && !driver->waiting_audio().charge(charged, capacity)) {
            return 0;
        }
        pending_charge = charged;
        pending.reserve(capacity);
    }
    pending.resize(at + n);
    if (!source(0, pending.data() + at, n)) {
        pending.resize(at);
        return 0;
    }
    if (n == size && std::all_of(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end(),
                         [](std::uint8_t b) { return b == 0; })) {
        // A silent buffer, which the guest writes to keep the stream going.
        pending.resize(at);
        guard.unlock();
        return queue_samples(nullptr, (std::size_t{size} + 1) / 2) ? size : 0;
    }
    return static_cast<std::uint32_t>(n);
}

bool dsp_output_stream_ffmpeg::take_pending(std::vector<std::uint8_t> &out) {
    const std::lock_guard guard(pending_mutex);
    std::size_t left = pending.size() - pending_start;
    // Nothing is pending (a stop has just dropped it all, say): the header is still to be seen.
    if (left == 0) {
        return false;
    }
    const std::uint8_t *front = pending.data() + pending_start;
    if (at_start) {
        // The header is recognised once enough bytes are there to tell.
        if (format_ == amr_format) {
            const std::size_t n = std::min(left, amr_magic_size);
            if (std::memcmp(front, amr_magic, n) == 0) {
                if (n < amr_magic_size) {
                    return false;
                }
                skip_left = amr_magic_size;
            }
        } else if (format_ == mp3_format) {
            const std::size_t n = std::min<std::size_t>(left, 3);
            if (std::memcmp(front, "ID3", n) == 0) {
                if (left < id3_header_size) {
                    return false;
                }
                // A syncsafe size of the tag after its header, and a footer when flag 0x10 is set.
                const std::size_t tag = (std::size_t{front[6] & 0x7Fu} << 21) | (std::size_t{front[7] & 0x7Fu} << 14) |
                                        (std::size_t{front[8] & 0x7Fu} << 7) | (front[9] & 0x7Fu);
                skip_left = id3_header_size + tag + ((front[5] & 0x10) ? id3_header_size : 0);
            }
        }
        at_start = false;
    }
    const std::size_t skipped = std::min(skip_left, left);
    skip_left -= skipped;
    left -= skipped;
    const std::size_t n = std::min(left, parse_chunk);
    out.assign(front + skipped, front + skipped + n);
    pending_start += skipped + n;
    if (pending_start == pending.size()) {
        pending.clear();
        pending_start = 0;
    } else if (pending_start > pending.size() / 2) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending_start));
        pending_start = 0;
    }
    return n != 0;
}

bool dsp_output_stream_ffmpeg::decode_data(std::vector<std::int16_t> &out) {
    const std::lock_guard guard(decoder_mutex);
    out.clear();
    if (!decoder || !parser) {
        return false;
    }
    // A frame the decoder holds from an earlier packet comes first.
    int received = avcodec_receive_frame(decoder, frame);
    std::size_t parsed = 0;
    while (received == AVERROR(EAGAIN)) {
        if (parsed >= parse_budget) {
            return false;
        }
        bool flush = false;
        if (parse_offset >= chunk.size()) {
            parse_offset = 0;
            if (!take_pending(chunk)) {
                chunk.clear();
                // The AMR parser hands out a frame that ends where the data ends only once the next
                // one begins; when the guest has written nothing for a while and what it holds is
                // one whole frame, that is the last one. Flushed with anything else it would hand
                // out a part of a frame, or with nothing start a frame of its own, and parse the
                // next bytes out of step. The MPEG audio parser hands out each frame once whole.
                const bool whole = format_ == amr_format && !parser_held.empty() &&
                                   amr_frame_length(parser_held[0]) == parser_held.size();
                if (++idle_calls != idle_flush_calls || !whole) {
                    return false;
                }
                flush = true;
            } else {
                idle_calls = 0;
            }
        }
        std::uint8_t *data = nullptr;
        int size = 0;
        const std::uint8_t *fed = flush ? nullptr : chunk.data() + parse_offset;
        // A frame that is not complete stays in the parser until the rest comes.
        const int used = av_parser_parse2(parser, decoder, &data, &size, fed,
            flush ? 0 : static_cast<int>(chunk.size() - parse_offset), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (flush) {
            parser_held.clear();
            if (size == 0) {
                return false;
            }
        } else if (format_ == amr_format && used >= 0) {
            // What the parser holds: the bytes fed to it that no frame it handed out has taken (a
            // frame it held whole comes out at the next call, which may take no byte).
            parser_held.insert(parser_held.end(), fed, fed + used);
            const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(size), parser_held.size());
            parser_held.erase(parser_held.begin(), parser_held.begin() + static_cast<std::ptrdiff_t>(taken));
            if (parser_held.size() > max_held_frame) {
                parser_held.erase(parser_held.begin(), parser_held.end() - static_cast<std::ptrdiff_t>(max_held_frame));
            }
        }
        if (used < 0) {
            chunk.clear();
            parse_offset = 0;
            return false;
        }
        parse_offset += static_cast<std::size_t>(used);
        parsed += static_cast<std::size_t>(used);
        if (size == 0) {
            continue;
        }
        packet->data = data;
        packet->size = size;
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
        AVChannelLayout out_layout{};
        av_channel_layout_default(&out_layout, static_cast<int>(out_channels));
        AVChannelLayout in_layout{};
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
