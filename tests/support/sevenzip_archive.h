#pragma once

// 7z archives made around a header's bytes, as 7-Zip lays them out: the start header, then the
// header stored as it is, or packed with LZMA and described by an encoded header. A header that
// declares millions of entries takes a few bytes; one that claims gigabytes, a sparse file.

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ulmaro::test {

// 7z's variable-length number: the first byte's leading ones count the bytes that follow.
inline void put_7z_number(std::vector<std::uint8_t> &out, std::uint64_t value) {
    for (int extra = 0; extra <= 8; extra++) {
        if (extra == 8 || (value >> (8 * extra)) < (std::uint64_t{1} << (7 - extra))) {
            const auto high = extra == 8 ? 0u : static_cast<unsigned>(value >> (8 * extra));
            out.push_back(static_cast<std::uint8_t>(((0xFF00u >> extra) & 0xFFu) | high));
            for (int i = 0; i < extra; i++) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
            return;
        }
    }
}

// The 32-byte start header for a header of `size` bytes at `offset` past it.
inline std::vector<std::uint8_t> sevenzip_start_header(std::uint64_t offset, std::uint64_t size, std::uint32_t crc) {
    std::vector<std::uint8_t> out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    }
    for (int i = 0; i < 8; i++) {
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    const auto start_crc = static_cast<std::uint32_t>(crc32(0, out.data() + 12, 20));
    for (int i = 0; i < 4; i++) {
        out[8 + i] = static_cast<std::uint8_t>(start_crc >> (8 * i));
    }
    return out;
}

inline bool write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// The bytes of a 7z archive whose header is `header` (from its kHeader id on), stored as it is.
inline std::vector<std::uint8_t> sevenzip_stored(const std::vector<std::uint8_t> &header) {
    std::vector<std::uint8_t> file =
        sevenzip_start_header(0, header.size(), static_cast<std::uint32_t>(crc32(0, header.data(), header.size())));
    file.insert(file.end(), header.begin(), header.end());
    return file;
}

// The same with the header packed by LZMA, as 7-Zip packs it: the packed bytes first, then the
// encoded header that names them; empty when LZMA fails.
inline std::vector<std::uint8_t> sevenzip_packed(const std::vector<std::uint8_t> &header) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1)) {
        return {};
    }
    options.dict_size = 1 << 20;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t properties[5];
    if (lzma_properties_encode(&filters[0], properties) != LZMA_OK) {
        return {};
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        return {};
    }
    // LZMA never grows data by more than an eighth and its end.
    std::vector<std::uint8_t> packed(header.size() + header.size() / 8 + (1 << 16));
    stream.next_in = header.data();
    stream.avail_in = header.size();
    stream.next_out = packed.data();
    stream.avail_out = packed.size();
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        r = lzma_code(&stream, LZMA_FINISH);
    }
    packed.resize(stream.total_out);
    lzma_end(&stream);
    if (r != LZMA_STREAM_END) {
        return {};
    }
    std::vector<std::uint8_t> encoded = {0x17, 0x06};
    put_7z_number(encoded, 0);
    put_7z_number(encoded, 1);
    encoded.push_back(0x09);
    put_7z_number(encoded, packed.size());
    encoded.insert(encoded.end(), {0x00, 0x07, 0x0B});
    put_7z_number(encoded, 1);
    encoded.push_back(0x00);
    put_7z_number(encoded, 1);
    encoded.insert(encoded.end(), {0x23, 0x03, 0x01, 0x01, 0x05});
    encoded.insert(encoded.end(), properties, properties + 5);
    encoded.push_back(0x0C);
    put_7z_number(encoded, header.size());
    encoded.insert(encoded.end(), {0x00, 0x00});
    std::vector<std::uint8_t> file = sevenzip_start_header(packed.size(), encoded.size(),
        static_cast<std::uint32_t>(crc32(0, encoded.data(), encoded.size())));
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), encoded.begin(), encoded.end());
    return file;
}

// A 7z header (stored as it is) of `files` entries, each an empty file: the empty-stream flags
// and the empty-file flags, a bit an entry.
inline std::vector<std::uint8_t> sevenzip_empty_files(std::uint64_t files) {
    std::vector<std::uint8_t> h = {0x01, 0x05};
    put_7z_number(h, files);
    const std::uint64_t flag_bytes = (files + 7) / 8;
    for (const std::uint8_t property : {0x0E, 0x0F}) {
        h.push_back(property);
        put_7z_number(h, flag_bytes);
        h.insert(h.end(), static_cast<std::size_t>(flag_bytes), 0xFF);
    }
    h.insert(h.end(), {0x00, 0x00});
    return h;
}

// A 7z header of `folders` folders of one stored coder, holding `streams` streams in all, and
// `files` entries of one stream each: counts of a few bytes, each a table of libarchive's.
inline std::vector<std::uint8_t> sevenzip_streams(std::uint64_t folders, std::uint64_t streams, std::uint64_t files) {
    std::vector<std::uint8_t> h = {0x01, 0x04, 0x06};
    put_7z_number(h, 0);
    put_7z_number(h, folders);
    h.push_back(0x09);
    for (std::uint64_t i = 0; i < folders; i++) {
        put_7z_number(h, 0);
    }
    h.insert(h.end(), {0x00, 0x07, 0x0B});
    put_7z_number(h, folders);
    h.push_back(0x00);
    for (std::uint64_t i = 0; i < folders; i++) {
        h.insert(h.end(), {0x01, 0x01, 0x00});
    }
    h.push_back(0x0C);
    for (std::uint64_t i = 0; i < folders; i++) {
        put_7z_number(h, 0);
    }
    h.insert(h.end(), {0x00, 0x08, 0x0D});
    for (std::uint64_t i = 0; i < folders; i++) {
        put_7z_number(h, i == 0 ? streams - (folders - 1) : 1);
    }
    h.insert(h.end(), {0x00, 0x00, 0x05});
    put_7z_number(h, files);
    h.insert(h.end(), {0x00, 0x00});
    return h;
}

inline bool write_7z_stored(const std::string &path, const std::vector<std::uint8_t> &header) {
    return write_bytes(path, sevenzip_stored(header));
}

inline bool write_7z_packed(const std::string &path, const std::vector<std::uint8_t> &header) {
    const std::vector<std::uint8_t> file = sevenzip_packed(header);
    return !file.empty() && write_bytes(path, file);
}

} // namespace ulmaro::test
