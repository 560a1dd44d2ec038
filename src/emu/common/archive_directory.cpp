#include "common/archive_directory.h"

#include "common/archive_bytes.h"
#include "common/archive_rar.h"

#include "common/cvt.h"
#include "common/log.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace ulmaro::common::archive_directory {

namespace {

// zip's end records and central directory records.
constexpr std::uint32_t zip_end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip_directory_signature = 0x02014b50;
constexpr std::size_t zip_end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::uint64_t zip64_end_most = 16384;
constexpr std::size_t zip_directory_record_size = 46;
// libarchive looks for the end record in the file's last 16 KiB only; past that it reads the
// archive as a stream, entry by entry.
constexpr std::uint64_t zip_end_search = 16 << 10;

bool is_zip_directory_bound(std::uint32_t signature) {
    return signature == zip_end_signature || signature == zip64_end_signature;
}

// Where libarchive would read a zip's central directory from, found by its end records in the
// file's last 16 KiB; nothing when it finds none (it then reads the archive as a stream).
struct zip_directory {
    // Where the end records put the directory.
    std::uint64_t start = 0;
    // The directory's offset as the end records state it: the entries' local header offsets are
    // counted from the same base.
    std::uint64_t stated = 0;
    std::uint64_t declared = 0;
};

std::optional<zip_directory> find_zip_directory(int fd, std::uint64_t file_size) {
    const std::uint64_t tail_size = std::min(file_size, zip_end_search);
    if (tail_size <= zip_end_size) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    const std::uint64_t tail_at = file_size - tail_size;
    if (!read_at(fd, tail_at, tail.data(), tail.size())) {
        return std::nullopt;
    }
    // The last end record, not at the window's first byte (libarchive's search stops short of it).
    std::size_t at = tail.size() - zip_end_size;
    while (at > 0 && little_endian(&tail[at], 4) != zip_end_signature) {
        at--;
    }
    if (at == 0) {
        return std::nullopt;
    }
    const std::uint8_t *end = &tail[at];
    const std::uint64_t end_at = tail_at + at;
    std::optional<zip_directory> found;
    if (little_endian(end + 4, 2) == 0 && little_endian(end + 6, 2) == 0 &&
        little_endian(end + 10, 2) == little_endian(end + 8, 2) &&
        little_endian(end + 16, 4) + little_endian(end + 12, 4) <= end_at) {
        found = zip_directory{end_at - little_endian(end + 12, 4), little_endian(end + 16, 4), little_endian(end + 10, 2)};
    }
    if (at >= zip64_locator_size && little_endian(end - zip64_locator_size, 4) == zip64_locator_signature) {
        const std::uint8_t *locator = end - zip64_locator_size;
        const std::uint64_t end64_at = little_endian(locator + 8, 8);
        std::uint8_t end64[zip64_end_size];
        if (little_endian(locator + 4, 4) == 0 && little_endian(locator + 16, 4) == 1 &&
            read_at(fd, end64_at, end64, sizeof(end64))) {
            const std::uint64_t record_size = little_endian(end64 + 4, 8);
            if (record_size >= zip64_end_size - 12 && record_size <= zip64_end_most - 12 &&
                end64_at + record_size + 12 <= file_size && little_endian(end64 + 16, 4) == 0 &&
                little_endian(end64 + 20, 4) == 0 && little_endian(end64 + 24, 8) == little_endian(end64 + 32, 8)) {
                const std::uint64_t start = little_endian(end64 + 48, 8);
                found = zip_directory{start, start, little_endian(end64 + 32, 8)};
            }
        }
    }
    return found;
}

// Moves the reader to the directory's first record, looked for forward from its start as
// libarchive looks for it (data may precede the archive); false when there is none.
bool to_first_record(file_reader &file) {
    for (;;) {
        const std::uint8_t *p = file.peek(4);
        if (!p) {
            return false;
        }
        const auto signature = static_cast<std::uint32_t>(little_endian(p, 4));
        if (signature == zip_directory_signature || is_zip_directory_bound(signature)) {
            return true;
        }
        file.advance(1);
    }
}

} // namespace

outcome count_zip(int fd, std::uint64_t file_size, std::uint64_t limit) {
    const std::optional<zip_directory> directory = find_zip_directory(fd, file_size);
    if (!directory) {
        return outcome::within;
    }
    if (directory->declared > limit) {
        return outcome::too_many;
    }
    // From the first record libarchive reads records up to an end record, whatever the count and
    // size the end records declare.
    file_reader file(fd, file_size, directory->start);
    if (!to_first_record(file)) {
        return outcome::within;
    }
    for (std::uint64_t records = 0;;) {
        const std::uint8_t *p = file.peek(zip_directory_record_size);
        if (!p || little_endian(p, 4) != zip_directory_signature) {
            return outcome::within;
        }
        if (++records > limit) {
            return outcome::too_many;
        }
        file.advance(zip_directory_record_size + little_endian(p + 28, 2) + little_endian(p + 30, 2) +
                     little_endian(p + 32, 2));
    }
}

namespace {

constexpr std::uint32_t zip_local_signature = 0x04034b50;
constexpr std::size_t zip_local_size = 30;
constexpr std::uint64_t zip_method_lzma = 14;
constexpr std::uint64_t zip_method_xz = 95;
constexpr std::uint16_t zip64_extra_id = 1;
// An LZMA2 dictionary from its one-byte property, as xz and 7z store it.
std::uint64_t lzma2_dictionary(std::uint8_t property) {
    if (property > 40) {
        return unknown_decoder;
    }
    return property == 40 ? 0xFFFFFFFFu : std::uint64_t{2u | (property & 1u)} << (property / 2 + 11);
}

// xz's variable-length number, of at most nine bytes.
bool xz_number(const std::uint8_t *&p, const std::uint8_t *end, std::uint64_t &value) {
    return base128_number(p, end, value, 9);
}

// What the decoder of the zip entry whose local header lies at `at` takes, read from the start
// of its data (an LZMA entry's properties) or its blocks (an xz entry's); 0 for other methods
// and for no local header there, unknown_decoder when it cannot be told (`layout` says why).
// The name is the local header's, and packed the entry's stored size when its directory gives
// it.
std::uint64_t zip_decoder_bytes(int fd, std::uint64_t file_size, std::uint64_t at, std::optional<std::uint64_t> packed,
    std::string &name, std::string &layout, xz_walks &walks) {
    std::uint8_t local[zip_local_size];
    if (at > file_size || file_size - at < zip_local_size || !read_at(fd, at, local, sizeof(local)) ||
        little_endian(local, 4) != zip_local_signature) {
        return 0;
    }
    const std::uint64_t method = little_endian(local + 8, 2);
    if (method != zip_method_lzma && method != zip_method_xz) {
        return 0;
    }
    const std::size_t name_size = static_cast<std::size_t>(little_endian(local + 26, 2));
    const std::size_t extra_size = static_cast<std::size_t>(little_endian(local + 28, 2));
    const std::uint64_t data_at = at + zip_local_size + name_size + extra_size;
    std::vector<std::uint8_t> extra(name_size + extra_size);
    if (data_at > file_size || !read_at(fd, at + zip_local_size, extra.data(), extra.size())) {
        layout = "a local header past the end of the archive";
        return unknown_decoder;
    }
    name.assign(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(name_size));
    if (method == zip_method_lzma) {
        // Two bytes of version, two of the properties' size, then LZMA's five: lc/lp/pb and the
        // dictionary.
        std::uint8_t head[9];
        if (file_size - data_at < sizeof(head) || !read_at(fd, data_at, head, sizeof(head)) ||
            little_endian(head + 2, 2) < 5) {
            layout = "LZMA data without the properties that state its dictionary";
            return unknown_decoder;
        }
        return little_endian(head + 5, 4);
    }
    if (!packed) {
        // Without a directory a streamed entry's size comes with its data, after it: only a
        // size in the local header (or its zip64 extra field) tells where its blocks end.
        const bool streamed = little_endian(local + 6, 2) & 8;
        std::uint64_t size = little_endian(local + 18, 4);
        for (std::size_t i = name_size; size == 0xFFFFFFFFu && i + 4 <= extra.size();) {
            const std::size_t field = static_cast<std::size_t>(little_endian(&extra[i + 2], 2));
            if (little_endian(&extra[i], 2) == zip64_extra_id && field >= 16 && i + 4 + field <= extra.size()) {
                size = little_endian(&extra[i + 12], 8);
            }
            i += 4 + field;
        }
        if (streamed || size == 0xFFFFFFFFu) {
            layout = "xz data whose size comes only after it, in an archive without a directory";
            return unknown_decoder;
        }
        packed = size;
    }
    if (*packed > file_size - data_at) {
        layout = "xz data that runs past the end of the archive";
        return unknown_decoder;
    }
    const std::uint64_t bytes = walks.decoder_bytes(fd, data_at, *packed);
    if (bytes == unknown_decoder) {
        layout = walks.why();
    }
    return bytes;
}

} // namespace

