#pragma once

// The reader of EPOC Record sound files: a small file store (three UIDs and their checksum, a
// stream dictionary) holding one uncompressed A-law stream, one channel at 8,000 Hz. FFmpeg's
// public interface cannot take a new input format, so the FFmpeg player probes the first bytes
// of every source with `epoc_record_probe` before FFmpeg's own probing and, on a match, reads
// the file with this reader and feeds its packets to FFmpeg's A-law decoder.
//
// Every refusal is an FFmpeg error code: invalid data for a broken layout, patch-welcome for a
// compressed stream (with a log line asking for a sample), out-of-memory when no packet can be
// allocated.

#include <cstddef>
#include <cstdint>

struct AVIOContext;
struct AVPacket;
struct AVCodecParameters;

namespace ulmaro::drivers {

inline constexpr int epoc_record_probe_size = 20;
inline constexpr int epoc_record_packet_size = 1024;
inline constexpr int epoc_record_sample_rate = 8000;

// 100 (FFmpeg's highest probe score) when at least 20 bytes are given and they start with the
// file's UIDs and checksum; 0 otherwise.
int epoc_record_probe(const std::uint8_t *data, std::size_t size);

class epoc_record_reader {
public:
    // Reads through the context, which stays the caller's.
    explicit epoc_record_reader(AVIOContext *io)
        : io(io) {}

    // Validates the layout and leaves the input at the first sample. 0 or an FFmpeg error.
    int read_header();
    // The next piece of sound data, at most 1,024 bytes, stamped in samples from the data start;
    // its size, AVERROR_EOF at the end, or the read error.
    int read_packet(AVPacket *packet);
    // Moves to the sample of the time (one byte a sample), clamped to the data; 0 or an error.
    int seek(std::uint64_t us);
    // One channel of A-law at 8,000 Hz.
    void fill_parameters(AVCodecParameters *parameters) const;

    std::uint32_t sample_count() const { return samples; }
    std::int64_t data_start() const { return start; }
    std::int64_t data_end() const { return end; }

private:
    AVIOContext *io;
    std::uint32_t samples = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

}  // namespace ulmaro::drivers
