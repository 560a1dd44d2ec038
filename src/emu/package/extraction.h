#pragma once

// Streaming one file's data out of a package: at most 8 KiB of input at a time, inflated (zlib
// format) through a 2 MiB output buffer when the data is compressed, and handed to a sink buffer
// by buffer, so that a file of any size costs the same memory. The cancel hook is asked before
// every chunk and the progress hook told after it. Both installers extract through here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::manager {

inline constexpr std::size_t extraction_input_chunk = 0x2000;
inline constexpr std::size_t extraction_output_buffer = 0x200000;

// Bytes written so far and bytes in all, after inflation.
using progress_hook = std::function<void(std::uint64_t done, std::uint64_t total)>;
// True asks the installation to stop.
using cancel_hook = std::function<bool()>;
// Takes the next bytes of the file; false stops the extraction as failed.
using extraction_sink = std::function<bool(const std::uint8_t *data, std::size_t size)>;

enum class extraction_result {
    done,
    cancelled,
    read_failed,
    inflate_failed,
    write_failed,
};

// Where the data lies in the package.
struct extraction_source {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // A zlib stream rather than the bytes themselves.
    bool compressed = false;
    // What compressed data must inflate to, exactly; none when the package does not say.
    std::optional<std::uint64_t> inflated_size;
    // The inflated size is a limit only: data that inflates past it fails, shorter data is kept.
    bool inflated_size_is_limit = false;
};

// The counters and hooks of one installation, shared by its files.
struct extraction_state {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Reported as both counts while the installation has no bytes in all.
    std::uint64_t idle_report = 1;
    const progress_hook *progress = nullptr;
    const cancel_hook *cancel = nullptr;
};

// Streams the data into the sink (an empty sink drops it). produced receives the bytes handed
// to the sink, also after a failure. Each failure is logged here.
extraction_result extract_data(common::ro_stream &package, const extraction_source &source,
    const extraction_sink &sink, extraction_state &state, std::uint64_t &produced);

} // namespace ulmaro::manager