namespace {

constexpr std::size_t xz_header_size = 12;
constexpr std::uint8_t xz_header_magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::uint64_t xz_filter_lzma2 = 0x21;
// A walk's reads skip from one small record to the next: a window of this much each.
constexpr std::size_t xz_window = 4096;

std::uint32_t crc_of(const std::uint8_t *bytes, std::size_t count) {
    return lzma_crc32(bytes, count, 0);
}

// One entry's walk: its streams from the end back, each stream's blocks from its header.
class xz_entry_walk {
public:
    xz_entry_walk(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t &blocks_read, std::uint64_t &bytes_read)
        : fd_(fd)
        , begin_(begin)
        , end_(end)
        , index_reader_(fd, end, begin, xz_window)
        , data_reader_(fd, end, begin, xz_window)
        , blocks_read_(blocks_read)
        , bytes_read_(bytes_read) {}

    // The largest dictionary, or nothing with `why` set.
    std::optional<std::uint64_t> run() {
        std::uint64_t end = before_padding(end_);
        for (bool first = true;; first = false) {
            if (end == begin_) {
                return refuse(first ? "no xz stream" : "xz stream padding before the first stream");
            }
            const std::optional<std::uint64_t> stream = stream_ending_at(end);
            if (!stream) {
                return std::nullopt;
            }
            if (*stream == begin_) {
                return most_;
            }
            end = before_padding(*stream);
        }
    }

    std::string why;

private:
    std::nullopt_t refuse(std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    }

    bool read(std::uint64_t at, std::uint8_t *out, std::size_t count) {
        bytes_read_ += count;
        return read_at(fd_, at, out, count);
    }

