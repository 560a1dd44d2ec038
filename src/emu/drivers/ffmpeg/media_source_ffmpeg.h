#pragma once

// How every FFmpeg user of the drivers reads a media file of the guest. FFmpeg reaches only the
// one file it was handed: it reads through an I/O context of ours over that file, its demuxers
// are never given a URL, each open of another resource they ask for is refused (the context's
// open callback refuses, and the protocol list of it and of every context it makes is empty), and
// the demuxers made to read other files (playlists, concatenation lists, image sequences, session
// descriptions, companion files) are not offered. What a guest file names is never opened.

#include <memory>

#include "common/path.h"
#include "common/stream.h"

struct AVFormatContext;
struct AVIOContext;

namespace ulmaro::drivers {

class media_source_ffmpeg {
public:
    media_source_ffmpeg() = default;
    ~media_source_ffmpeg();
    media_source_ffmpeg(const media_source_ffmpeg &) = delete;
    media_source_ffmpeg &operator=(const media_source_ffmpeg &) = delete;

    // Reads the regular host file at the path, which the source keeps open; false when it cannot
    // be opened. An earlier source is closed first.
    bool open(const common::host_path &path);
    // Reads the stream from its start; the caller keeps the stream for the source's life.
    bool open(common::ro_stream *stream);
    // Frees the I/O context; every demuxer opened over it must have been closed before.
    void close();

    // The I/O context over the file; none before an open.
    AVIOContext *io() const { return io_; }

    // Opens a demuxer over the I/O context, as FFmpeg's own open does (0 or FFmpeg's negative
    // error code; a failure leaves *format empty). Close it with avformat_close_input, which
    // leaves the I/O context to this source.
    int open_demuxer(AVFormatContext **format);

private:
    std::unique_ptr<common::ro_stream> owned_;
    common::ro_stream *stream_ = nullptr;
    AVIOContext *io_ = nullptr;
};

}  // namespace ulmaro::drivers
