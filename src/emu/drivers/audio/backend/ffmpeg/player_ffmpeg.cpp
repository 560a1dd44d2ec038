/*
 * Plays a file or stream by decoding it into 16-bit interleaved samples that collect in pcm.
 * Opening an input picks one of two packet sources, the EPOC Record reader or FFmpeg's demuxer,
 * and both feed the same decoder. Each decode_next call then takes one packet through read_packet,
 * the decoder, receive_frames and convert_frame, and flag_input_ended marks that no more will
 * come. The set_dest methods work on an encoder that set_dest_encoding has to choose first.
 */
#include "drivers/audio/backend/ffmpeg/player_ffmpeg.h"

#include <climits>
#include <cstring>

#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"
#include "drivers/audio/backend/ffmpeg/epoc_record.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ulmaro::drivers {

namespace {

// The codes hold their first character in the lowest byte: 0x36315020 is 0x20, 0x50, 0x31, 0x36 in
// memory order on a little-endian host. An unknown code gives AV_CODEC_ID_NONE, which
// set_dest_encoding refuses.
int codec_for_code(std::uint32_t code) {
    switch (code) {
    case 0x36315020: // " P16"
        return AV_CODEC_ID_PCM_S16LE;
    case 0x38502020: // "  P8"
        return AV_CODEC_ID_PCM_S8;
    case 0x44414D49: // "IMAD"
        return AV_CODEC_ID_ADPCM_IMA_WAV;
    case 0x57414C75: // "uLAW"
        return AV_CODEC_ID_PCM_MULAW;
    default:
        return AV_CODEC_ID_NONE;
    }
}

}  // namespace

player_ffmpeg::player_ffmpeg(audio_driver *driver)
    : player_shared(driver) {
    packet = av_packet_alloc();
    frame = av_frame_alloc();
}

player_ffmpeg::~player_ffmpeg() {
    // The stream goes first: no fill may run into the decoder freed below.
    stop();
    close_stream();
    const std::lock_guard guard(lock);
    close_input();
    swr_free(&converter);
    av_packet_free(&packet);
    av_frame_free(&frame);
}

bool player_ffmpeg::record() {
    LOG_ERROR(driver_audio, "Record audio operation unsupported in FFMPEG backend");
    return false;
}

bool player_ffmpeg::crop() {
    LOG_ERROR(driver_audio, "Crop audio operation unsupported in FFMPEG backend");
    return false;
}

bool player_ffmpeg::open_file(const std::string &file) {
    // When the stop fails, the earlier input stays open and unchanged.
    if (!stop()) {
        return false;
    }
    const std::lock_guard guard(lock);
    // Left set from the last clip, this flag would make decode_next return at once.
    flags &= ~flag_input_ended;
    close_input();
    // open_io prefers source to path, so an old stream left here would be opened in place of the
    // file.
    source = nullptr;
    path = file;
    return open_input();
}

bool player_ffmpeg::open_stream(common::ro_stream *stream) {
    if (!stop()) {
        return false;
    }
    const std::lock_guard guard(lock);
    flags &= ~flag_input_ended;
    close_input();
    path.clear();
    // Only the pointer is kept, and rewind may open the input from it again, so the stream has to
    // outlive its use as the source. A null stream leaves the player with no input at all, since
    // the path is cleared too.
    source = stream;
    if (!source) {
        return false;
    }
    source->seek(0, common::seek_where::beg);
    return open_input();
}

bool player_ffmpeg::open_io() {
    if (source) {
        return media.open(source);
    }
    return !path.empty() && media.open(common::host_path(path));
}

bool player_ffmpeg::is_input_open() {
    return input || epoc;
}