    // Where the zero words of stream padding that end at `end` begin (not before the entry).
    // The pieces read grow from a few words, so that a stream without padding costs little.
    std::uint64_t before_padding(std::uint64_t end) {
        std::uint8_t words[xz_window];
        for (std::size_t wanted = 16; end - begin_ >= 4; wanted = std::min(2 * wanted, sizeof(words))) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>((end - begin_) / 4 * 4, wanted));
            if (!read(end - piece, words, piece)) {
                return end;
            }
            for (std::size_t at = piece; at >= 4; at -= 4) {
                if (little_endian(&words[at - 4], 4) != 0) {
                    return end - (piece - at);
                }
            }
            end -= piece;
        }
        return end;
    }

    // The stream whose footer ends at `end`, walked; where it starts, or nothing.
    std::optional<std::uint64_t> stream_ending_at(std::uint64_t end) {
        std::uint8_t foot[xz_header_size];
        if (end - begin_ < 2 * xz_header_size || !read(end - xz_header_size, foot, sizeof(foot)) ||
            foot[10] != 'Y' || foot[11] != 'Z') {
            return refuse("data after an xz stream's end that is no xz stream");
        }
        if (crc_of(foot + 4, 6) != little_endian(foot, 4) || foot[8] != 0 || (foot[9] & 0xF0) != 0) {
            return refuse("an xz stream footer that liblzma does not take");
        }
        const std::uint64_t index_size = (little_endian(foot + 4, 4) + 1) * 4;
        if (index_size > end - begin_ - 2 * xz_header_size) {
            return refuse("an xz index larger than its stream");
        }
        const std::uint64_t index_at = end - xz_header_size - index_size;
        // The index is read twice: for the size of the blocks it names, then beside them.
        std::uint64_t blocks_size = 0;
        std::uint64_t count = 0;
        if (!index(index_at, index_size, count, [&](std::uint64_t unpadded, std::uint64_t) {
                const std::uint64_t padded = (unpadded + 3) & ~std::uint64_t{3};
                if (unpadded == 0 || padded < unpadded || padded > index_at - begin_ - blocks_size) {
                    return false;
                }
                blocks_size += padded;
                return true;
            })) {
            return std::nullopt;
        }
        if (blocks_size > index_at - begin_ - xz_header_size) {
            return refuse("an xz index that names more blocks than its stream holds");
        }
        const std::uint64_t stream_at = index_at - blocks_size - xz_header_size;
        std::uint8_t head[xz_header_size];
        if (!read(stream_at, head, sizeof(head)) || std::memcmp(head, xz_header_magic, sizeof(xz_header_magic)) != 0) {
            return refuse("an xz index whose blocks do not begin after a stream header");
        }
        if (crc_of(head + 6, 2) != little_endian(head + 8, 4) || std::memcmp(head + 6, foot + 8, 2) != 0) {
            return refuse("an xz stream header that liblzma does not take, or whose footer differs");
        }
        check_size_ = lzma_check_size(static_cast<lzma_check>(head[7] & 0x0F));
        block_at_ = stream_at + xz_header_size;
        if (!index(index_at, index_size, count,
                [&](std::uint64_t unpadded, std::uint64_t) { return block(unpadded); })) {
            return std::nullopt;
        }
        return stream_at;
    }

    // Reads the index at `at` of `size` bytes, its records handed to `record` in order; false
    // (with `why` set) when it is no index liblzma takes or `record` refuses one.
    template <typename Record>
    bool index(std::uint64_t at, std::uint64_t size, std::uint64_t &count, Record &&record) {
        index_reader_.move_to(at);
        std::uint32_t crc = 0;
        std::uint64_t left = size - 4;
        // The next byte of the index, its CRC taken.
        const auto next = [&](std::uint8_t &byte) {
            const std::uint8_t *p = left != 0 ? index_reader_.peek(1) : nullptr;
            if (!p) {
                return false;
            }
            byte = *p;
            crc = lzma_crc32(p, 1, crc);
            index_reader_.advance(1);
            bytes_read_++;
            left--;
            return true;
        };
        const auto number = [&](std::uint64_t &value) {
            value = 0;
            for (int i = 0; i < 9; i++) {
                std::uint8_t byte = 0;
                if (!next(byte) || (byte == 0 && i != 0)) {
                    return false;
                }
                value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if (!(byte & 0x80)) {
                    return true;
                }
            }
            return false;
        };
        std::uint8_t indicator = 1;
        std::uint64_t records = 0;
        if (!next(indicator) || indicator != 0 || !number(records)) {
            why = "an xz index that liblzma does not take";
            return false;
        }
        count = records;
        for (std::uint64_t i = 0; i < records; i++) {
            std::uint64_t unpadded = 0;
            std::uint64_t unpacked = 0;
            if (!number(unpadded) || !number(unpacked)) {
                why = "an xz index that liblzma does not take";
                return false;
            }
            if (!record(unpadded, unpacked)) {
                if (why.empty()) {
                    why = "an xz index that names blocks its stream cannot hold";
                }
                return false;
            }
        }
        // Zero bytes to a multiple of four, then the CRC of all before it.
        std::uint8_t byte = 0;
        while (left != 0) {
            if (!next(byte) || byte != 0) {
                why = "an xz index that liblzma does not take";
                return false;
            }
        }
        const std::uint8_t *stored = index_reader_.peek(4);
        bytes_read_ += 4;
        if (!stored || little_endian(stored, 4) != crc) {
            why = "an xz index whose CRC does not match";
            return false;
        }
        return true;
    }

    // The block at block_at_, which the index says takes `unpadded` bytes: its header's filters,
    // and its LZMA2 data followed to its end. False, with `why` set, when it is not so.
    bool block(std::uint64_t unpadded) {
        std::uint8_t header[1024];
        if (!read(block_at_, header, 1) || header[0] == 0) {
            why = "an xz index that names more blocks than its stream holds";
            return false;
        }
        const std::size_t header_size = (std::size_t{header[0]} + 1) * 4;
        if (unpadded < header_size || !read(block_at_, header, header_size)) {
            why = "an xz block that its index does not describe";
            return false;
        }
        blocks_read_++;
        if (crc_of(header, header_size - 4) != little_endian(&header[header_size - 4], 4) || (header[1] & 0x3C) != 0) {
            why = "an xz block header that liblzma does not take";
            return false;
        }
        const std::uint8_t *p = header + 2;
        const std::uint8_t *end = header + header_size - 4;
        std::uint64_t skipped = 0;
        if (((header[1] & 0x40) && !xz_number(p, end, skipped)) || ((header[1] & 0x80) && !xz_number(p, end, skipped))) {
            why = "an xz block header that liblzma does not take";
            return false;
        }
        // The filters in order; the last is LZMA2, the only one holding more than a few bytes
        // (delta and the branch converters hold a few hundred).
        std::uint64_t dictionary = unknown_decoder;
        const unsigned filters = (header[1] & 3u) + 1;
        for (unsigned filter = 0; filter < filters; filter++) {
            std::uint64_t id = 0;
            std::uint64_t properties = 0;
            if (!xz_number(p, end, id) || !xz_number(p, end, properties) ||
                properties > static_cast<std::uint64_t>(end - p)) {
                why = "an xz block header that liblzma does not take";
                return false;
            }
            if (id == xz_filter_lzma2) {
                if (properties != 1 || filter + 1 != filters || lzma2_dictionary(*p) == unknown_decoder) {
                    why = "an xz block's LZMA2 filter that liblzma does not take";
                    return false;
                }
                dictionary = lzma2_dictionary(*p);
            }
            p += properties;
        }
        if (dictionary == unknown_decoder) {
            why = fmt::format("an xz block whose {} filters end in no LZMA2 filter", filters);
            return false;
        }
        // The LZMA2 data, chunk by chunk: each states its size; a zero byte ends it.
        data_reader_.move_to(block_at_ + header_size);
        const std::uint64_t data_end = block_at_ + std::min(unpadded, end_ - block_at_);
        for (;;) {
            const std::uint8_t *chunk = data_reader_.position() < data_end ? data_reader_.peek(1) : nullptr;
            if (!chunk) {
                why = "an xz block whose LZMA2 data runs past where its index ends it";
                return false;
            }
            const std::uint8_t control = *chunk;
            bytes_read_++;
            if (control == 0) {
                data_reader_.advance(1);
                break;
            }
            if (control >= 0x03 && control < 0x80) {
                why = "an xz block whose LZMA2 data liblzma does not take";
                return false;
            }
            // A stored chunk: its size less one. A packed one: its unpacked size's low bits, its
            // packed size less one, and its properties when it sets them.
            const std::size_t head = control < 0x80 ? 3 : control < 0xC0 ? 5 : 6;
            chunk = data_reader_.peek(head);
            if (!chunk) {
                why = "an xz block whose LZMA2 data runs past where its index ends it";
                return false;
            }
            bytes_read_ += head - 1;
            const std::size_t size_at = control < 0x80 ? 1 : 3;
            data_reader_.advance(head + ((std::uint64_t{chunk[size_at]} << 8) | chunk[size_at + 1]) + 1);
        }
        // The block's header, data and check are what the index says.
        if (data_reader_.position() - block_at_ + check_size_ != unpadded) {
            why = "an xz block that its index does not describe";
            return false;
        }
        most_ = std::max(most_, dictionary);
        block_at_ += (unpadded + 3) & ~std::uint64_t{3};
        return true;
    }

    int fd_;
    std::uint64_t begin_;
    std::uint64_t end_;
    // The index is read beside the blocks it names.
    file_reader index_reader_;
    file_reader data_reader_;
    std::uint64_t &blocks_read_;
    std::uint64_t &bytes_read_;
    std::uint64_t check_size_ = 0;
    std::uint64_t block_at_ = 0;
    std::uint64_t most_ = 0;
};

} // namespace

std::uint64_t xz_walks::decoder_bytes(int fd, std::uint64_t at, std::uint64_t size) {
    why_.clear();
    // libarchive decodes nothing of an entry of no data.
    if (size == 0 || !walked_.emplace(at, size).second) {
        return 0;
    }
    // Real entries do not overlap: more of them than the archive's bytes is no archive.
    if (size > bytes_left_) {
        why_ = "xz entries whose data overlap";
        return unknown_decoder;
    }
    bytes_left_ -= size;
    xz_entry_walk walk(fd, at, at + size, blocks_read_, bytes_read_);
    const std::optional<std::uint64_t> most = walk.run();
    if (!most) {
        why_ = std::move(walk.why);
        return unknown_decoder;
    }
    return *most;
}

