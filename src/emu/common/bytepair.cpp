#include "common/bytepair.h"

#include "common/log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ulmaro::common {

namespace {

// An acyclic table over 256 byte values cannot nest deeper than this.
constexpr std::size_t max_expansion_depth = 256;

std::uint16_t read_le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

std::int32_t bytepair_decompress(void *dest, std::uint32_t capacity, const void *source, std::uint32_t source_size) {
    const auto *src = static_cast<const std::uint8_t *>(source);
    const std::uint8_t *src_end = src + source_size;
    auto *out = static_cast<std::uint8_t *>(dest);
    std::uint8_t *out_begin = out;
    std::uint8_t *out_end = out + capacity;

    if (source_size < 1) {
        return -1;
    }
    std::uint8_t first[256];
    std::uint8_t second[256] = {};
    for (int i = 0; i < 256; i++) {
        first[i] = static_cast<std::uint8_t>(i);
    }

    const std::uint32_t pairs = *src++;
    int escape = -1;
    if (pairs != 0) {
        if (src_end - src < 1) {
            return -1;
        }
        escape = *src++;
        first[escape] = static_cast<std::uint8_t>(~escape);
        if (pairs < 32) {
            if (static_cast<std::uint32_t>(src_end - src) < pairs * 3) {
                return -1;
            }
            for (std::uint32_t i = 0; i < pairs; i++, src += 3) {
                first[src[0]] = src[1];
                second[src[0]] = src[2];
            }
        } else {
            if (src_end - src < 32) {
                return -1;
            }
            const std::uint8_t *bitmap = src;
            src += 32;
            std::uint32_t marked = 0;
            for (int i = 0; i < 32; i++) {
                marked += static_cast<std::uint32_t>(std::popcount(bitmap[i]));
            }
            if (marked != pairs) {
                return 0;
            }
            if (static_cast<std::uint32_t>(src_end - src) < pairs * 2) {
                return -1;
            }
            for (int t = 0; t < 256; t++) {
                if (bitmap[t >> 3] & (1 << (t & 7))) {
                    first[t] = src[0];
                    second[t] = src[1];
                    src += 2;
                }
            }
        }
    }

    std::uint8_t stack[max_expansion_depth];
    while (src < src_end && out < out_end) {
        std::uint8_t b = *src++;
        if (b == escape) {
            if (src == src_end) {
                break;
            }
            *out++ = *src++;
            continue;
        }
        if (first[b] == b) {
            *out++ = b;
            continue;
        }
        // Expand the token depth first, keeping the pending second halves.
        std::size_t depth = 0;
        for (;;) {
            while (first[b] != b && b != escape) {
                if (depth == max_expansion_depth) {
                    LOG_ERROR(common, "Byte-pair page has a cyclic pair table");
                    return -1;
                }
                stack[depth++] = second[b];
                b = first[b];
            }
            *out++ = b;
            if (depth == 0 || out == out_end) {
                break;
            }
            b = stack[--depth];
        }
    }
    return static_cast<std::int32_t>(out - out_begin);
}

bool bytepair_reader::read_table() {
    std::uint8_t head[10];
    if (stream_->read(head, sizeof(head)) != sizeof(head)) {
        LOG_ERROR(common, "Byte-pair block ends inside its header");
        header_ = {};
        page_sizes_.clear();
        return false;
    }
    std::memcpy(&header_.unknown0, head, 4);
    std::memcpy(&header_.unknown1, head + 4, 4);
    header_.page_count = read_le16(head + 8);
    page_sizes_.assign(header_.page_count, 0);
    const std::uint64_t table_bytes = static_cast<std::uint64_t>(header_.page_count) * 2;
    if (stream_->read(page_sizes_.data(), table_bytes) != table_bytes) {
        LOG_ERROR(common, "Byte-pair block ends inside its page table");
        page_sizes_.clear();
        header_.page_count = 0;
        return false;
    }
    for (auto &s : page_sizes_) {
        s = read_le16(reinterpret_cast<const std::uint8_t *>(&s));
    }
    return true;
}

std::int64_t bytepair_reader::read_page(void *dest, std::uint32_t page, std::uint32_t capacity) {
    if (page >= page_sizes_.size()) {
        return -1;
    }
    const std::uint16_t size = page_sizes_[page];
    if (size == 0) {
        LOG_ERROR(common, "Buffer is null! Size: {}", size);
        return 0;
    }
    std::vector<std::uint8_t> buffer(size);
    if (stream_->read(buffer.data(), size) != size) {
        LOG_ERROR(common, "Byte-pair page {} is truncated", page);
        return -1;
    }
    return bytepair_decompress(dest, std::min(capacity, bytepair_page_size), buffer.data(), size);
}

std::int64_t bytepair_reader::read_pages(void *dest, std::uint32_t capacity) {
    if (!read_table()) {
        return -1;
    }
    auto *out = static_cast<std::uint8_t *>(dest);
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < header_.page_count; i++) {
        const std::int64_t produced = read_page(out, i, capacity);
        if (produced < 0) {
            return -1;
        }
        out += produced;
        capacity -= static_cast<std::uint32_t>(produced);
        total += produced;
    }
    return total;
}

std::vector<std::uint32_t> bytepair_reader::page_offsets(std::uint32_t block_offset) {
    read_table();
    std::vector<std::uint32_t> offsets;
    offsets.reserve(page_sizes_.size() + 1);
    std::uint32_t at = block_offset + 10 + 2 * static_cast<std::uint32_t>(page_sizes_.size());
    offsets.push_back(at);
    for (const auto s : page_sizes_) {
        at += s;
        offsets.push_back(at);
    }
    return offsets;
}

} // namespace ulmaro::common