// Opens whatever source or path is set, replacing the current input. Each failure after that goes
// through close_input, so no half-open input is left for is_input_open to report.
bool player_ffmpeg::open_input() {
    close_input();
    if (!open_io()) {
        LOG_ERROR(driver_audio, "Error while opening AVFormat Input!");
        close_input();
        return false;
    }
    std::uint8_t head[epoc_record_probe_size] = {};
    const int got = avio_read(media.io(), head, sizeof(head));
    // The probe has consumed up to 20 bytes; both readers need the input from its first byte.
    if (avio_seek(media.io(), 0, SEEK_SET) != 0) {
        LOG_ERROR(driver_audio, "Error while opening AVFormat Input!");
        close_input();
        return false;
    }
    // The test for got > 0 keeps a negative error code out of the cast to size_t. A shorter read
    // is passed on and scores 0, which sends the input to FFmpeg's demuxer.
    if (got > 0 && epoc_record_probe(head, static_cast<std::size_t>(got)) > 0) {
        epoc = std::make_unique<epoc_record_reader>(media.io());
        // Once the probe matches, a bad layout fails the open; the demuxer is not tried as a
        // second choice.
        if (epoc->read_header() < 0) {
            LOG_ERROR(driver_audio, "Error while opening AVFormat Input!");
            close_input();
            return false;
        }
        AVCodecParameters *parameters = avcodec_parameters_alloc();
        epoc->fill_parameters(parameters);
        const bool opened = open_decoder(parameters, false);
        // The decoder context has its own copy of the parameters by now, so they can go whether or
        // not it opened.
        avcodec_parameters_free(&parameters);
        if (!opened) {
            close_input();
            return false;
        }
        stream_index = 0;
        // The product needs 64 bits: 12,000 samples times 1,000,000 is already past 32 bits, and
        // gives 1,500,000 us.
        duration_us = static_cast<std::uint64_t>(epoc->sample_count()) * 1000000 / epoc_record_sample_rate;
        at_start = true;
        return true;
    }
    if (!open_demuxer()) {
        close_input();
        return false;
    }
    at_start = true;
    return true;
}

// The untyped pointer must be an AVCodecParameters. Both packet sources come through here, so this
// is where the rate and channel count of the output are set from the input.
bool player_ffmpeg::open_decoder(const void *parameters, bool mp3) {
    const auto *codec_parameters = static_cast<const AVCodecParameters *>(parameters);
    const AVCodec *codec = avcodec_find_decoder(codec_parameters->codec_id);
    if (!codec) {
        LOG_ERROR(driver_audio, "Unable to get stream codec!");
        return false;
    }
    if (!decoder) {
        decoder = avcodec_alloc_context3(codec);
    }
    if (!decoder || avcodec_parameters_to_context(decoder, codec_parameters) < 0) {
        LOG_ERROR(driver_audio, "Fail to set stream parameters to codec!");
        return false;
    }
    if (mp3) {
        // The leading and trailing padding of the encoder stays in the output.
        decoder->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    }
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        LOG_ERROR(driver_audio, "Unable to open codec of stream url {}", path);
        return false;
    }
    sample_rate = decoder->sample_rate;
    channels = decoder->ch_layout.nb_channels;
    return true;
}

bool player_ffmpeg::open_demuxer() {
    if (media.open_demuxer(&input) < 0) {
        LOG_ERROR(driver_audio, "Error while opening AVFormat Input!");
        return false;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        LOG_ERROR(driver_audio, "Error while finding stream info of input {}", path);
        return false;
    }
    stream_index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_index < 0) {
        LOG_ERROR(driver_audio, "Unable to retrieve best audio stream!");
        return false;
    }
    AVStream *audio = input->streams[stream_index];
    const bool mp3 = audio->codecpar->codec_id == AV_CODEC_ID_MP3;
    if (!open_decoder(audio->codecpar, mp3)) {
        return false;
    }

    std::int64_t duration = audio->duration > 0 ? audio->duration : 0;
    // A duration is taken as given unless it is missing, was estimated from the bit rate, or
    // belongs to an MP3 stream that starts at 1 or later in its time base. Otherwise, if the input
    // can seek, the packets are read through to the end, without decoding, and their durations are
    // added up.
    const bool trusted = duration != 0 && input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
                         (!mp3 || audio->start_time < 1);
    if (!trusted && input->pb && (input->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
        std::int64_t sum = 0;
        int result = 0;
        while ((result = av_read_frame(input, packet)) >= 0) {
            if (packet->stream_index == stream_index && packet->duration > 0) {
                sum += packet->duration;
            }
            av_packet_unref(packet);
        }
        // This does a real seek because at_start is still false: close_input cleared it and
        // open_input sets it only after this method succeeds. Without the seek, playback would
        // begin at the end of the file.
        if (!seek_to(0)) {
            return false;
        }
        // A sum cut short by a read error is dropped, and the container's own duration, or 0,
        // stands.
        if (result == AVERROR_EOF && sum > 0) {
            duration = sum;
        }
    }
    // With a time base of 1/44100, 1000 packets of 1152 make 1,152,000 units, which is 26,122,448
    // us rounded down.
    duration_us = static_cast<std::uint64_t>(av_rescale_q_rnd(duration, audio->time_base, AVRational{1, 1000000},
        AV_ROUND_DOWN));
    return true;
}