outcome check_zip_decoders(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found) {
    std::string name;
    std::string layout;
    const auto past = [&](std::uint64_t bytes, std::string entry) {
        found = {std::move(entry), bytes, decoder_kind::dictionary, 0, bytes == unknown_decoder ? layout : ""};
        return outcome::decoder_too_large;
    };
    xz_walks walks(file_size);
    const std::optional<zip_directory> directory = find_zip_directory(fd, file_size);
    if (!directory) {
        // Read as a stream, entry by entry from the start: every local header the reader may
        // meet is looked at, wherever it lies.
        std::uint8_t start[2];
        if (!read_at(fd, 0, start, 2) || start[0] != 'P' || start[1] != 'K') {
            return outcome::within;
        }
        file_reader file(fd, file_size, 0);
        for (const std::uint8_t *p = file.peek(4); p; file.advance(1), p = file.peek(4)) {
            if (little_endian(p, 4) != zip_local_signature) {
                continue;
            }
            const std::uint64_t bytes =
                zip_decoder_bytes(fd, file_size, file.position(), std::nullopt, name, layout, walks);
            if (bytes > most) {
                return past(bytes, std::move(name));
            }
        }
        return outcome::within;
    }
    file_reader file(fd, file_size, directory->start);
    if (!to_first_record(file)) {
        return outcome::within;
    }
    // The entries' offsets count from where the directory was stated to be; libarchive moves
    // them by where it found it. Both places are looked at.
    const std::uint64_t shift = file.position() - std::min(file.position(), directory->stated);
    for (;;) {
        const std::uint8_t *p = file.peek(zip_directory_record_size);
        if (!p || little_endian(p, 4) != zip_directory_signature) {
            return outcome::within;
        }
        const std::size_t name_size = static_cast<std::size_t>(little_endian(p + 28, 2));
        const std::size_t extra_size = static_cast<std::size_t>(little_endian(p + 30, 2));
        std::uint64_t packed = little_endian(p + 20, 4);
        std::uint64_t offset = little_endian(p + 42, 4);
        const std::uint64_t record_at = file.position();
        const std::uint64_t unpacked_field = little_endian(p + 24, 4);
        if (packed == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
            // The zip64 extra field holds, in order, each size or offset its record marks so.
            std::vector<std::uint8_t> extra(extra_size);
            if (!read_at(fd, record_at + zip_directory_record_size + name_size, extra.data(), extra.size())) {
                return outcome::within;
            }
            for (std::size_t i = 0; i + 4 <= extra.size();) {
                const std::size_t field = static_cast<std::size_t>(little_endian(&extra[i + 2], 2));
                if (little_endian(&extra[i], 2) == zip64_extra_id && i + 4 + field <= extra.size()) {
                    std::size_t at = i + 4;
                    const auto take = [&](std::uint64_t &value) {
                        if (value == 0xFFFFFFFFu && at + 8 <= i + 4 + field) {
                            value = little_endian(&extra[at], 8);
                            at += 8;
                        }
                    };
                    std::uint64_t unpacked = unpacked_field;
                    take(unpacked);
                    take(packed);
                    take(offset);
                }
                i += 4 + field;
            }
        }
        for (const std::uint64_t at : {offset, offset + shift}) {
            const std::uint64_t bytes = zip_decoder_bytes(fd, file_size, at, packed, name, layout, walks);
            if (bytes > most) {
                std::string listed(name_size, '\0');
                read_at(fd, record_at + zip_directory_record_size, reinterpret_cast<std::uint8_t *>(listed.data()),
                    listed.size());
                return past(bytes, std::move(listed));
            }
            if (shift == 0) {
                break;
            }
        }
        file.advance(zip_directory_record_size + name_size + extra_size + little_endian(p + 32, 2));
    }
}

namespace {

// 7z's property ids, as libarchive's reader names them.
enum : std::uint8_t {
    k_end = 0x00,
    k_header = 0x01,
    k_archive_properties = 0x02,
    k_main_streams_info = 0x04,
    k_files_info = 0x05,
    k_pack_info = 0x06,
    k_unpack_info = 0x07,
    k_substreams_info = 0x08,
    k_size = 0x09,
    k_crc = 0x0A,
    k_folder = 0x0B,
    k_coders_unpack_size = 0x0C,
    k_num_unpack_stream = 0x0D,
    k_empty_stream = 0x0E,
    k_empty_file = 0x0F,
    k_anti = 0x10,
    k_name = 0x11,
    k_ctime = 0x12,
    k_atime = 0x13,
    k_mtime = 0x14,
    k_attributes = 0x15,
    k_encoded_header = 0x17,
    k_dummy = 0x19,
};

constexpr std::array<std::uint8_t, 6> sevenzip_signature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t sevenzip_start_header_size = 32;
// Where libarchive looks for the archive after a self-extractor's code.
constexpr std::uint64_t sfx_first = 0x27000;
constexpr std::uint64_t sfx_last = 0x60000;
// libarchive's own bound on every count of a header; past it the header fails.
constexpr std::uint64_t libarchive_most_entries = 100000000;
// The methods the header itself may be packed with: those 7-Zip and libarchive write.
constexpr std::uint64_t method_copy = 0x00;
constexpr std::uint64_t method_lzma = 0x030101;
constexpr std::uint64_t method_lzma2 = 0x21;
constexpr std::uint64_t method_ppmd = 0x030401;

// The bytes of a 7z header in order, counted down from its size as libarchive counts them: a
// read past the end fails, as libarchive's does.
class header_source {
public:
    explicit header_source(std::uint64_t size)
        : remaining_(size) {}
    virtual ~header_source() = default;
    header_source(const header_source &) = delete;
    header_source &operator=(const header_source &) = delete;

    bool read(std::uint8_t *out, std::size_t count) {
        if (count > remaining_ || !produce(out, count)) {
            return false;
        }
        remaining_ -= count;
        return true;
    }
    bool skip(std::uint64_t count) {
        std::uint8_t scratch[4096];
        while (count != 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof(scratch)));
            if (!read(scratch, piece)) {
                return false;
            }
            count -= piece;
        }
        return true;
    }
    std::uint64_t remaining() const { return remaining_; }

protected:
    // Exactly `count` more bytes, or false.
    virtual bool produce(std::uint8_t *out, std::size_t count) = 0;

private:
    std::uint64_t remaining_;
};

// A header stored as it is, in the file.
class stored_header final : public header_source {
public:
    stored_header(int fd, std::uint64_t file_size, std::uint64_t at, std::uint64_t size)
        : header_source(size)
        , file_(fd, file_size, at) {}

protected:
    bool produce(std::uint8_t *out, std::size_t count) override {
        while (count != 0) {
            const std::size_t piece = std::min(count, file_reader::window_size);
            const std::uint8_t *p = file_.peek(piece);
            if (!p) {
                return false;
            }
            std::memcpy(out, p, piece);
            file_.advance(piece);
            out += piece;
            count -= piece;
        }
        return true;
    }

private:
    file_reader file_;
};

struct lzma_stream_end {
    void operator()(lzma_stream *stream) const {
        lzma_end(stream);
        delete stream;
    }
};

