#include "drivers/ffmpeg/media_source_ffmpeg.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace ulmaro::drivers {

namespace {

constexpr int io_buffer_size = 8192;

// Demuxers of Debian's FFmpeg 5.1 that open files or connections besides the one they read: HLS
// and DASH segments, concatenated clips, IMF assets, the numbered files of a Magic Lantern video,
// the ".sub" beside a VobSub index, and the streams of a session description. Those marked as
// taking no file of their own (image sequences, RTSP, RTP, SAP, devices) are left out as well.
constexpr const char *opening_demuxers[] = {"concat", "dash", "hls", "imf", "mlv", "sdp", "vobsub"};

bool offered(const AVInputFormat *format) {
    if (format->flags & AVFMT_NOFILE) {
        return false;
    }
    for (const char *name : opening_demuxers) {
        if (std::strcmp(format->name, name) == 0) {
            return false;
        }
    }
    return true;
}

int read_stream(void *opaque, std::uint8_t *buf, int size) {
    auto *stream = static_cast<common::ro_stream *>(opaque);
    const std::uint64_t got = stream->read(buf, static_cast<std::uint64_t>(size));
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seek_stream(void *opaque, std::int64_t offset, int whence) {
    auto *stream = static_cast<common::ro_stream *>(opaque);
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
    case AVSEEK_SIZE:
        return static_cast<std::int64_t>(stream->size());
    case SEEK_SET:
        target = offset;
        stream->seek(offset, common::seek_where::beg);
        break;
    case SEEK_CUR:
        target = static_cast<std::int64_t>(stream->tell()) + offset;
        stream->seek(offset, common::seek_where::cur);
        break;
    case SEEK_END:
        target = static_cast<std::int64_t>(stream->size()) + offset;
        stream->seek(offset, common::seek_where::end);
        break;
    default:
        return -1;
    }
    // A stream that refuses the move (past its end) must not leave FFmpeg believing it moved.
    const std::int64_t at = static_cast<std::int64_t>(stream->tell());
    return at == target ? at : AVERROR(EINVAL);
}

int refuse_open(AVFormatContext *format, AVIOContext **, const char *url, int, AVDictionary **) {
    LOG_ERROR(driver_audio, "The {} reader of a media file asked to open {}: refused",
        format->iformat ? format->iformat->name : "media", url ? url : "");
    return AVERROR(EPERM);
}

}  // namespace

media_source_ffmpeg::~media_source_ffmpeg() {
    close();
}

bool media_source_ffmpeg::open(const common::host_path &path) {
    close();
    auto file = std::make_unique<common::ro_std_file_stream>(path, common::regular_only);
    if (!file->valid()) {
        return false;
    }
    owned_ = std::move(file);
    if (!open(owned_.get())) {
        owned_.reset();
        return false;
    }
    return true;
}

bool media_source_ffmpeg::open(common::ro_stream *stream) {
    if (stream != owned_.get()) {
        close();
    }
    if (!stream) {
        return false;
    }
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(io_buffer_size));
    if (!buffer) {
        return false;
    }
    io_ = avio_alloc_context(buffer, io_buffer_size, 0, stream, read_stream, nullptr, seek_stream);
    if (!io_) {
        av_free(buffer);
        return false;
    }
    stream_ = stream;
    stream_->seek(0, common::seek_where::beg);
    return true;
}

void media_source_ffmpeg::close() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    stream_ = nullptr;
    owned_.reset();
}

int media_source_ffmpeg::open_demuxer(AVFormatContext **format) {
    *format = nullptr;
    if (!io_) {
        return AVERROR(EINVAL);
    }
    // The demuxer is chosen here, from the bytes alone: FFmpeg is given no name to guess from.
    const AVInputFormat *chosen = nullptr;
    const int score = av_probe_input_buffer2(io_, &chosen, "", nullptr, 0, 0);
    if (score < 0) {
        return score;
    }
    if (!chosen || !offered(chosen)) {
        LOG_ERROR(driver_audio, "A media file read as {} would open other files: refused",
            chosen ? chosen->name : "nothing known");
        return AVERROR_INVALIDDATA;
    }
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened) {
        return AVERROR(ENOMEM);
    }
    opened->pb = io_;
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    opened->io_open = refuse_open;
    // An empty list of protocols, which the contexts a demuxer makes inherit.
    opened->protocol_whitelist = av_strdup("");
    if (!opened->protocol_whitelist) {
        avformat_free_context(opened);
        return AVERROR(ENOMEM);
    }
    const int result = avformat_open_input(&opened, "", chosen, nullptr);
    if (result < 0) {
        // A failed open frees the context.
        return result;
    }
    *format = opened;
    return 0;
}

}  // namespace ulmaro::drivers
