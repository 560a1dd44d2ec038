// Bitmap pixel data to host pixels: stored (possibly run-length coded) data of every display
// mode the server reads becomes 32-bit pixels, bytes red, green, blue, alpha, rows top to
// bottom without gaps.

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"
#include "loader/mbm.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/impls/bitwise_bitmap.h"
#include "services/fbs/impls/decode.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

// Stored data up to this size is decoded buffer to buffer, larger data stream to stream.
constexpr std::uint64_t buffer_decode_limit = 4194304;

using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
using stream_decoder = void (*)(common::ro_stream &, common::wo_stream &);

bool decoders_of(std::uint32_t type, buffer_decoder &buffer, stream_decoder &stream) {
    switch (type) {
    case 1:
        buffer = common::decompress_rle_8bpp;
        stream = common::decompress_rle_8bpp_stream;
        return true;
    case 2:
        buffer = common::decompress_rle_12bpp;
        stream = common::decompress_rle_12bpp_stream;
        return true;
    case 3:
        buffer = common::decompress_rle_16bpp;
        stream = common::decompress_rle_16bpp_stream;
        return true;
    case 4:
    case 5:
        buffer = common::decompress_rle_24bpp;
        stream = common::decompress_rle_24bpp_stream;
        return true;
    case 6:
        buffer = common::decompress_rle_32bpp;
        stream = common::decompress_rle_32bpp_stream;
        return true;
    default:
        return false;
    }
}

struct pixel_writer {
    common::wo_stream &out;
    bool ok = true;
    void put(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        const std::uint8_t px[4] = {r, g, b, a};
        ok = ok && out.write(px, 4) == 4;
    }
};

std::uint8_t opaque_when_white(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool mask) {
    return !mask || (r == 0xFF && g == 0xFF && b == 0xFF) ? 0xFF : 0;
}

} // namespace

bool fbs_server::decode_bitmap_data(common::ro_stream &source, common::wo_stream &dest, const loader::sbm_header &header,
    std::int32_t byte_width, std::uint32_t compression, bool mask) {
    const std::uint32_t width = header.size_pixels_x;
    const std::uint32_t height = header.size_pixels_y;
    const std::uint64_t stride = byte_width == -1 ? epoc::get_byte_width(width, header.bit_per_pixels)
                                                  : static_cast<std::uint32_t>(byte_width);
    common::ro_stream *input = &source;
    std::vector<std::uint8_t> decoded;
    std::unique_ptr<common::ro_buf_stream> decoded_stream;
    if (compression == 0) {
        source.seek(0, common::seek_where::beg);
    } else {
        buffer_decoder buffer = nullptr;
        stream_decoder stream = nullptr;
        if (!decoders_of(compression, buffer, stream)) {
            LOG_ERROR(service_fbs, "Unsupported compression type {}", header.compression);
            return false;
        }
        // Sizes come from the header, which guest memory or a file gave: 64 bits throughout.
        const std::uint64_t out_size = stride * height;
        if (out_size > 0x100000000ull) {
            LOG_ERROR(service_fbs, "A bitmap of {} bytes is too large to decode", out_size);
            return false;
        }
        decoded.assign(static_cast<std::size_t>(out_size), 0);
        const std::uint64_t data_size =
            header.bitmap_size >= header.header_len ? header.bitmap_size - header.header_len : 0;
        if (data_size <= buffer_decode_limit) {
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(data_size), 0);
            source.read(packed.data(), data_size);
            std::uint64_t room = decoded.size();
            buffer(packed.data(), data_size, decoded.data(), room);
        } else {
            common::wo_buf_stream out(decoded.data(), decoded.size());
            stream(source, out);
        }
        decoded_stream = std::make_unique<common::ro_buf_stream>(decoded.data(), decoded.size());
        input = decoded_stream.get();
    }

    std::int32_t mode = epoc::get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0);
    std::uint64_t row_stride = stride;
    if (compression == 5 && mode == epoc::color16ma) {
        mode = epoc::color16m;
        row_stride = std::uint64_t{width} * 3;
    }
    switch (mode) {
    case epoc::gray2:
    case epoc::gray4:
    case epoc::gray256:
    case epoc::color256:
    case epoc::color64k:
    case epoc::color16m:
    case epoc::color4k:
    case epoc::color16ma:
        break;
    default:
        LOG_ERROR(service_fbs, "Unsupported display mode to convert to ARGB8888 {}", mode);
        return false;
    }

    pixel_writer out{dest};
    for (std::uint32_t y = 0; y < height; y++) {
        const std::uint64_t row_start = row_stride * y;
        input->seek(static_cast<std::int64_t>(row_start), common::seek_where::beg);
        std::uint8_t byte = 0;
        for (std::uint32_t x = 0; x < width; x++) {
            std::uint8_t px[4] = {};
            switch (mode) {
            case epoc::gray2: {
                input->seek(static_cast<std::int64_t>(row_start + (x / 32) * 4), common::seek_where::beg);
                std::uint32_t word = 0;
                if (input->read(&word, 4) != 4) {
                    return false;
                }
                const std::uint8_t v = (word >> (x % 32)) & 1 ? 0xFF : 0;
                out.put(v, v, v, v);
                break;
            }
            case epoc::gray4: {
                if (x % 4 == 0 && input->read(&byte, 1) != 1) {
                    return false;
                }
                const std::uint8_t value = (byte >> (2 * (x % 4))) & 3;
                const auto v = static_cast<std::uint8_t>(value * 85);
                out.put(v, v, v, (!mask || value == 3) ? 0xFF : 0);
                break;
            }
            case epoc::gray256:
                if (input->read(px, 1) != 1) {
                    return false;
                }
                out.put(px[0], px[0], px[0], mask ? px[0] : 0xFF);
                break;
            case epoc::color256: {
                if (input->read(px, 1) != 1) {
                    return false;
                }
                const std::uint32_t entry = palette[px[0]];
                const auto r = static_cast<std::uint8_t>(entry);
                const auto g = static_cast<std::uint8_t>(entry >> 8);
                const auto b = static_cast<std::uint8_t>(entry >> 16);
                out.put(r, g, b, (!mask || (entry & 0xFFFFFF) == 0xFFFFFF) ? 0xFF : 0);
                break;
            }
            case epoc::color64k: {
                if (input->read(px, 2) != 2) {
                    return false;
                }
                const std::uint16_t word = static_cast<std::uint16_t>(px[0] | (px[1] << 8));
                const std::uint8_t r5 = (word >> 11) & 0x1F;
                const std::uint8_t g6 = (word >> 5) & 0x3F;
                const std::uint8_t b5 = word & 0x1F;
                const auto r = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
                const auto g = static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4));
                const auto b = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
                out.put(r, g, b, opaque_when_white(r, g, b, mask));
                break;
            }
            case epoc::color16m:
                if (input->read(px, 3) != 3) {
                    return false;
                }
                out.put(px[2], px[1], px[0], opaque_when_white(px[2], px[1], px[0], mask));
                break;
            case epoc::color4k: {
                if (input->read(px, 2) != 2) {
                    return false;
                }
                const auto r = static_cast<std::uint8_t>((px[1] & 0xF) * 17);
                const auto g = static_cast<std::uint8_t>((px[0] >> 4) * 17);
                const auto b = static_cast<std::uint8_t>((px[0] & 0xF) * 17);
                out.put(r, g, b, opaque_when_white(r, g, b, mask));
                break;
            }
            default:
                if (input->read(px, 4) != 4) {
                    return false;
                }
                out.put(px[2], px[1], px[0], px[3]);
                break;
            }
        }
    }
    return out.ok;
}