// A header packed with LZMA or LZMA2, unpacked as it is read: the packed stream's bytes come
// from the file a window at a time, and the dictionary is no larger than the unpacked header,
// which bounds what the decoder holds whatever the coder's properties claim.
class lzma_header final : public header_source {
public:
    lzma_header(int fd, std::uint64_t packed_at, std::uint64_t packed_size, std::uint64_t unpacked_size)
        : header_source(unpacked_size)
        , fd_(fd)
        , packed_at_(packed_at)
        , packed_left_(packed_size)
        , input_(file_reader::window_size) {}

    // Sets the decoder up for the method and its properties; false when they do not decode.
    bool open(std::uint64_t method, const std::vector<std::uint8_t> &properties) {
        lzma_filter filters[2] = {{method == method_lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
            {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK) {
            return false;
        }
        const std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
            static_cast<lzma_options_lzma *>(filters[0].options), &std::free);
        options->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(remaining(), LZMA_DICT_SIZE_MIN,
            options->dict_size));
        stream_.reset(new lzma_stream(LZMA_STREAM_INIT));
        return lzma_raw_decoder(stream_.get(), filters) == LZMA_OK;
    }

protected:
    bool produce(std::uint8_t *out, std::size_t count) override {
        stream_->next_out = out;
        stream_->avail_out = count;
        while (stream_->avail_out != 0) {
            if (stream_->avail_in == 0 && packed_left_ != 0) {
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(packed_left_, input_.size()));
                if (!read_at(fd_, packed_at_, input_.data(), piece)) {
                    return false;
                }
                packed_at_ += piece;
                packed_left_ -= piece;
                stream_->next_in = input_.data();
                stream_->avail_in = piece;
            }
            const std::size_t before = stream_->avail_out;
            const lzma_ret r = lzma_code(stream_.get(), packed_left_ == 0 && stream_->avail_in == 0 ? LZMA_FINISH
                                                                                                     : LZMA_RUN);
            if (r != LZMA_OK && !(r == LZMA_STREAM_END && stream_->avail_out == 0)) {
                return false;
            }
            if (stream_->avail_out == before && stream_->avail_in == 0 && packed_left_ == 0) {
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t packed_at_;
    std::uint64_t packed_left_;
    std::vector<std::uint8_t> input_;
    std::unique_ptr<lzma_stream, lzma_stream_end> stream_;
};

// One coder of a folder, as far as unpacking a header needs it.
struct coder {
    std::uint64_t method = 0;
    std::uint64_t in_streams = 1;
    std::uint64_t out_streams = 1;
    std::vector<std::uint8_t> properties;
};

// What the walk keeps of a folder: its counts, and for the first folder (the one a packed header
// is unpacked with) its coders and the size of its first output.
struct folder {
    std::uint64_t out_streams = 0;
    std::uint64_t unpack_streams = 1;
    bool digest_defined = false;
    std::vector<coder> coders;
    std::uint64_t first_unpack_size = 0;
    // The most memory one of its coders declares it takes, and what that memory is.
    std::uint64_t decoder_bytes = 0;
    decoder_kind kind = decoder_kind::dictionary;

    void take_coder(const coder &c, std::uint64_t bytes) {
        if (bytes > decoder_bytes) {
            decoder_bytes = bytes;
            kind = c.method == method_ppmd ? decoder_kind::model : decoder_kind::dictionary;
        }
    }
};

// What a coder declares its decoder takes: an LZMA or LZMA2 dictionary, a PPMd model; the other
// methods libarchive decodes hold a few megabytes at most.
std::uint64_t decoder_bytes_of(const coder &c, bool properties_read) {
    if (c.method != method_lzma && c.method != method_lzma2 && c.method != method_ppmd) {
        return 0;
    }
    if (!properties_read) {
        return unknown_decoder;
    }
    const std::vector<std::uint8_t> &p = c.properties;
    if (c.method == method_lzma2) {
        return p.size() == 1 ? lzma2_dictionary(p[0]) : unknown_decoder;
    }
    return p.size() == 5 ? little_endian(&p[1], 4) : unknown_decoder;
}

// Walks a 7z header along libarchive's reader, byte for byte, checking every count that
// libarchive sizes a table by before libarchive would make the table. It stops at the first
// count past the limit, and at bytes libarchive does not read either.
class sevenzip_walk {
public:
    sevenzip_walk(header_source &source, std::uint64_t limit, std::uint64_t most_decoder = UINT64_MAX)
        : in_(source)
        , limit_(limit)
        , most_decoder_(most_decoder) {}

    outcome result = outcome::within;
    // The first entry of a folder whose decoder passes most_decoder, once the walk is done.
    decoder_finding decoder;
    // What made the walk stop, for the log.
    const char *why = "";

    // Pack streams and folders of the streams info read last (the one a packed header names).
    std::uint64_t pack_position = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<folder> folders;

    bool header(bool check_id) {
        std::uint8_t id = 0;
        if (check_id && (!byte(id) || id != k_header)) {
            return fail("no header id");
        }
        if (!byte(id)) {
            return false;
        }
        if (id == k_archive_properties) {
            // libarchive reads each property's size and nothing of its data.
            for (;;) {
                std::uint64_t size = 0;
                if (!byte(id)) {
                    return false;
                }
                if (id == 0) {
                    break;
                }
                if (!number(size)) {
                    return false;
                }
            }
            if (!byte(id)) {
                return false;
            }
        }
        if (id == k_main_streams_info) {
            if (!streams_info() || !byte(id)) {
                return false;
            }
            find_large_decoder();
        }
        if (id == k_end) {
            return decoder_checked();
        }
        if (id != k_files_info) {
            return fail("no files info");
        }
        std::uint64_t files = 0;
        if (!number(files) || !within_libarchive(files) || !counted(files, limit_, "files")) {
            return false;
        }
        return files_info(files) && decoder_checked();
    }

    bool streams_info() {
        pack_sizes.clear();
        folders.clear();
        std::uint8_t id = 0;
        if (!byte(id)) {
            return false;
        }
        if (id == k_pack_info) {
            if (!pack_info() || !byte(id)) {
                return false;
            }
        }
        if (id == k_unpack_info) {
            if (!coders_info() || !byte(id)) {
                return false;
            }
        }
        if (id == k_substreams_info) {
            if (!substreams_info() || !byte(id)) {
                return false;
            }
        }
        return id == k_end || fail("streams info without its end");
    }

private:
    // Files with data take the streams of the folders in order: the first stream of the first
    // folder, with data to unpack, whose decoder passes the bound.
    void find_large_decoder() {
        std::uint64_t stream = 0;
        for (const folder &f : folders) {
            if (f.unpack_streams != 0 && f.decoder_bytes > most_decoder_) {
                large_stream_ = stream;
                decoder.bytes = f.decoder_bytes;
                decoder.kind = f.kind;
                if (f.decoder_bytes == unknown_decoder) {
                    decoder.layout = "a 7z coder whose properties the check cannot read";
                }
                large_file_ = stream;
                return;
            }
            stream += f.unpack_streams;
        }
    }
    // Once the header is walked: the walk's answer for a folder past the bound.
    bool decoder_checked() {
        if (!large_stream_) {
            return true;
        }
        if (decoder.entry.empty()) {
            decoder.entry = fmt::format("the entry at position {}", *large_file_ + 1);
        }
        result = outcome::decoder_too_large;
        why = "decoder";
        return false;
    }
    // The names property, the name of the file with the large decoder's stream kept.
    bool names(std::uint64_t bytes) {
        std::uint64_t index = 0;
        std::u16string name;
        for (std::uint64_t at = 0; at < bytes; at += 2) {
            std::uint8_t unit[2];
            if (!in_.read(unit, 2)) {
                return fail("the header ends early");
            }
            const auto c = static_cast<char16_t>(unit[0] | unit[1] << 8);
            if (c == 0) {
                if (large_file_ && index == *large_file_) {
                    decoder.entry = common::utf16_to_utf8_replacing(name);
                }
                index++;
            } else if (large_file_ && index == *large_file_ && name.size() < 1024) {
                name.push_back(c);
            }
        }
        return true;
    }

    bool fail(const char *reason) {
        if (result == outcome::within) {
            result = outcome::unreadable;
            why = reason;
        }
        return false;
    }
    bool byte(std::uint8_t &out) { return in_.read(&out, 1) || fail("the header ends early"); }
    bool skip(std::uint64_t count) { return in_.skip(count) || fail("the header ends early"); }

    // libarchive's variable-length number: the first byte's leading ones count the bytes that
    // follow, its other bits are the top of the value.
    bool number(std::uint64_t &value) {
        std::uint8_t first = 0;
        if (!byte(first)) {
            return false;
        }
        value = 0;
        std::uint8_t mask = 0x80;
        for (int i = 0; i < 8; i++) {
            if (first & mask) {
                std::uint8_t next = 0;
                if (!byte(next)) {
                    return false;
                }
                value |= std::uint64_t{next} << (8 * i);
                mask = static_cast<std::uint8_t>(mask >> 1);
                continue;
            }
            value += std::uint64_t{static_cast<std::uint8_t>(first & (mask - 1))} << (8 * i);
            break;
        }
        return true;
    }
    bool within_libarchive(std::uint64_t count) {
        return count <= libarchive_most_entries || fail("a count past libarchive's");
    }
    bool counted(std::uint64_t count, std::uint64_t most, const char *what) {
        if (count <= most) {
            return true;
        }
        result = outcome::too_many;
        why = what;
        return false;
    }

    // `count` flags, a bit each from the top of each byte; the number set. With `clear`, the
    // position of the clear flag numbered *clear (from 0) replaces it: empty-stream flags are set
    // for the files without data, and the files with data take the streams in order.
    bool flags(std::uint64_t count, std::uint64_t &set, std::uint64_t *clear = nullptr) {
        set = 0;
        const std::uint64_t wanted = clear ? *clear : 0;
        for (std::uint64_t i = 0; i < count; i += 8) {
            std::uint8_t bits = 0;
            if (!byte(bits)) {
                return false;
            }
            const std::uint64_t here = std::min<std::uint64_t>(8, count - i);
            for (std::uint64_t b = 0; clear && b < here; b++) {
                if (!((bits >> (7 - b)) & 1) && i + b - set_before(set, bits, b) == wanted) {
                    *clear = i + b;
                    clear = nullptr;
                }
            }
            set += static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(bits >> (8 - here))));
        }
        return true;
    }
    // The flags set so far: those of the bytes before and the first `b` bits of this one.
    static std::uint64_t set_before(std::uint64_t set, std::uint8_t bits, std::uint64_t b) {
        return set + static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(bits >> (8 - b)) & 0xFFu));
    }
    // Defined flags (all, or one each) and a CRC for each defined one.
    bool digests(std::uint64_t count, std::vector<bool> *defined = nullptr) {
        if (count == 0) {
            return fail("digests of nothing");
        }
        std::uint8_t all = 0;
        if (!byte(all)) {
            return false;
        }
        std::uint64_t set = count;
        if (all == 0) {
            if (defined) {
                defined->assign(static_cast<std::size_t>(count), false);
                for (std::uint64_t i = 0; i < count; i += 8) {
                    std::uint8_t bits = 0;
                    if (!byte(bits)) {
                        return false;
                    }
                    for (std::uint64_t b = 0; b < 8 && i + b < count; b++) {
                        (*defined)[static_cast<std::size_t>(i + b)] = (bits >> (7 - b)) & 1;
                    }
                }
                set = static_cast<std::uint64_t>(std::count(defined->begin(), defined->end(), true));
            } else if (!flags(count, set)) {
                return false;
            }
        } else if (defined) {
            defined->assign(static_cast<std::size_t>(count), true);
        }
        return skip(4 * set);
    }

    bool pack_info() {
        std::uint64_t count = 0;
        if (!number(pack_position) || !number(count)) {
            return false;
        }
        if (count == 0) {
            return fail("no pack streams");
        }
        // A folder takes up to four packed streams (the BCJ2 filter's).
        if (!within_libarchive(count) || !counted(count, 4 * limit_, "pack streams")) {
            return false;
        }
        std::uint8_t id = 0;
        if (!byte(id)) {
            return false;
        }
        if (id != k_size) {
            return fail("pack streams without sizes");
        }
        // Each size takes a byte of the header at least: a count past what is left is no header.
        if (count > in_.remaining()) {
            return fail("more pack streams than the header holds");
        }
        pack_sizes.resize(static_cast<std::size_t>(count));
        for (std::uint64_t &size : pack_sizes) {
            if (!number(size)) {
                return false;
            }
        }
        if (!byte(id)) {
            return false;
        }
        if (id == k_end) {
            return true;
        }
        if (id != k_crc || !digests(count) || !byte(id)) {
            return fail("bad pack digests");
        }
        return id == k_end || fail("pack info without its end");
    }

    bool folder_info(folder &f, bool keep) {
        std::uint64_t coder_count = 0;
        if (!number(coder_count)) {
            return false;
        }
        if (coder_count > 4) {
            return fail("more than four coders");
        }
        std::uint64_t in_total = 0;
        std::uint64_t out_total = 0;
        for (std::uint64_t i = 0; i < coder_count; i++) {
            std::uint8_t flags_byte = 0;
            if (!byte(flags_byte)) {
                return false;
            }
            if (flags_byte & 0x80) {
                return fail("a coder libarchive does not take");
            }
            coder c;
            std::uint8_t id[15];
            const std::size_t id_size = flags_byte & 0xF;
            if (!in_.read(id, id_size)) {
                return fail("the header ends early");
            }
            c.method = method_id(id, id_size);
            if (flags_byte & 0x10) {
                if (!number(c.in_streams) || !within_libarchive(c.in_streams) || !number(c.out_streams) ||
                    !within_libarchive(c.out_streams)) {
                    return false;
                }
            }
            if (flags_byte & 0x20) {
                std::uint64_t size = 0;
                if (!number(size)) {
                    return false;
                }
                if (size <= 64) {
                    c.properties.resize(static_cast<std::size_t>(size));
                    if (!in_.read(c.properties.data(), c.properties.size())) {
                        return fail("the header ends early");
                    }
                } else if (!skip(size)) {
                    return false;
                }
                f.take_coder(c, decoder_bytes_of(c, size <= 64));
            } else {
                f.take_coder(c, decoder_bytes_of(c, true));
            }
            in_total += c.in_streams;
            out_total += c.out_streams;
            if (keep) {
                f.coders.push_back(std::move(c));
            }
        }
        if (out_total == 0 || in_total < out_total - 1) {
            return fail("coders that do not chain");
        }
        const std::uint64_t bind_pairs = out_total - 1;
        if (in_.remaining() < bind_pairs) {
            return fail("more bind pairs than header");
        }
        for (std::uint64_t i = 0; i < bind_pairs; i++) {
            std::uint64_t in_index = 0;
            std::uint64_t out_index = 0;
            if (!number(in_index) || !within_libarchive(in_index) || !number(out_index) ||
                !within_libarchive(out_index)) {
                return false;
            }
        }
        const std::uint64_t packed = in_total - bind_pairs;
        if (packed != 1) {
            for (std::uint64_t i = 0; i < packed; i++) {
                std::uint64_t index = 0;
                if (!number(index) || !within_libarchive(index)) {
                    return false;
                }
            }
        }
        f.out_streams = out_total;
        return true;
    }

    bool coders_info() {
        std::uint8_t id = 0;
        if (!byte(id) || id != k_folder) {
            return fail("no folder id");
        }
        std::uint64_t count = 0;
        if (!number(count) || !within_libarchive(count) || !counted(count, limit_, "folders")) {
            return false;
        }
        std::uint8_t external = 0;
        if (!byte(external)) {
            return false;
        }
        if (external == 1) {
            std::uint64_t index = 0;
            if (!number(index) || !within_libarchive(index)) {
                return false;
            }
            if (count != 0) {
                return fail("external folders");
            }
        } else if (external != 0) {
            return fail("bad external flag");
        }
        // Each folder takes bytes of the header: a count past what is left is no header.
        if (count > in_.remaining()) {
            return fail("more folders than the header holds");
        }
        folders.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < folders.size(); i++) {
            if (!folder_info(folders[i], i == 0)) {
                return false;
            }
        }
        if (!byte(id) || id != k_coders_unpack_size) {
            return fail("no unpack sizes");
        }
        for (std::size_t i = 0; i < folders.size(); i++) {
            for (std::uint64_t j = 0; j < folders[i].out_streams; j++) {
                std::uint64_t size = 0;
                if (!number(size)) {
                    return false;
                }
                if (i == 0 && j == 0) {
                    folders[0].first_unpack_size = size;
                }
            }
        }
        if (!byte(id)) {
            return false;
        }
        if (id == k_end) {
            return true;
        }
        std::vector<bool> defined;
        if (id != k_crc || !digests(count, &defined) || !byte(id)) {
            return fail("bad folder digests");
        }
        for (std::size_t i = 0; i < folders.size(); i++) {
            folders[i].digest_defined = defined[i];
        }
        return id == k_end || fail("coders info without its end");
    }

    bool substreams_info() {
        std::uint8_t id = 0;
        if (!byte(id)) {
            return false;
        }
        if (id == k_num_unpack_stream) {
            std::uint64_t total = 0;
            for (folder &f : folders) {
                if (!number(f.unpack_streams) || !within_libarchive(f.unpack_streams)) {
                    return false;
                }
                // libarchive keeps three words for each of these streams, and fills them all.
                total += f.unpack_streams;
                if (!counted(total, limit_, "unpacked streams")) {
                    return false;
                }
            }
            if (!byte(id)) {
                return false;
            }
        }
        if (id == k_size) {
            for (const folder &f : folders) {
                for (std::uint64_t i = 1; i < f.unpack_streams; i++) {
                    std::uint64_t size = 0;
                    if (!number(size)) {
                        return false;
                    }
                }
            }
            if (!byte(id)) {
                return false;
            }
        }
        std::uint64_t digest_count = 0;
        for (const folder &f : folders) {
            if (f.unpack_streams != 1 || !f.digest_defined) {
                digest_count += f.unpack_streams;
            }
        }
        if (id == k_crc) {
            if (!digests(digest_count) || !byte(id)) {
                return false;
            }
        }
        return id == k_end || fail("substreams info without its end");
    }

    bool files_info(std::uint64_t files) {
        bool empty_streams_seen = false;
        bool empty_files_seen = false;
        bool anti_seen = false;
        bool names_seen = false;
        bool attributes_seen = false;
        std::uint64_t empty_streams = 0;
        for (;;) {
            std::uint8_t type = 0;
            if (!byte(type)) {
                return false;
            }
            if (type == k_end) {
                return true;
            }
            std::uint64_t size = 0;
            if (!number(size)) {
                return false;
            }
            if (in_.remaining() < size) {
                return fail("a property past the header");
            }
            switch (type) {
            case k_empty_stream:
                if (empty_streams_seen) {
                    return fail("empty streams twice");
                }
                empty_streams_seen = true;
                if (!flags(files, empty_streams, large_stream_ ? &*large_file_ : nullptr)) {
                    return false;
                }
                break;
            case k_empty_file:
            case k_anti: {
                // Before any empty stream, libarchive skips the property by its size.
                if (empty_streams == 0) {
                    if (!skip(size)) {
                        return false;
                    }
                    break;
                }
                bool &seen = type == k_empty_file ? empty_files_seen : anti_seen;
                if (seen) {
                    return fail("a property twice");
                }
                seen = true;
                std::uint64_t set = 0;
                if (!flags(empty_streams, set)) {
                    return false;
                }
                break;
            }
            case k_ctime:
            case k_atime:
            case k_mtime: {
                std::uint8_t all = 0;
                std::uint64_t set = files;
                if (!byte(all) || (all == 0 && !flags(files, set))) {
                    return false;
                }
                std::uint8_t external = 0;
                if (!byte(external)) {
                    return false;
                }
                std::uint64_t index = 0;
                if (external != 0 && (!number(index) || !within_libarchive(index))) {
                    return false;
                }
                if (!skip(8 * set)) {
                    return false;
                }
                break;
            }
            case k_name: {
                std::uint8_t external = 0;
                if (!byte(external)) {
                    return false;
                }
                const std::uint64_t names = size - 1;
                if (size == 0 || (names & 1) || names < files * 4 || names_seen) {
                    return fail("bad names");
                }
                names_seen = true;
                if (!(large_file_ ? this->names(names) : skip(names))) {
                    return false;
                }
                break;
            }
            case k_attributes: {
                std::uint8_t head[2];
                if (!in_.read(head, 2)) {
                    return fail("the header ends early");
                }
                if (attributes_seen) {
                    return fail("attributes twice");
                }
                attributes_seen = true;
                std::uint64_t set = files;
                if (head[0] == 0 && !flags(files, set)) {
                    return false;
                }
                if (!skip(4 * set)) {
                    return false;
                }
                break;
            }
            case k_dummy:
            default:
                if (!skip(size)) {
                    return false;
                }
                break;
            }
        }
    }

    // A method id of up to 15 bytes, most significant first (as libarchive reads it).
    static std::uint64_t method_id(const std::uint8_t *id, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; i++) {
            value = value << 8 | id[i];
        }
        return value;
    }

    header_source &in_;
    std::uint64_t limit_;
    std::uint64_t most_decoder_;
    // The stream of the folder whose decoder passes the bound, and the file that takes it.
    std::optional<std::uint64_t> large_stream_;
    std::optional<std::uint64_t> large_file_;
};

