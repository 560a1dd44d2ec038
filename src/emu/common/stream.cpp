/*
 * Reads and writes bytes through C files, fixed memory buffers, a growable standard stream and a
 * window laid over another stream. File streams open in their constructors and close in their
 * destructors; with a null handle their seeks do nothing and their reads, writes and sizes come
 * out as 0. Buffer streams share one position, which seeking may put out of range, so transfers
 * are cut to what is left. The window keeps no position of its own but moves its parent's, so any
 * other use of the parent between two calls moves the window too.
 */
#include "common/stream.h"

#include "common/host_fs.h"

#include <algorithm>
#include <cstring>

namespace ulmaro::common {

bool wo_stream::write_string(const std::string &text) {
    write(text.data(), static_cast<std::uint32_t>(text.size()));
    return valid();
}

namespace {

int to_whence(seek_where where) {
    switch (where) {
    case seek_where::beg:
        return SEEK_SET;
    case seek_where::cur:
        return SEEK_CUR;
    default:
        return SEEK_END;
    }
}

// Turns both a null file and ftello's -1 into 0, so a failure cannot pass as a huge unsigned
// position.
std::uint64_t file_tell(std::FILE *file) {
    if (!file) {
        return 0;
    }
    const auto at = ftello(file);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// Measures the file by seeking to its end and back, leaving the position as it was.
std::uint64_t file_size(std::FILE *file) {
    if (!file) {
        return 0;
    }
    const std::uint64_t here = file_tell(file);
    fseeko(file, 0, SEEK_END);
    const std::uint64_t total = file_tell(file);
    fseeko(file, static_cast<off_t>(here), SEEK_SET);
    return total;
}

} // namespace

ro_std_file_stream::ro_std_file_stream(const host_path &path)
    : file_(open_c_file(path, "rb")) {}

ro_std_file_stream::ro_std_file_stream(const host_path &path, regular_only_t)
    : file_(nullptr) {
    regular_file file = open_regular_file(path);
    if (file) {
        file_ = fdopen(file.fd(), "rb");
        if (file_) {
            // From here fclose closes the descriptor, so file must give it up or it would have two
            // owners. When fdopen fails, file keeps it and file_ stays null.
            file.release();
        }
    }
}

ro_std_file_stream::~ro_std_file_stream() {
    if (file_) {
        std::fclose(file_);
    }
}

void ro_std_file_stream::seek(std::int64_t offset, seek_where where) {
    if (file_) {
        fseeko(file_, offset, to_whence(where));
    }
}

std::uint64_t ro_std_file_stream::left() {
    if (!file_) {
        return 0;
    }
    const std::uint64_t total = size();
    const std::uint64_t here = tell();
    // A seek may go past the end: with 10 bytes and the position at 12, this gives 0 where the
    // plain subtraction would wrap.
    return here < total ? total - here : 0;
}

std::uint64_t ro_std_file_stream::tell() const {
    return file_tell(file_);
}

std::uint64_t ro_std_file_stream::size() {
    return file_size(file_);
}

std::uint64_t ro_std_file_stream::read(void *buf, std::uint64_t size) {
    return file_ ? std::fread(buf, 1, size, file_) : 0;
}

wo_std_file_stream::wo_std_file_stream(const host_path &path)
    : file_(open_c_file(path, "wb")) {}

wo_std_file_stream::~wo_std_file_stream() {
    if (file_) {
        std::fclose(file_);
    }
}

void wo_std_file_stream::seek(std::int64_t offset, seek_where where) {
    if (file_) {
        fseeko(file_, offset, to_whence(where));
    }
}

std::uint64_t wo_std_file_stream::tell() const {
    return file_tell(file_);
}

std::uint64_t wo_std_file_stream::size() {
    return file_size(file_);
}

std::uint64_t wo_std_file_stream::write(const void *buf, std::uint64_t size) {
    if (!file_) {
        return 0;
    }
    // The count is how far the position moved, buffered bytes included: from 100 to 120 gives 20.
    const std::uint64_t before = tell();
    std::fwrite(buf, 1, size, file_);
    const std::uint64_t after = tell();
    return after - before;
}

bool wo_std_file_stream::write_string(const std::string &text) {
    if (!file_) {
        return false;
    }
    // An empty text succeeds on an open file, since 0 equals 0.
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

// Negative offsets work through unsigned wraparound: position 10 with offset -4 from cur becomes
// 6. Nothing is clamped here; buffer_valid and buffer_left deal with a position beyond the end.
void buffer_stream_base::seek_buffer(std::int64_t offset, seek_where where) {
    switch (where) {
    case seek_where::beg:
        position = static_cast<std::uint64_t>(offset);
        break;
    case seek_where::cur:
        position += static_cast<std::uint64_t>(offset);
        break;
    default:
        position = buffer_size() + static_cast<std::uint64_t>(offset);
        break;
    }
}

bool buffer_stream_base::buffer_valid() const {
    // The end itself is not valid: in a buffer of 8, position 7 is and 8 is not.
    return position < buffer_size();
}

std::uint64_t buffer_stream_base::buffer_left() const {
    const std::uint64_t total = buffer_size();
    return position < total ? total - position : 0;
}

std::uint64_t ro_buf_stream::read(void *buf, std::uint64_t size) {
    const std::uint64_t k = std::min(size, left());
    // Returning here also keeps memcpy from being given a pointer past the buffer.
    if (k == 0) {
        return 0;
    }
    std::memcpy(buf, begin + position, k);
    position += k;
    return k;
}

std::uint64_t wo_buf_stream::write(const void *buf, std::uint64_t size) {
    const std::uint64_t k = std::min(size, left());
    if (k == 0) {
        return 0;
    }
    // With a null begin nothing is copied, yet the position and the result advance as for a real
    // write, so a caller can measure its output first.
    if (begin) {
        std::memcpy(begin + position, buf, k);
    }
    position += k;
    return k;
}

void wo_growable_buf_stream::seek(std::int64_t offset, seek_where where) {
    const auto dir = where == seek_where::beg   ? std::ios_base::beg
                     : where == seek_where::cur ? std::ios_base::cur
                                                : std::ios_base::end;
    stream_.seekp(offset, dir);
}

std::uint64_t wo_growable_buf_stream::tell() const {
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(stream_.tellp()));
}

std::uint64_t wo_growable_buf_stream::size() {
    const auto here = stream_.tellp();
    stream_.seekp(0, std::ios_base::end);
    const auto total = stream_.tellp();
    // The next write goes to the put position, so it has to be put back.
    stream_.seekp(here, std::ios_base::beg);
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(total));
}

std::uint64_t wo_growable_buf_stream::write(const void *buf, std::uint64_t size) {
    const auto before = stream_.tellp();
    stream_.write(static_cast<const char *>(buf), static_cast<std::streamsize>(size));
    const auto after = stream_.tellp();
    // tellp gives -1 once the stream has failed; subtracting that would yield a false count.
    if (before < 0 || after < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(after - before);
}

// Offsets are relative to the window, the parent's position is absolute. With start_ 100 and size_
// 50, beg with 10 goes to 110 and end with -5 to 145.
void ro_window_ref_stream::seek(std::int64_t offset, seek_where where) {
    std::uint64_t target;
    switch (where) {
    case seek_where::beg:
        target = start_ + static_cast<std::uint64_t>(offset);
        break;
    case seek_where::cur:
        target = parent_.tell() + static_cast<std::uint64_t>(offset);
        break;
    default:
        target = start_ + size_ + static_cast<std::uint64_t>(offset);
        break;
    }
    parent_.seek(static_cast<std::int64_t>(target), seek_where::beg);
}

std::uint64_t ro_window_ref_stream::read(void *buf, std::uint64_t size) {
    const std::uint64_t here = parent_.tell();
    const std::uint64_t window_end = start_ + size_;
    if (here >= window_end) {
        return 0;
    }
    // Stops at the window's end even when the parent has more: with the window ending at 150 and
    // the parent at 140, a request for 20 bytes is cut to 10.
    return parent_.read(buf, std::min(size, window_end - here));
}

} // namespace ulmaro::common
