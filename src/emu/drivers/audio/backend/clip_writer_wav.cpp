/*
 * Records 16-bit PCM clips into a WAV file and continues an existing one. new_clip_writer_wav
 * reads such a file's header into the writer, start opens the file and checks its length, write
 * appends samples and rewrites the header, and stop closes it. stored_frames counts what earlier
 * sessions left and session_frames what this one added; the header's data size comes from their
 * sum, so both must keep in step with the file.
 */
#include "drivers/audio/backend/clip_writer_wav.h"

#include <cstring>

#include "common/host_fs.h"

namespace ulmaro::drivers {

namespace {

constexpr long header_size = 44;

// Built byte by byte, so the host's byte order and the alignment of p do not matter: 40 1F 00 00
// gives 0x1F40, which is 8000.
std::uint32_t le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The file's size, or -1 when it cannot be told.
long size_of(std::FILE *file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return std::ftell(file);
}

}  // namespace

clip_writer_wav::clip_writer_wav(std::string path)
    : clip_writer(std::move(path)) {
    sample_rate = 8000;
    channels = 1;
    bit_rate = 128000;
}

clip_writer_wav::~clip_writer_wav() {
    if (wav_file) {
        stop();
    }
}

std::vector<std::uint32_t> clip_writer_wav::supported_sample_rates() const {
    // One header describes all the samples in the file, so once has_content is set the rate can no
    // longer vary.
    if (has_content) {
        return {sample_rate};
    }
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

std::vector<std::uint32_t> clip_writer_wav::supported_channel_counts() const {
    if (has_content) {
        return {channels};
    }
    return {1, 2};
}

bool clip_writer_wav::set_sample_rate(std::uint32_t rate) {
    if (!clip_writer::set_sample_rate(rate)) {
        return false;
    }
    bit_rate = sample_rate * channels * 16;
    return true;
}

bool clip_writer_wav::set_channel_count(std::uint32_t count) {
    if (!clip_writer::set_channel_count(count)) {
        return false;
    }
    bit_rate = sample_rate * channels * 16;
    return true;
}

bool clip_writer_wav::write_header() {
    const std::uint32_t data_size = static_cast<std::uint32_t>((stored_frames + session_frames) * channels * 2);
    std::uint8_t header[header_size] = {};
    std::memcpy(header, "RIFF", 4);
    // This size leaves out the 8 bytes up to and including itself: 100 stereo frames make 400 data
    // bytes and 436 here.
    put32(header + 4, data_size + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, static_cast<std::uint16_t>(channels));
    put32(header + 24, sample_rate);
    put32(header + 28, sample_rate * channels * 2);
    put16(header + 32, static_cast<std::uint16_t>(channels * 2));
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, data_size);
    return std::fseek(wav_file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, header_size, wav_file) == header_size;
}

bool clip_writer_wav::start() {
    if (wav_file) {
        return false;
    }
    // r+b keeps what an existing file holds but fails when there is none; w+b then creates it.
    wav_file = common::open_c_file(common::host_path(path), "r+b");
    if (!wav_file) {
        wav_file = common::open_c_file(common::host_path(path), "w+b");
    }
    if (!wav_file) {
        return false;
    }
    const long size = size_of(wav_file);
    bool good = false;
    // A continued file must be as long as the counters say, 244 bytes for 100 mono frames.
    // Otherwise it must be empty, so that the new header does not land on foreign contents.
    if (has_content) {
        good = (size < 0 ? 0 : size) == static_cast<long>(header_size + stored_frames * channels * 2);
    } else {
        good = size == 0 && write_header();
    }
    if (!good) {
        std::fclose(wav_file);
        wav_file = nullptr;
    }
    return good;
}

bool clip_writer_wav::write(const std::int16_t *samples, std::size_t frames) {
    if (!wav_file) {
        return false;
    }
    const std::size_t count = frames * channels;
    // write_header leaves the position at byte 44, so each append first seeks to the end.
    bool result = std::fseek(wav_file, 0, SEEK_END) == 0 && std::fwrite(samples, 2, count, wav_file) == count;
    if (result) {
        session_frames += frames;
    } else {
        // What a short write left behind is cut off, so that the header stays true.
        std::fflush(wav_file);
        std::fclose(wav_file);
        // The failed frames were not added to session_frames, so the cut falls right after the
        // last complete write: 10 stereo frames in all leave 84 bytes.
        common::resize(common::host_path(path),
            static_cast<std::uint64_t>(header_size) + (stored_frames + session_frames) * channels * 2);
        wav_file = common::open_c_file(common::host_path(path), "r+b");
        if (!wav_file) {
            return false;
        }
    }
    // write_header stands first in the expression so that it also runs after a failed append,
    // which still returns false.
    result = write_header() && result;
    std::fflush(wav_file);
    return result;
}

bool clip_writer_wav::stop() {
    if (!wav_file) {
        return false;
    }
    std::fclose(wav_file);
    wav_file = nullptr;
    // Decided before session_frames is cleared. A session without samples does not set
    // has_content, so the full choice of rates and channel counts remains.
    has_content = has_content || session_frames != 0;
    stored_frames += session_frames;
    session_frames = 0;
    return true;
}

std::unique_ptr<clip_writer> new_clip_writer_wav(const std::string &path) {
    auto writer = std::make_unique<clip_writer_wav>(path);
    std::FILE *file = common::open_c_file(common::host_path(path), "rb");
    if (!file) {
        return writer;
    }
    long size = size_of(file);
    if (size < 0 && std::ferror(file)) {
        std::fclose(file);
        return writer;
    }
    size = size < 0 ? 0 : size;
    // An empty file is treated as a new clip; 1 to 43 bytes cannot hold the header and are
    // refused.
    if (size < header_size) {
        std::fclose(file);
        return size == 0 ? std::move(writer) : nullptr;
    }
    std::uint8_t header[header_size] = {};
    const bool read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(header, 1, header_size, file) == header_size;
    std::fclose(file);
    if (!read) {
        return nullptr;
    }
    const std::uint16_t channels = le16(header + 22);
    const std::uint32_t rate = le32(header + 24);
    const std::uint32_t data_size = le32(header + 40);
    // The sum is done in 64 bits, since a data_size of 0xFFFFFFFF plus 44 would wrap to 43 in 32
    // bits.
    const bool accepted = std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
                          le32(header + 16) == 16 && le16(header + 20) == 1 && le16(header + 34) == 16 &&
                          std::memcmp(header + 36, "data", 4) == 0 && channels != 0 && rate != 0 &&
                          static_cast<std::uint64_t>(data_size) + header_size == static_cast<std::uint64_t>(size);
    if (!accepted) {
        return nullptr;
    }
    writer->has_content = true;
    writer->sample_rate = rate;
    writer->channels = channels;
    writer->bit_rate = rate * channels * 16;
    // 400 data bytes in stereo are 400 / 4 = 100 frames. Bytes short of a whole frame are dropped,
    // and start then refuses the file because its length differs.
    writer->stored_frames = data_size / (channels * 2u);
    return writer;
}

}  // namespace ulmaro::drivers