// Where the 7z archive starts in the file: at its first byte, or (in a file that starts as an
// executable) at the first signature with a good start header CRC after the self-extractor.
std::optional<std::uint64_t> sevenzip_start(int fd, std::uint64_t file_size) {
    std::uint8_t head[6];
    if (file_size < sevenzip_start_header_size || !read_at(fd, 0, head, sizeof(head))) {
        return std::nullopt;
    }
    if (std::memcmp(head, sevenzip_signature.data(), sevenzip_signature.size()) == 0) {
        return 0;
    }
    if (!(head[0] == 'M' && head[1] == 'Z') && std::memcmp(head, "\x7F" "ELF", 4) != 0) {
        return std::nullopt;
    }
    if (file_size <= sfx_first + sevenzip_start_header_size) {
        return std::nullopt;
    }
    const std::uint64_t end = std::min(file_size, sfx_last + sevenzip_start_header_size);
    std::vector<std::uint8_t> area(static_cast<std::size_t>(end - sfx_first));
    if (!read_at(fd, sfx_first, area.data(), area.size())) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at + sevenzip_start_header_size < area.size(); at++) {
        const std::uint8_t *p = &area[at];
        if (std::memcmp(p, sevenzip_signature.data(), sevenzip_signature.size()) == 0 &&
            crc32(0, p + 12, 20) == little_endian(p + 8, 4)) {
            return sfx_first + at;
        }
    }
    return std::nullopt;
}

