#pragma once

// Images whose decoding costs the reader far more than their bytes, written from the formats'
// layouts: the decoding tests refuse them or decode them within bounds, and the decoding
// benchmark times the costliest that are still taken.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::test {

inline void put_be32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline void put_chunk(std::vector<std::uint8_t> &out, const char *type, const std::vector<std::uint8_t> &body) {
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(4 + body.size()))));
}

inline std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
    std::uint8_t colour, bool interlaced) {
    std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {depth, colour, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    put_chunk(out, "IHDR", header);
    return out;
}

// A PNG of zero pixels, every row behind `filter`, with as many image data bytes as the header
// declares, in one image data chunk.
inline std::vector<std::uint8_t> zero_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
    std::uint8_t colour, bool interlaced, std::uint8_t filter) {
    const std::uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    struct pass {
        std::uint32_t x, y, dx, dy;
    };
    const std::vector<pass> passes = interlaced
        ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : std::vector<pass>{{0, 0, 1, 1}};
    z_stream stream{};
    deflateInit(&stream, 6);
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> chunk(1 << 16);
    const auto feed = [&](const std::vector<std::uint8_t> &row, int flush) {
        stream.next_in = const_cast<Bytef *>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            packed.insert(packed.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (const pass &p : passes) {
        const std::uint64_t w = width > p.x ? (width - p.x + p.dx - 1) / p.dx : 0;
        const std::uint64_t h = height > p.y ? (height - p.y + p.dy - 1) / p.dy : 0;
        if (w == 0) {
            continue;
        }
        std::vector<std::uint8_t> row(1 + (w * channels * depth + 7) / 8, 0);
        row[0] = filter;
        for (std::uint64_t y = 0; y < h; y++) {
            feed(row, Z_NO_FLUSH);
        }
    }
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    std::vector<std::uint8_t> out = png_header(width, height, depth, colour, interlaced);
    if (colour == 3) {
        put_chunk(out, "PLTE", std::vector<std::uint8_t>(768, 0));
    }
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// A 1 x 1 PNG behind `chunks` compressed text chunks that each inflate to `bytes` bytes of one
// letter: a few kilobytes of file that the vector renderer's image reader inflates and keeps.
// A PNG of width x height RGBA pixels of noise, in one image data chunk.
inline std::vector<std::uint8_t> noise_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> raw;
    std::uint32_t state = 7;
    for (std::uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 4 * width; x++) {
            state = state * 1103515245u + 12345u;
            raw.push_back(static_cast<std::uint8_t>(state >> 24));
        }
    }
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::vector<std::uint8_t> out = png_header(width, height, 8, 6, false);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// A zero PNG of width x height whose file carries `bytes` more in a private chunk the reader
// skips: a long URL for a small picture.
inline std::vector<std::uint8_t> padded_png(std::uint32_t width, std::uint32_t height, std::uint32_t bytes) {
    std::vector<std::uint8_t> png = zero_png(width, height, 8, 6, false, 0);
    std::vector<std::uint8_t> padding(bytes);
    std::uint32_t state = 1;
    for (std::uint8_t &b : padding) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    std::vector<std::uint8_t> chunk;
    put_chunk(chunk, "prIv", padding);
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

inline std::vector<std::uint8_t> text_heavy_png(std::uint32_t chunks, std::uint32_t bytes) {
    std::vector<std::uint8_t> out = png_header(1, 1, 8, 6, false);
    const std::vector<std::uint8_t> text(bytes, 'a');
    uLongf packed_size = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> body = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, text.data(), static_cast<uLong>(text.size()), 9);
    body.insert(body.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    for (std::uint32_t i = 0; i < chunks; i++) {
        put_chunk(out, "zTXt", body);
    }
    const std::vector<std::uint8_t> pixel = {0, 1, 2, 3, 4};
    uLongf pixel_size = compressBound(5);
    std::vector<std::uint8_t> data(pixel_size);
    compress2(data.data(), &pixel_size, pixel.data(), 5, 9);
    data.resize(pixel_size);
    put_chunk(out, "IDAT", data);
    put_chunk(out, "IEND", {});
    return out;
}

// A 128 x 128 RGBA PNG whose CgBI chunk (Apple's raw deflate) comes after its image data. Read
// with a zlib header, the data is a stored block of 65,279 bytes, within the 65,664 the header
// declares; read raw from its first byte, as the reader does once it has seen the chunk, the
// first block stores 256 bytes and deflate blocks of `mebibytes` MiB of zeros follow.
inline std::vector<std::uint8_t> cgbi_after_data_png(std::uint32_t mebibytes) {
    std::vector<std::uint8_t> data = {0x00, 0x00, 0x01, 0xFF, 0xFE, 0x00, 0x01};
    data.resize(5 + 256, 0);
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::uint32_t i = 0; i <= mebibytes; i++) {
        stream.next_in = const_cast<Bytef *>(zeros.data());
        stream.avail_in = i < mebibytes ? static_cast<uInt>(zeros.size()) : 0;
        const int flush = i < mebibytes ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            data.insert(data.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    std::vector<std::uint8_t> out = png_header(128, 128, 8, 6, false);
    put_chunk(out, "IDAT", data);
    put_chunk(out, "CgBI", {0x50, 0x00, 0x20, 0x06});
    put_chunk(out, "IEND", {});
    return out;
}

struct jpeg_scan {
    std::vector<std::uint8_t> components;
    std::uint8_t first = 0;
    std::uint8_t last = 63;
};

// A JPEG of the given frame whose scans hold no data: past each scan header the reader decodes
// zero bits, which the one code of each table (`code_length` bits of zeros) turns into a DC
// difference of 0 and AC coefficients of -1, every coefficient of every block through the
// reader's slow path for long codes. `sampling` is the first component's (h << 4 | v); the
// others sample 1 x 1.
inline std::vector<std::uint8_t> jpeg_of_scans(std::uint32_t width, std::uint32_t height, std::uint8_t components,
    std::uint8_t sampling, bool progressive, const std::vector<jpeg_scan> &scans, std::uint8_t code_length = 16) {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    const auto segment = [&](std::uint8_t marker, const std::vector<std::uint8_t> &body) {
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                                  static_cast<std::uint8_t>(body.size() + 2)});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> table(65, 1);
    table[0] = 0;
    segment(0xDB, table);
    std::vector<std::uint8_t> frame = {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
        static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), components};
    for (std::uint8_t c = 0; c < components; c++) {
        frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1), c == 0 ? sampling : std::uint8_t{0x11}, 0});
    }
    segment(progressive ? 0xC2 : 0xC0, frame);
    std::vector<std::uint8_t> huffman;
    for (const std::uint8_t cls : {0x00, 0x10}) {
        huffman.push_back(cls);
        for (int i = 1; i <= 16; i++) {
            huffman.push_back(i == code_length ? 1 : 0);
        }
        huffman.push_back(cls == 0 ? 0x00 : 0x01);
    }
    segment(0xC4, huffman);
    for (const jpeg_scan &scan : scans) {
        std::vector<std::uint8_t> header = {static_cast<std::uint8_t>(scan.components.size())};
        for (const std::uint8_t c : scan.components) {
            header.insert(header.end(), {c, 0});
        }
        header.insert(header.end(), {scan.first, scan.last, 0});
        segment(0xDA, header);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A GIF of one width x height frame whose codes each repeat the longest string the code table
// holds: every cycle starts with a clear code, grows one string a code up to 4,095 long, and
// repeats the last until the table is nearly full. The codes end before they decode to more
// than `pixels` pixels or take more than `bytes` bytes.
inline std::vector<std::uint8_t> gif_of_long_strings(std::uint16_t width, std::uint16_t height, std::uint64_t pixels,
    std::size_t bytes) {
    constexpr std::uint32_t minimum = 2;
    constexpr std::uint32_t clear = 1u << minimum;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> lengths(8193, 1);
    std::uint32_t bits = 0;
    std::uint32_t count = 0;
    std::uint32_t size = minimum + 1;
    std::uint32_t avail = clear + 2;
    std::int64_t old = -1;
    std::uint64_t written = 0;
    const auto put = [&](std::uint32_t code) {
        bits |= code << count;
        count += size;
        while (count >= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
        if (code == clear) {
            size = minimum + 1;
            avail = clear + 2;
            old = -1;
            return;
        }
        if (code == clear + 1) {
            return;
        }
        if (old >= 0) {
            lengths[avail++] = lengths[static_cast<std::size_t>(old)] + 1;
        }
        written += lengths[code];
        old = code;
        if ((avail & ((1u << size) - 1)) == 0 && avail <= 0xFFF) {
            size++;
        }
    };
    // Whether the next code, of the given string length, still fits.
    const auto fits = [&](std::uint32_t length) { return written + length <= pixels && data.size() < bytes; };
    while (fits(1)) {
        put(clear);
        put(0);
        while (avail < 4095 && fits(lengths[old] + 1)) {
            put(avail);
        }
        while (avail < 8100 && fits(lengths[4095])) {
            put(4095);
        }
        if (avail < 4095) {
            break;
        }
    }
    put(clear + 1);
    if (count > 0) {
        data.push_back(static_cast<std::uint8_t>(bits));
    }
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(width),
        static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
        0x81, 0, 0};
    out.resize(out.size() + 12, 0);
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                              static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0, minimum});
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.insert(out.end(), {0x00, 0x3B});
    return out;
}

} // namespace ulmaro::test