bool fbs_server::decode_shared_bitmap(epoc::bitwise_bitmap *record, common::wo_stream &dest, bool mask) {
    if (!record) {
        return false;
    }
    const std::uint8_t *data = record->data_pointer(*this);
    // The record lies in a chunk the guest can write: its data is read only as far as the
    // chunk holding it reaches, and rows past that are not decoded.
    const std::uint64_t available = data ? chunk_bytes_after(data) : 0;
    const std::uint64_t size = record->data_size();
    if (record->header.bitmap_size < record->header.header_len || size > available) {
        LOG_ERROR(service_fbs, "The data of a bitmap record reaches past its chunk; not decoded");
        return false;
    }
    if (record->compression_type() == 0) {
        const std::uint64_t needed =
            std::uint64_t{static_cast<std::uint32_t>(record->byte_width)} * record->header.size_pixels_y;
        if (needed > available) {
            LOG_ERROR(service_fbs, "The rows of a bitmap record reach past its chunk; not decoded");
            return false;
        }
    }
    common::ro_buf_stream source(data, size);
    return decode_bitmap_data(source, dest, record->header, record->byte_width, record->compression_type(), mask);
}

bool fbs_server::decode_mbm_bitmap(loader::mbm_file &file, std::size_t index, common::wo_stream &dest, bool mask) {
    std::uint64_t size = 0;
    if (!file.read_single_bitmap_raw(index, nullptr, size)) {
        return false;
    }
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(size), 0);
    if (!file.read_single_bitmap_raw(index, stored.data(), size)) {
        return false;
    }
    common::ro_buf_stream source(stored.data(), stored.size());
    const loader::sbm_header &header = file.sbm_headers[index];
    return decode_bitmap_data(source, dest, header, -1, header.compression, mask);
}

namespace epoc {

void merge_mask_into_alpha(std::uint8_t *dest, const std::uint8_t *mask, std::int32_t width, std::int32_t height,
    std::int32_t mask_mode, std::int32_t alpha_source) {
    if (!dest || !mask || width <= 0 || height <= 0) {
        return;
    }
    const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    for (std::uint64_t i = 0; i < count; i++) {
        const std::uint8_t *m = mask + 4 * i;
        const auto luminance = static_cast<std::uint8_t>((2 * m[0] + 5 * m[1] + m[2]) >> 3);
        std::uint8_t alpha = 0;
        if (alpha_source == 1) {
            alpha = mask_mode == 1 ? static_cast<std::uint8_t>(255 - luminance) : luminance;
        } else if (alpha_source == 2) {
            alpha = luminance;
        } else {
            alpha = mask_mode == 4 ? m[0] : static_cast<std::uint8_t>(255 - m[3]);
        }
        dest[4 * i + 3] = alpha;
    }
}

} // namespace epoc

} // namespace ulmaro
