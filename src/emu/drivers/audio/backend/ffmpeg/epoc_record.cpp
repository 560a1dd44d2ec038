/*
 * Validates an EPOC Record store and serves its one sound stream as timestamped FFmpeg packets.
 * read_header follows the file's own offsets, from the fixed header to the dictionary and on to
 * the sound entry, and only at its end sets the byte range from start to end that read_packet and
 * seek work in. Those two keep no position of their own but use that of the shared AVIOContext, so
 * nothing else may move it between packets.
 */
#include "drivers/audio/backend/ffmpeg/epoc_record.h"

#include <algorithm>

#include "common/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace ulmaro::drivers {

namespace {

constexpr std::uint32_t uid1 = 0x10000037;
constexpr std::uint32_t uid2 = 0x1000006D;
constexpr std::uint32_t uid3 = 0x1000007E;
constexpr std::uint32_t uid_checksum = 0x5508ACCF;
constexpr std::uint32_t sound_stream_uid = 0x10000052;
constexpr std::int64_t header_size = 20;

std::uint32_t le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The store's compact count: one, two or four bytes, told apart by the low bits of the first.
// False for the invalid form and for an input that ends inside it.
bool read_compact_count(AVIOContext *io, std::uint32_t *count) {
    // avio_r8 returns 0 at the end of the input as well as for a zero byte, so the end is tested
    // after the read. The low bits then choose the form: 0x06 alone gives 3, 0x05 0x01 gives
    // 0x0105 >> 2 = 65, and 0x03 0x00 0x08 0x00 gives 0x00080003 >> 3 = 65536.
    const int b0 = avio_r8(io);
    if (avio_feof(io)) {
        return false;
    }
    if ((b0 & 1) == 0) {
        *count = static_cast<std::uint32_t>(b0) >> 1;
        return true;
    }
    if ((b0 & 3) == 1) {
        const int b1 = avio_r8(io);
        if (avio_feof(io)) {
            return false;
        }
        *count = (static_cast<std::uint32_t>(b0) | static_cast<std::uint32_t>(b1) << 8) >> 2;
        return true;
    }
    if ((b0 & 7) == 3) {
        std::uint8_t rest[3] = {};
        if (avio_read(io, rest, 3) != 3) {
            return false;
        }
        const std::uint8_t all[4] = {static_cast<std::uint8_t>(b0), rest[0], rest[1], rest[2]};
        *count = le32(all) >> 3;
        return true;
    }
    return false;
}

}  // namespace

int epoc_record_probe(const std::uint8_t *data, std::size_t size) {
    if (!data || size < static_cast<std::size_t>(epoc_record_probe_size)) {
        return 0;
    }
    return le32(data) == uid1 && le32(data + 4) == uid2 && le32(data + 8) == uid3 && le32(data + 12) == uid_checksum
               ? AVPROBE_SCORE_MAX
               : 0;
}

