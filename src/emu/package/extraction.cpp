/*
 * Reads a file's data from the package in chunks and passes it to the sink, directly when stored,
 * through zlib and an output buffer when compressed. Both paths meet in one hand-over step, which
 * enforces the declared size and raises the counters, so limits and progress work alike for both.
 * The loop stops at the first cancel or failure; bytes the sink has already taken are not
 * withdrawn.
 */
#include "package/extraction.h"

#include "common/log.h"
#include "common/stream.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace ulmaro::manager {

namespace {

// A zlib inflater released with its owner.
class inflate_stream {
public:
    // The zeroed stream_ makes zlib use its default allocators and start without input.
    inflate_stream() { started_ = inflateInit(&stream_) == Z_OK; }
    ~inflate_stream() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }
    // A copy would release the same zlib state twice.
    inflate_stream(const inflate_stream &) = delete;
    inflate_stream &operator=(const inflate_stream &) = delete;

    bool started() const { return started_; }
    z_stream &get() { return stream_; }

private:
    z_stream stream_{};
    bool started_ = false;
};

// The output buffer of compressed data, flushed to the sink when full and at each chunk's end.
struct output_buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t filled = 0;
};

} // namespace

extraction_result extract_data(common::ro_stream &package, const extraction_source &source,
    const extraction_sink &sink, extraction_state &state, std::uint64_t &produced) {
    produced = 0;
    package.seek(static_cast<std::int64_t>(source.offset), common::seek_where::beg);
    std::uint8_t input[extraction_input_chunk];

    // Stays null for stored data; inflate_chunk, which dereferences it, runs only for compressed
    // data.
    std::unique_ptr<inflate_stream> inflater;
    output_buffer out;
    if (source.compressed) {
        inflater = std::make_unique<inflate_stream>();
        if (!inflater->started()) {
            LOG_ERROR(packages, "Can not intialize inflate stream");
            return extraction_result::inflate_failed;
        }
        // Left uninitialised: only what the inflater writes is read.
        out.bytes.reset(new std::uint8_t[extraction_output_buffer]);
    }
    bool ended = false;

    const auto hand_over = [&](const std::uint8_t *data, std::size_t size) {
        if (size == 0) {
            return extraction_result::done;
        }
        // Tested before the sink is called, so no byte of a buffer that passes the declared size
        // gets out: with 100 declared and 80 produced, another 30 fails and produced stays 80.
        if (source.compressed && source.inflated_size && produced + size > *source.inflated_size) {
            LOG_ERROR(packages,
                "Sanity check failed: Total inflated size not equal to specified uncompress size in SISCompressed "
                "({} vs {})!",
                produced + size, *source.inflated_size);
            return extraction_result::inflate_failed;
        }
        if (sink && !sink(data, size)) {
            return extraction_result::write_failed;
        }
        // Counted only once the sink has accepted the bytes. produced belongs to this file, while
        // state.done runs on across the installation.
        produced += size;
        state.done += size;
        return extraction_result::done;
    };
    const auto flush = [&] {
        const extraction_result result = hand_over(out.bytes.get(), out.filled);
        out.filled = 0;
        return result;
    };
    // Inflates one chunk, handing over the output each time the buffer fills.
    const auto inflate_chunk = [&](std::size_t size) {
        z_stream &z = inflater->get();
        z.next_in = input;
        z.avail_in = static_cast<uInt>(size);
        // After the end of the stream, further chunks are still read and reported but no longer
        // inflated, so data behind the stream is ignored.
        while (!ended) {
            z.next_out = out.bytes.get() + out.filled;
            z.avail_out = static_cast<uInt>(extraction_output_buffer - out.filled);
            const int status = ::inflate(&z, Z_NO_FLUSH);
            out.filled = extraction_output_buffer - z.avail_out;
            if (status == Z_STREAM_END) {
                // Z_BUF_ERROR only means that no progress is possible without more input or room,
                // so it is not a failure. Other codes are, including a request for a preset
                // dictionary; z.msg may be null then, hence zError.
                ended = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                LOG_ERROR(common, "Inflate failed description: {}", z.msg ? z.msg : zError(status));
                return extraction_result::inflate_failed;
            }
            if (out.filled == extraction_output_buffer) {
                if (const extraction_result result = flush(); result != extraction_result::done) {
                    return result;
                }
                // A full buffer may leave output pending inside zlib even with all input used, so
                // inflate is called again with an empty buffer. If nothing was pending, it returns
                // Z_BUF_ERROR and the loop ends below.
                continue;
            }
            // Room left in the buffer: the inflater has used up this chunk.
            if (z.avail_in == 0 || status == Z_BUF_ERROR) {
                break;
            }
        }
        return flush();
    };

    std::uint64_t remaining = source.length;
    while (remaining != 0) {
        // Asked before the read, so a cancelled extraction consumes no further input. With a
        // length of 0 neither hook is called.
        if (state.cancel && *state.cancel && (*state.cancel)()) {
            return extraction_result::cancelled;
        }
        // Capped by what remains, so the read never runs into the data behind this file: a length
        // of 10,000 is read as 8192 and then 1808 bytes.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof(input)));
        if (!common::read_exact(package, input, chunk)) {
            LOG_ERROR(packages, "Stream fail, skipping this file, should report to developers.");
            return extraction_result::read_failed;
        }
        const extraction_result result = source.compressed ? inflate_chunk(chunk) : hand_over(input, chunk);
        if (result != extraction_result::done) {
            if (result == extraction_result::inflate_failed) {
                LOG_ERROR(packages, "Decompress failed! Report to developers");
            }
            return result;
        }
        if (state.progress && *state.progress) {
            if (state.total == 0) {
                (*state.progress)(state.idle_report, state.idle_report);
            } else {
                (*state.progress)(state.done, state.total);
            }
        }
        remaining -= chunk;
    }
    // Stored data has been read to its exact length by now, and inflated_size plays no part in it.
    if (!source.compressed) {
        return extraction_result::done;
    }
    // A compressed field without any data holds an empty file.
    if (!ended && source.length != 0) {
        LOG_ERROR(packages, "Decompress failed! Report to developers");
        return extraction_result::inflate_failed;
    }
    // Too much output has already failed in hand_over, so this catches data that ends short: 90
    // bytes of a declared 100 fail here, unless the size is only a limit.
    if (source.inflated_size && !source.inflated_size_is_limit && produced != *source.inflated_size) {
        LOG_ERROR(packages,
            "Sanity check failed: Total inflated size not equal to specified uncompress size in SISCompressed ({} vs "
            "{})!",
            produced, *source.inflated_size);
        return extraction_result::inflate_failed;
    }
    return extraction_result::done;
}

} // namespace ulmaro::manager