outcome walked(const sevenzip_walk &walk, std::uint64_t limit, decoder_finding &found) {
    if (walk.result == outcome::decoder_too_large) {
        found = walk.decoder;
    } else if (walk.result == outcome::too_many) {
        LOG_ERROR(common, "The 7z header declares more {} than the {} entries an archive may hold", walk.why, limit);
    } else if (walk.result == outcome::unreadable) {
        LOG_ERROR(common, "The 7z header cannot be read: {}", walk.why);
    }
    return walk.result;
}

} // namespace

outcome check_7z(int fd, std::uint64_t file_size, std::uint64_t limit, std::uint64_t most_decoder,
    decoder_finding &found) {
    const std::optional<std::uint64_t> base = sevenzip_start(fd, file_size);
    if (!base) {
        return outcome::within;
    }
    std::uint8_t start[sevenzip_start_header_size];
    if (!read_at(fd, *base, start, sizeof(start))) {
        return outcome::within;
    }
    const std::uint64_t header_offset = little_endian(start + 12, 8);
    const std::uint64_t header_size = little_endian(start + 20, 8);
    if (header_size == 0) {
        return outcome::within;
    }
    const std::uint64_t most = header_bytes_for(limit);
    const std::uint64_t data_at = *base + sevenzip_start_header_size;
    if (header_size > most) {
        LOG_ERROR(common, "The 7z header takes {} bytes, more than the {} of an archive of {} entries", header_size,
            most, limit);
        return outcome::too_many;
    }
    if (header_offset > file_size || header_size > file_size - std::min(file_size, data_at + header_offset)) {
        LOG_ERROR(common, "The 7z header lies past the end of the file");
        return outcome::unreadable;
    }
    stored_header stored(fd, file_size, data_at + header_offset, header_size);
    sevenzip_walk walk(stored, limit, most_decoder);
    std::uint8_t id = 0;
    if (!stored.read(&id, 1)) {
        return outcome::unreadable;
    }
    if (id == k_header) {
        walk.header(false);
        return walked(walk, limit, found);
    }
    if (id != k_encoded_header) {
        LOG_ERROR(common, "The 7z header starts with property {:#x}", id);
        return outcome::unreadable;
    }
    // A packed header: its own streams info says how it is packed, and the header it unpacks to
    // is walked the same way.
    if (!walk.streams_info()) {
        return walked(walk, limit, found);
    }
    if (walk.pack_sizes.empty() || walk.folders.empty() || walk.pack_sizes[0] == 0 ||
        walk.pack_position > header_offset || walk.pack_sizes[0] > header_offset - walk.pack_position) {
        LOG_ERROR(common, "The 7z header is packed into no stream of the archive");
        return outcome::unreadable;
    }
    // The header is packed by one coder of one input and one output, as 7-Zip and libarchive
    // pack it; the header is what that output unpacks to.
    const folder &packing = walk.folders[0];
    const bool one_coder = packing.coders.size() == 1 && packing.coders[0].in_streams == 1 &&
                           packing.coders[0].out_streams == 1;
    const std::uint64_t unpacked = packing.first_unpack_size;
    if (one_coder && unpacked > most) {
        LOG_ERROR(common, "The 7z header unpacks to {} bytes, more than the {} of an archive of {} entries", unpacked,
            most, limit);
        return outcome::too_many;
    }
    const std::uint64_t method = one_coder ? packing.coders[0].method : ~std::uint64_t{0};
    const std::uint64_t packed_at = data_at + walk.pack_position;
    std::unique_ptr<header_source> source;
    if (method == method_copy) {
        source = std::make_unique<stored_header>(fd, file_size, packed_at, std::min(unpacked, walk.pack_sizes[0]));
    } else if (method == method_lzma || method == method_lzma2) {
        auto packed = std::make_unique<lzma_header>(fd, packed_at, walk.pack_sizes[0], unpacked);
        if (!packed->open(method, packing.coders[0].properties)) {
            LOG_ERROR(common, "The 7z header's LZMA properties do not decode");
            return outcome::unreadable;
        }
        source = std::move(packed);
    } else {
        LOG_ERROR(common, "The 7z header is packed in a way that cannot be read (method {:#x}, {} coders)", method,
            packing.coders.size());
        return outcome::unreadable;
    }
    sevenzip_walk inner(*source, limit, most_decoder);
    inner.header(true);
    return walked(inner, limit, found);
}

namespace {

// Bytes in MiB when they are whole MiB, else in bytes.
std::string mib(std::uint64_t bytes) {
    return bytes % (1 << 20) == 0 ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} bytes", bytes);
}

} // namespace

std::string refusal_words(const decoder_finding &found, std::uint64_t most) {
    if (found.filters != 0) {
        return fmt::format("takes its archive to {} filter records, past the {} its entries may declare together",
            found.filters, max_rar4_filters);
    }
    if (found.bytes == unknown_decoder) {
        return fmt::format("is packed with {}, a layout the check cannot read, so what unpacking it takes cannot "
                           "be told", found.layout.empty() ? "what the check does not know" : found.layout);
    }
    const char *what = found.kind == decoder_kind::dictionary ? "a dictionary of"
        : found.kind == decoder_kind::model                   ? "a PPMd model of"
        : found.kind == decoder_kind::filters                 ? "filter programs and records taking"
                                                              : "filter programs, records and a PPMd model taking";
    return fmt::format("is packed with {} {}, more than the {} an entry may take to unpack", what, mib(found.bytes),
        mib(most));
}

} // namespace ulmaro::common::archive_directory
