// The EPOC Record reader over any bytes, through an FFmpeg I/O context as the player reads it:
// the header is accepted or refused with an FFmpeg error, an accepted file yields packets that
// stay inside its sound data and are stamped in order, and seeking stays inside the data too.

#include "drivers/audio/backend/ffmpeg/epoc_record.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

using namespace ulmaro;

namespace {

// The input together with its read position; `at` stays between 0 and `size`, because reads are
// clamped to the bytes left and seeks outside that range are refused.
struct memory_input {
    const std::uint8_t *data;
    std::int64_t size;
    std::int64_t at = 0;
};

// Hands out at most the bytes left: with 10 bytes and `at` at 8, a request for 4096 gives 2 and
// the next one AVERROR_EOF. FFmpeg expects that code at the end rather than 0.
int read_memory(void *opaque, std::uint8_t *buf, int size) {
    auto *in = static_cast<memory_input *>(opaque);
    const int n = static_cast<int>(std::min<std::int64_t>(size, in->size - in->at));
    if (n <= 0) {
        return AVERROR_EOF;
    }
    std::memcpy(buf, in->data + in->at, static_cast<std::size_t>(n));
    in->at += n;
    return n;
}

std::int64_t seek_memory(void *opaque, std::int64_t offset, int whence) {
    auto *in = static_cast<memory_input *>(opaque);
    // FFmpeg may OR this flag into `whence`, so it has to go before the comparisons below.
    whence &= ~AVSEEK_FORCE;
    // A size query answers without moving the position.
    if (whence == AVSEEK_SIZE) {
        return in->size;
    }
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->at : in->size;
    const std::int64_t target = base + offset;
    if (target < 0 || target > in->size) {
        return -1;
    }
    in->at = target;
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    memory_input in{data, static_cast<std::int64_t>(size)};
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(4096));
    // The context keeps a pointer to `in`, which must therefore outlive it. The write flag is 0
    // and the write callback null, as the context only reads.
    AVIOContext *io = avio_alloc_context(buffer, 4096, 0, &in, read_memory, nullptr, seek_memory);
    drivers::epoc_record_reader reader(io);
    const int header = reader.read_header();
    fuzz::require(header <= 0, "the header answers 0 or an error");
    if (header == 0) {
        fuzz::require(reader.data_start() >= 20 && reader.data_end() <= static_cast<std::int64_t>(size) &&
                          reader.data_end() - reader.data_start() == reader.sample_count(),
            "an accepted file's data lies inside it, one byte a sample");
        AVPacket *packet = av_packet_alloc();
        std::int64_t expected_pts = 0;
        // An error ends this loop just as the end of data does; the total checked after it tells
        // the two apart.
        for (int got; (got = reader.read_packet(packet)) > 0;) {
            fuzz::require(got <= drivers::epoc_record_packet_size && packet->pts == expected_pts,
                "packets are at most 1,024 bytes, stamped in order");
            expected_pts += got;
        }
        fuzz::require(expected_pts == reader.sample_count(), "the packets hold the whole data");
        fuzz::require(reader.seek(1u << 31) == 0 && avio_tell(io) == reader.data_end(),
            "a seek past the end stops at the data's end");
        av_packet_free(&packet);
    }
    // FFmpeg may have replaced the buffer, so it is freed through the context and not through
    // `buffer`; avio_context_free leaves it alone.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
