#include "vfs/file_stream.h"

#include <algorithm>

#include "vfs/io_system.h"

namespace ulmaro {

namespace {

file_seek_mode to_file_mode(common::seek_where where) {
    return static_cast<file_seek_mode>(static_cast<std::int32_t>(where));
}

} // namespace

void ro_file_stream::seek(std::int64_t offset, common::seek_where where) {
    file_.seek(offset, to_file_mode(where));
}

std::uint64_t ro_file_stream::left() {
    const std::uint64_t at = file_.tell();
    const std::uint64_t size = file_.size();
    return at < size ? size - at : 0;
}

std::uint64_t ro_file_stream::read(void *buf, std::uint64_t size) {
    // Read as single bytes: a host file asked for one element of the whole size answers 0 at the
    // end of the file (while its position still moves), where a short read must answer the bytes
    // that came.
    auto *out = static_cast<std::uint8_t *>(buf);
    std::uint64_t total = 0;
    while (total < size) {
        const std::uint64_t piece = std::min<std::uint64_t>(size - total, 0x40000000);
        const std::uint64_t got = file_.read(out + total, 1, static_cast<std::int32_t>(piece));
        if (got == ~std::uint64_t{0}) {
            break;
        }
        total += got;
        if (got < piece) {
            break;
        }
    }
    return total;
}

void wo_file_stream::seek(std::int64_t offset, common::seek_where where) {
    file_.seek(offset, to_file_mode(where));
}

std::uint64_t wo_file_stream::write(const void *buf, std::uint64_t size) {
    return file_.write(buf, static_cast<std::uint32_t>(size), 1);
}

bool replace_guest_file(io_system &io, const common::guest_path &path, const std::function<bool(file &)> &write) {
    const common::guest_path temporary(path.text() + u".tmp");
    std::unique_ptr<file> out = io.open_path(temporary, write_mode | bin_mode);
    if (!out) {
        return false;
    }
    bool stored = write(*out);
    stored = out->flush() && stored;
    stored = out->close() && stored;
    out.reset();
    if (!stored || !io.move_entry(temporary, path)) {
        io.remove_entry(temporary);
        return false;
    }
    return true;
}

} // namespace ulmaro