void player_ffmpeg::close_input() {
    if (input) {
        avformat_close_input(&input);
    }
    // The reader holds a pointer to the context inside media, so it goes before media is closed.
    epoc.reset();
    media.close();
    avcodec_free_context(&decoder);
    if (packet) {
        av_packet_unref(packet);
    }
    stream_index = -1;
    duration_us = 0;
    at_start = false;
}

// After a fresh open the seek returns at once, as at_start is set; an input that cannot be opened
// again is left closed.
void player_ffmpeg::rewind() {
    if (is_input_open()) {
        seek_to(0);
    } else if (open_input()) {
        seek_to(0);
    }
}

bool player_ffmpeg::read_packet() {
    // Cleared before the read, so that even after a failed read a later seek_to(0) really seeks.
    at_start = false;
    for (;;) {
        av_packet_unref(packet);
        // Packets of other streams are dropped until one of the chosen stream comes. The end of
        // the input and a read error both give false, so the caller treats them alike.
        const int result = epoc ? epoc->read_packet(packet) : av_read_frame(input, packet);
        if (result < 0) {
            return false;
        }
        if (packet->stream_index == stream_index) {
            return true;
        }
    }
}

void player_ffmpeg::decode_next() {
    if ((flags & flag_input_ended) || !decoder || !is_input_open()) {
        flags |= flag_input_ended;
        return;
    }
    // Unread samples are never thrown away here: with 4608 bytes in pcm, a read_pos of 4608
    // empties it, while 4000 leaves it whole and the new samples go behind. append_next keeps the
    // buffer for one call even when it has been read to the end.
    if (append_next) {
        append_next = false;
    } else if (read_pos >= pcm.size()) {
        pcm.clear();
        read_pos = 0;
    }
    if (!read_packet()) {
        // The decoder gives up what it still holds before the clip ends.
        avcodec_send_packet(decoder, nullptr);
        receive_frames();
        // Set only after the drain, because receive_frames stops after its first frame when it
        // finds this flag set.
        flags |= flag_input_ended;
        return;
    }
    // A packet the decoder refuses adds no samples and does not end the clip; the next call goes
    // on with the following packet.
    if (avcodec_send_packet(decoder, packet) == 0) {
        receive_frames();
    }
}

// One packet may yield no frame or several, so the decoder is emptied until it asks for input
// (EAGAIN) or has finished draining (EOF).
void player_ffmpeg::receive_frames() {
    for (;;) {
        const int result = avcodec_receive_frame(decoder, frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return;
        }
        if (result < 0) {
            LOG_ERROR(driver_audio, "Error while decoding a frame err={}!", result);
            return;
        }
        convert_frame(frame);
        av_frame_unref(frame);
        // convert_frame sets the flag when resampling fails, and the remaining frames are then
        // left alone.
        if (flags & flag_input_ended) {
            return;
        }
    }
}

void player_ffmpeg::convert_frame(const AVFrame *decoded) {
    const std::size_t offset = pcm.size();
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 2;
    // A frame already in the output form is copied as it is: 1152 stereo samples are 1152 * 4 =
    // 4608 bytes.
    if (decoded->format == AV_SAMPLE_FMT_S16 && decoded->ch_layout.nb_channels == channels &&
        decoded->sample_rate == sample_rate) {
        const std::size_t bytes = static_cast<std::size_t>(decoded->nb_samples) * frame_bytes;
        pcm.resize(offset + bytes);
        std::memcpy(pcm.data() + offset, decoded->data[0], bytes);
        return;
    }
    // Layouts without a native channel mask all get the key 0, which is why the channel count is
    // compared as well.
    const std::uint64_t layout_key = decoded->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? decoded->ch_layout.u.mask : 0;
    if (!converter || converter_format != decoded->format || converter_rate != decoded->sample_rate ||
        converter_layout != layout_key || converter_channels != decoded->ch_layout.nb_channels) {
        swr_free(&converter);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, channels);
        const int made = swr_alloc_set_opts2(&converter, &out_layout, AV_SAMPLE_FMT_S16, sample_rate,
            const_cast<AVChannelLayout *>(&decoded->ch_layout), static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out_layout);
        if (made < 0 || swr_init(converter) < 0) {
            LOG_ERROR(driver_audio, "Error initializing SWR context");
            // With converter null again, the next frame makes another attempt; this one adds
            // nothing to pcm.
            swr_free(&converter);
            return;
        }
        converter_format = decoded->format;
        converter_rate = decoded->sample_rate;
        converter_layout = layout_key;
        converter_channels = decoded->ch_layout.nb_channels;
    }
    // This is an upper bound that counts samples the resampler still holds, so pcm is grown to it
    // first and cut to the converted count afterwards.
    const int room = swr_get_out_samples(converter, decoded->nb_samples);
    pcm.resize(offset + static_cast<std::size_t>(std::max(room, 0)) * frame_bytes);
    std::uint8_t *out = pcm.data() + offset;
    const int converted = swr_convert(converter, &out, room, const_cast<const std::uint8_t **>(decoded->extended_data),
        decoded->nb_samples);
    if (converted < 0) {
        LOG_ERROR(driver_audio, "Error resample audio data!");
        pcm.resize(offset);
        flags |= flag_input_ended;
        return;
    }
    pcm.resize(offset + static_cast<std::size_t>(converted) * frame_bytes);
}

