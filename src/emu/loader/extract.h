#pragma once

// What the firmware image extractors share: their progress and cancel callbacks,
// the checked placing of an image's entry names under the host folder, and the
// copy of one entry's bytes into a host file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/path.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

// Deeper folder trees cannot be named by a guest path (at most 256 units), and the
// bound keeps a hostile image from exhausting the host stack.
inline constexpr int max_image_dir_depth = 128;

// The entries of an image may claim at most this many times the image's size in all:
// entries whose data overlap could otherwise write far more than the image holds.
inline constexpr std::uint64_t max_extracted_ratio = 4;

// (bytes done, bytes in all); either callback may be empty.
using extract_progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// True asks the extraction to stop.
using extract_cancel = std::function<bool()>;

// The host path of an entry name under a folder, reusing an existing host entry
// whose name differs only in case; nothing, with a log line, for a name that
// would leave the folder (a "..", a drive, a NUL).
std::optional<common::host_path> entry_host_path(const common::host_path &folder, const std::u16string &name);

enum class copy_result {
    done,
    cancelled,
    open_failed,
    short_read,
    write_failed,
};

// Copies size bytes from an offset of the stream into a new host file (replacing
// an old one), in chunks of at most 64 KiB. cancel is asked before every chunk;
// on_chunk is told the length of every chunk copied.
copy_result copy_to_host_file(common::ro_stream &stream, std::uint64_t offset, std::uint64_t size,
    const common::host_path &path, const extract_cancel &cancel,
    const std::function<void(std::uint64_t)> &on_chunk);

// Whether an entry of `size` bytes, after `written` bytes already extracted, keeps the
// extraction of an image of `image_size` bytes within max_extracted_ratio; false, with a
// log line naming the entry, when it does not. The caller adds what it wrote to `written`.
bool within_extraction_bound(std::uint64_t written, std::uint64_t size, std::uint64_t image_size,
    const std::u16string &name);

// Logs why the entry could not be extracted, naming it.
void log_copy_failure(copy_result result, const std::u16string &name, const common::host_path &path);

} // namespace ulmaro::loader
