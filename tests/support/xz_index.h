#pragma once

// An xz stream taken apart at its index: its header, its blocks as written, and the index's
// (unpadded, unpacked) records, put together again with every CRC right, so that a test can
// rewrite what the index says of the blocks and have liblzma judge only that.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ulmaro::test {

struct xz_stream {
    std::string head;
    std::string blocks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;

    explicit xz_stream(const std::string &bytes) {
        head = bytes.substr(0, 12);
        const std::size_t index_size = (le32(bytes, bytes.size() - 8) + 1u) * 4u;
        const std::size_t index_at = bytes.size() - 12 - index_size;
        blocks = bytes.substr(12, index_at - 12);
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data()) + index_at + 1;
        const auto number = [&p] {
            std::uint64_t value = 0;
            for (int shift = 0;; shift += 7) {
                const std::uint8_t byte = *p++;
                value |= std::uint64_t{byte & 0x7Fu} << shift;
                if (!(byte & 0x80)) {
                    return value;
                }
            }
        };
        for (std::uint64_t count = number(); count > 0; count--) {
            const std::uint64_t unpadded = number();
            records.emplace_back(unpadded, number());
        }
    }

    std::string bytes() const {
        std::string index(1, '\0');
        put_number(index, records.size());
        for (const auto &[unpadded, unpacked] : records) {
            put_number(index, unpadded);
            put_number(index, unpacked);
        }
        index.resize((index.size() + 3) / 4 * 4, '\0');
        put_crc(index, 0, index.size());
        // The footer: the CRC of the index's size in words less one and the header's flags, then
        // those and "YZ".
        std::string body;
        const auto backward = static_cast<std::uint32_t>(index.size() / 4 - 1);
        for (int i = 0; i < 4; i++) {
            body += static_cast<char>(backward >> (8 * i));
        }
        body += head.substr(6, 2);
        put_crc(body, 0, body.size());
        return head + blocks + index + body.substr(6) + body.substr(0, 6) + "YZ";
    }

private:
    static std::uint32_t le32(const std::string &bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; i--) {
            value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return value;
    }
    static void put_number(std::string &out, std::uint64_t value) {
        for (; value >= 0x80; value >>= 7) {
            out += static_cast<char>(0x80 | (value & 0x7F));
        }
        out += static_cast<char>(value);
    }
    // Appends the CRC32 of `size` bytes from `at`.
    static void put_crc(std::string &out, std::size_t at, std::size_t size) {
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(out.data() + at), static_cast<uInt>(size)));
        for (int i = 0; i < 4; i++) {
            out += static_cast<char>(crc >> (8 * i));
        }
    }
};

} // namespace ulmaro::test
