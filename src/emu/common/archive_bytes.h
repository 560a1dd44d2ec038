#pragma once

// Reading an archive's own records from the file open on a descriptor, for the walks that read what
// an archive declares before libarchive reads it.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::common::archive_directory {

inline std::uint64_t little_endian(const std::uint8_t *bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// A number of 7 bits a byte, low bits first, the top bit of each byte saying another follows (as xz
// and RAR 5 write their sizes), from p up to end; false past the end or past `most_bytes` bytes.
inline bool base128_number(const std::uint8_t *&p, const std::uint8_t *end, std::uint64_t &value, int most_bytes) {
    value = 0;
    for (int i = 0; i < most_bytes && p < end; i++) {
        const std::uint8_t byte = *p++;
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if (!(byte & 0x80)) {
            return true;
        }
    }
    return false;
}

inline bool read_at(int fd, std::uint64_t at, std::uint8_t *out, std::size_t count) {
    while (count != 0) {
        const ssize_t got = ::pread64(fd, out, count, static_cast<off64_t>(at));
        if (got <= 0) {
            return false;
        }
        out += got;
        at += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads a file forward through a window of its own, so that a walk over millions of small
// records costs a read call per window, not per record. A walk that skips far between small
// records takes a smaller window, so that each skip reads little.
class file_reader {
public:
    static constexpr std::size_t window_size = 64 << 10;

    file_reader(int fd, std::uint64_t file_size, std::uint64_t at, std::size_t window = window_size)
        : fd_(fd)
        , file_size_(file_size)
        , position_(at)
        , window_(window) {}

    // The next `count` bytes (at most a window), without moving past them; null past the end.
    const std::uint8_t *peek(std::size_t count) {
        if (position_ > file_size_ || count > file_size_ - position_ || count > window_.size()) {
            return nullptr;
        }
        if (position_ < window_at_ || position_ + count > window_at_ + window_fill_) {
            window_at_ = position_;
            window_fill_ = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), file_size_ - position_));
            if (!read_at(fd_, window_at_, window_.data(), window_fill_)) {
                window_fill_ = 0;
                return nullptr;
            }
        }
        return window_.data() + (position_ - window_at_);
    }
    void advance(std::uint64_t count) { position_ += count; }
    void move_to(std::uint64_t at) { position_ = at; }
    std::uint64_t position() const { return position_; }

private:
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t position_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_at_ = 0;
    std::size_t window_fill_ = 0;
};

} // namespace ulmaro::common::archive_directory