// Moves the packet source, then drops what the decoder and converter hold from the old position.
// flag_input_ended is not touched, so after the end of a clip decode_next stays idle until a
// caller clears it.
bool player_ffmpeg::seek_to(std::uint64_t us) {
    if (!is_input_open()) {
        LOG_WARN(driver_audio, "No current format context is active! Set position will do nothing");
        return true;
    }
    // A seek would cost a clip whose first packets are stamped below 0 (an encoder's priming
    // samples kept by an edit list) its pre-roll: the first play of an input needs none.
    if (us == 0 && at_start) {
        return true;
    }
    at_start = false;
    if (epoc) {
        if (epoc->seek(us) < 0) {
            LOG_ERROR(driver_audio, "Error seeking the stream!");
            return false;
        }
    } else {
        avformat_flush(input);
        // With stream index -1 the time is in FFmpeg's AV_TIME_BASE units, which are microseconds,
        // so us needs no scaling.
        if (avformat_seek_file(input, -1, INT64_MIN, static_cast<std::int64_t>(us), INT64_MAX, 0) < 0) {
            LOG_ERROR(driver_audio, "Error seeking the stream!");
            return false;
        }
    }
    if (decoder) {
        // Also brings the decoder out of the drained state that the null packet in decode_next
        // puts it in; without this it would accept no more packets.
        avcodec_flush_buffers(decoder);
    }
    if (converter) {
        // The resampler's delayed samples belong to the old position; convert_frame makes a new
        // one for the next frame.
        swr_free(&converter);
    }
    return true;
}

bool player_ffmpeg::set_dest_sample_rate(int rate) {
    if (!encoder) {
        LOG_ERROR(driver_audio, "No encoder is initialized!");
        return false;
    }
    if (rate <= 0) {
        return false;
    }
    // The list ends with a 0. An encoder without a list accepts any positive rate here.
    if (const int *rates = encoder->supported_samplerates) {
        bool found = false;
        for (; *rates; rates++) {
            found = found || *rates == rate;
        }
        if (!found) {
            return false;
        }
    }
    sample_rate = rate;
    return true;
}

bool player_ffmpeg::set_dest_channel_count(int count) {
    if (!encoder) {
        LOG_ERROR(driver_audio, "No encoder is initialized!");
        return false;
    }
    if (count <= 0) {
        return false;
    }
    if (const AVChannelLayout *layouts = encoder->ch_layouts; layouts) {
        bool found = false;
        // An entry with no channels ends the list, and only the channel count is matched, not the
        // speaker arrangement.
        for (; layouts->nb_channels; layouts++) {
            found = found || layouts->nb_channels == count;
        }
        if (!found) {
            return false;
        }
    }
    channels = count;
    return true;
}

bool player_ffmpeg::set_dest_encoding(std::uint32_t code) {
    const int id = codec_for_code(code);
    if (id == AV_CODEC_ID_NONE) {
        return false;
    }
    const AVCodec *found = avcodec_find_encoder(static_cast<AVCodecID>(id));
    if (!found) {
        LOG_ERROR(driver_audio, "Unable to find new encoder for codec id {}", id);
        return false;
    }
    // Choosing an encoding resets the channel count and rate to the encoder's first listed values,
    // or to 2 and 44100 where it lists none, so the other two setters have to be called after this
    // one. A refused code returns earlier and leaves the previous encoder and its settings in
    // place.
    channels = found->ch_layouts && found->ch_layouts[0].nb_channels ? found->ch_layouts[0].nb_channels : 2;
    sample_rate = found->supported_samplerates && found->supported_samplerates[0] ? found->supported_samplerates[0]
                                                                                  : 44100;
    encoding = code;
    encoder = found;
    return true;
}

}  // namespace ulmaro::drivers