int epoc_record_reader::read_header() {
    const std::int64_t size = avio_size(io);
    if (size < header_size) {
        return AVERROR_INVALIDDATA;
    }
    if (avio_seek(io, 0, SEEK_SET) != 0) {
        return AVERROR_INVALIDDATA;
    }
    std::uint8_t header[header_size] = {};
    if (avio_read(io, header, header_size) != header_size || epoc_record_probe(header, sizeof(header)) == 0) {
        return AVERROR_INVALIDDATA;
    }
    // Widened from unsigned, the offset is never negative; one of 19 or less would point back into
    // the 20-byte header.
    const std::int64_t root = le32(header + 16);
    if (root <= 19 || root >= size || avio_seek(io, root, SEEK_SET) != root) {
        return AVERROR_INVALIDDATA;
    }
    std::uint32_t count = 0;
    if (!read_compact_count(io, &count)) {
        return AVERROR_INVALIDDATA;
    }
    // An entry takes 8 bytes, so the count is held to what the rest of the file can contain before
    // the loop runs: 100 bytes left allow at most 12 entries.
    const std::int64_t left = size - avio_tell(io);
    if (count == 0 || static_cast<std::int64_t>(count) > left / 8) {
        return AVERROR_INVALIDDATA;
    }
    std::int64_t sound = -1;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint8_t entry[8] = {};
        if (avio_read(io, entry, 8) != 8) {
            return AVERROR_INVALIDDATA;
        }
        if (le32(entry) == sound_stream_uid) {
            if (sound >= 0) {
                return AVERROR_INVALIDDATA;
            }
            sound = le32(entry + 4);
        }
    }
    // With no sound entry found, sound is still -1 and fails here. The upper bound keeps room for
    // the 20 bytes read next: in a file of 100 bytes, 80 passes and 81 does not.
    if (avio_feof(io) || sound <= 19 || sound >= size - 19 || avio_seek(io, sound, SEEK_SET) != sound) {
        return AVERROR_INVALIDDATA;
    }
    std::uint8_t fields[20] = {};
    if (avio_read(io, fields, sizeof(fields)) != static_cast<int>(sizeof(fields))) {
        return AVERROR_INVALIDDATA;
    }
    const std::uint32_t sample_count = le32(fields);
    const std::uint32_t compressor = le32(fields + 4);
    const std::uint32_t length = le32(fields + 16);
    const std::int64_t here = avio_tell(io);
    if (static_cast<std::int64_t>(length) > size - here) {
        return AVERROR_INVALIDDATA;
    }
    if (compressor != 0) {
        LOG_WARN(driver_audio, "EPOC compressor UID 0x{:08x} is not implemented; a sample of this file would help",
            compressor);
        return AVERROR_PATCHWELCOME;
    }
    // Uncompressed sound takes one byte a sample, so the two numbers must agree.
    if (sample_count != length) {
        return AVERROR_INVALIDDATA;
    }
    samples = sample_count;
    start = here;
    end = here + length;
    return 0;
}

int epoc_record_reader::read_packet(AVPacket *packet) {
    const std::int64_t position = avio_tell(io);
    if (position < 0) {
        return static_cast<int>(position);
    }
    if (position >= end) {
        return AVERROR_EOF;
    }
    // 3000 bytes of sound come out as packets of 1024, 1024 and 952 bytes.
    const int want = static_cast<int>(std::min<std::int64_t>(end - position, epoc_record_packet_size));
    av_packet_unref(packet);
    if (av_new_packet(packet, want) < 0) {
        return AVERROR(ENOMEM);
    }
    const int got = avio_read(io, packet->data, want);
    if (got <= 0) {
        av_packet_unref(packet);
        return got == 0 ? AVERROR_EOF : got;
    }
    av_shrink_packet(packet, got);
    packet->stream_index = 0;
    // A byte offset is also a sample number here, so 8000 stands for one second.
    packet->pts = position - start;
    packet->dts = packet->pts;
    packet->duration = got;
    return got;
}

int epoc_record_reader::seek(std::uint64_t us) {
    // Whole seconds and the remainder are scaled apart so that no product overflows 64 bits:
    // 1,500,000 us gives 8000 + 4000 = byte 12000. A time past the end lands on end, where
    // read_packet returns AVERROR_EOF.
    const std::uint64_t byte = us / 1000000 * epoc_record_sample_rate + us % 1000000 * epoc_record_sample_rate / 1000000;
    const std::int64_t offset = static_cast<std::int64_t>(std::min<std::uint64_t>(byte, static_cast<std::uint64_t>(end - start)));
    const std::int64_t target = start + offset;
    const std::int64_t at = avio_seek(io, target, SEEK_SET);
    return at == target ? 0 : (at < 0 ? static_cast<int>(at) : AVERROR(EIO));
}

void epoc_record_reader::fill_parameters(AVCodecParameters *parameters) const {
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_ALAW;
    // Releases what the old layout may own before it is overwritten.
    av_channel_layout_uninit(&parameters->ch_layout);
    parameters->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    parameters->sample_rate = epoc_record_sample_rate;
    parameters->bits_per_coded_sample = 8;
    parameters->block_align = 1;
    parameters->bit_rate = 64000;
}

}  // namespace ulmaro::drivers
