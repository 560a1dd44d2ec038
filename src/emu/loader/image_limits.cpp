#include "loader/image_limits.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/log.h"

namespace ulmaro::loader {

namespace {

constexpr std::uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t scratch_size = 64 * 1024;

std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_type(const std::uint8_t *p, const char (&type)[5]) {
    return std::memcmp(p, type, 4) == 0;
}

// The bytes the header's image data inflates to: per row one filter byte and the row's packed
// pixels, per interlace pass for an interlaced image. 0 when the header is not one the reader
// takes (it refuses such an image itself).
std::uint64_t declared_image_bytes(const std::uint8_t *header, std::uint32_t length) {
    if (length < 13) {
        return 0;
    }
    const std::uint64_t width = be32(header);
    const std::uint64_t height = be32(header + 4);
    const std::uint32_t depth = header[8];
    const std::uint32_t colour = header[9];
    const std::uint32_t interlace = header[12];
    std::uint64_t channels = 0;
    switch (colour) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return 0;
    }
    if ((depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) || interlace > 1) {
        return 0;
    }
    const std::uint64_t bits_per_pixel = channels * depth;
    // Saturating: a header's width and height (each up to 2^32 - 1) can make the product pass
    // 64 bits, which must read as too large, never wrap to a small figure.
    const auto rows_of = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        if (w == 0) {
            return 0;
        }
        std::uint64_t bytes = 0;
        return __builtin_mul_overflow(h, 1 + (w * bits_per_pixel + 7) / 8, &bytes) ? UINT64_MAX : bytes;
    };
    if (interlace == 0) {
        return rows_of(width, height);
    }
    struct pass {
        std::uint64_t x, y, dx, dy;
    };
    constexpr pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const pass &p : adam7) {
        const std::uint64_t w = width > p.x ? (width - p.x + p.dx - 1) / p.dx : 0;
        const std::uint64_t h = height > p.y ? (height - p.y + p.dy - 1) / p.dy : 0;
        if (__builtin_add_overflow(total, rows_of(w, h), &total)) {
            return UINT64_MAX;
        }
    }
    return total;
}

// Inflates the image data chunk by chunk, keeping nothing of the output but its count.
class counting_inflater {
public:
    enum class state { going, ended, too_long, corrupt };

    counting_inflater(std::uint64_t limit, bool zlib_header)
        : limit_(limit)
        , header_left_(zlib_header ? 2 : 0)
        , scratch_(scratch_size) {
        // Raw inflate: the reader checks the zlib header itself and ignores the checksum after the
        // data, so this count does neither.
        started_ = inflateInit2(&stream_, -15) == Z_OK;
        if (!started_) {
            state_ = state::corrupt;
        }
    }
    ~counting_inflater() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }
    counting_inflater(const counting_inflater &) = delete;
    counting_inflater &operator=(const counting_inflater &) = delete;

    state current() const { return state_; }
    std::uint64_t produced() const { return produced_; }

    void feed(const std::uint8_t *data, std::uint32_t size) {
        const std::uint32_t skipped = std::min(size, header_left_);
        header_left_ -= skipped;
        data += skipped;
        size -= skipped;
        if (state_ != state::going || size == 0) {
            return;
        }
        stream_.next_in = const_cast<Bytef *>(data);
        stream_.avail_in = size;
        do {
            stream_.next_out = scratch_.data();
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            produced_ += scratch_.size() - stream_.avail_out;
            if (produced_ > limit_) {
                state_ = state::too_long;
                return;
            }
            if (result == Z_STREAM_END) {
                state_ = state::ended;
                return;
            }
            if (result == Z_BUF_ERROR) {
                return;
            }
            if (result != Z_OK) {
                state_ = state::corrupt;
                return;
            }
        } while (stream_.avail_in != 0 || stream_.avail_out == 0);
    }

private:
    z_stream stream_{};
    bool started_ = false;
    state state_ = state::going;
    std::uint64_t limit_;
    std::uint64_t produced_ = 0;
    std::uint32_t header_left_;
    std::vector<Bytef> scratch_;
};

// Walks a PNG's chunks as the readers do, up to the end chunk: visit(type, body, length) for each,
// stopping when it answers false. The reader grows its buffer to a chunk's claimed length before
// it reads the chunk, so a chunk that claims more than follows would cost up to 2 GiB for nothing:
// such a file is cut short or damaged, and the reader would refuse it anyway once the data ran
// out (false). A last chunk cut inside its checksum still has its length and type, and the reader
// grows its buffer for it all the same (it reads missing bytes as 0, the checksum unchecked), so
// only its data must be there.
template <typename Visit>
bool walk_png_chunks(const std::uint8_t *data, std::uint32_t size, const Visit &visit) {
    std::uint64_t at = sizeof(png_signature);
    while (at + 8 <= size) {
        const std::uint32_t length = be32(data + at);
        const std::uint64_t follow = size - at - 8;
        if (length > follow) {
            LOG_ERROR(loader, "A PNG's chunk at {} claims {} bytes, more than the {} that follow", at, length, follow);
            return false;
        }
        const std::uint8_t *type = data + at + 4;
        if (is_type(type, "IEND") || !visit(type, data + at + 8, length)) {
            return true;
        }
        at += std::uint64_t{length} + 12;
    }
    return true;
}

} // namespace

bool png_data_within_declared(const std::uint8_t *data, std::uint32_t size) {
    if (size < sizeof(png_signature) || std::memcmp(data, png_signature, sizeof(png_signature)) != 0) {
        return true;
    }
    // Apple's variant (a CgBI chunk) keeps its image data as raw deflate, without a zlib header.
    // The reader takes the chunk wherever it comes before the end and inflates all the image data
    // only then, so the whole file is looked through before the data is counted.
    bool raw_deflate = false;
    std::uint32_t headers = 0;
    std::uint64_t declared = 0;
    const bool whole = walk_png_chunks(data, size, [&](const std::uint8_t *type, const std::uint8_t *body, std::uint32_t length) {
        if (is_type(type, "CgBI")) {
            raw_deflate = true;
        } else if (is_type(type, "IHDR") && headers++ == 0) {
            declared = declared_image_bytes(body, length);
        }
        return true;
    });
    if (!whole) {
        return false;
    }
    // A second header fails the reader before it inflates anything.
    if (headers != 1 || declared == 0) {
        return true;
    }
    if (declared > max_png_image_bytes) {
        LOG_ERROR(loader, "A PNG's image data of {} bytes is more than the {} a decode takes on", declared,
            max_png_image_bytes);
        return false;
    }
    // Every image data chunk up to the end, as the reader joins them.
    std::optional<counting_inflater> inflater;
    bool header_seen = false;
    bool within = true;
    walk_png_chunks(data, size, [&](const std::uint8_t *type, const std::uint8_t *body, std::uint32_t length) {
        if (is_type(type, "IHDR")) {
            header_seen = true;
        } else if (is_type(type, "IDAT")) {
            // Image data before the header fails the reader.
            if (!header_seen) {
                return false;
            }
            if (!inflater) {
                inflater.emplace(declared, !raw_deflate);
            }
            inflater->feed(body, length);
            if (inflater->current() == counting_inflater::state::too_long) {
                LOG_ERROR(loader, "A PNG's image data inflates past the {} bytes its header declares", declared);
                within = false;
                return false;
            }
            if (inflater->current() == counting_inflater::state::corrupt) {
                LOG_ERROR(loader, "A PNG's image data is not a deflate stream ({} bytes inflated)",
                    inflater->produced());
                within = false;
                return false;
            }
        }
        return true;
    });
    return within;
}

namespace {

// Walks a JPEG's marker segments as the reader does: visit(marker, at, length) for each segment
// that has a length (at is the segment's first byte after its marker), then the entropy-coded
// data after a scan header up to the next marker that is no stuffed byte and no restart. Stops at
// the end of image, or when visit answers false (then false).
template <typename Visit>
bool walk_jpeg(const std::uint8_t *data, std::uint32_t size, const Visit &visit) {
    // The start of image marker, after as many fill bytes (0xFF) as there are, as the reader
    // takes it.
    std::uint64_t start = 0;
    while (start < size && data[start] == 0xFF) {
        start++;
    }
    if (start < 1 || start >= size || data[start] != 0xD8) {
        return true;
    }
    const auto is_restart = [](std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; };
    std::uint64_t at = start + 1;
    while (at + 1 < size) {
        if (data[at] != 0xFF || data[at + 1] == 0xFF) {
            at++;
            continue;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xD9) {
            break;
        }
        if (marker == 0x00 || marker == 0x01 || is_restart(marker) || at + 3 >= size) {
            at += 2;
            continue;
        }
        const std::uint32_t length = (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        if (!visit(marker, at + 2, length)) {
            return false;
        }
        at += 2 + length;
        if (marker != 0xDA) {
            continue;
        }
        while (at + 1 < size && (data[at] != 0xFF || data[at + 1] == 0x00 || is_restart(data[at + 1]))) {
            at++;
        }
    }
    return true;
}

} // namespace

bool jpeg_within_bounds(const std::uint8_t *data, std::uint32_t size) {
    // Bytes past the end read as 0, as the reader's own reads do.
    const auto byte_at = [&](std::uint64_t at) -> std::uint32_t { return at < size ? data[at] : 0; };
    std::uint32_t scans = 0;
    return walk_jpeg(data, size, [&](std::uint8_t marker, std::uint64_t at, std::uint32_t length) {
        if (marker == 0xC4) {
            // Huffman tables, one after another as the reader takes them while the segment has
            // bytes left: the reader keeps 256 symbols a table and stores as many as the sixteen
            // counts add up to (up to 4,080), past its arrays.
            std::int64_t left = std::int64_t{length} - 2;
            std::uint64_t table = at + 2;
            while (left > 0) {
                std::uint32_t symbols = 0;
                for (std::uint64_t i = 1; i <= 16; i++) {
                    symbols += byte_at(table + i);
                }
                if (symbols > max_jpeg_huffman_symbols) {
                    LOG_ERROR(loader, "A JPEG's Huffman table at {} holds {} symbols, more than {}", table,
                        symbols, max_jpeg_huffman_symbols);
                    return false;
                }
                table += 17 + symbols;
                left -= 17 + std::int64_t{symbols};
            }
        } else if (marker == 0xDA && ++scans > max_jpeg_scans) {
            LOG_ERROR(loader, "A JPEG of more than {} scans is refused", max_jpeg_scans);
            return false;
        }
        return true;
    });
}

bool jpeg_decode_within_budget(const std::uint8_t *data, std::uint32_t size) {
    const auto byte_at = [&](std::uint64_t at) -> std::uint32_t { return at < size ? data[at] : 0; };
    struct component {
        std::uint32_t id, h, v;
    };
    std::vector<component> components;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t h_max = 1;
    std::uint32_t v_max = 1;
    bool progressive = false;
    std::uint64_t cost = 0;
    bool within = walk_jpeg(data, size, [&](std::uint8_t marker, std::uint64_t at, std::uint32_t) {
        if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && components.empty()) {
            // The frame: precision, height, width, and per component its id and sampling factors.
            // The reader takes only the first; a second one fails the decode.
            progressive = marker == 0xC2;
            height = (byte_at(at + 3) << 8) | byte_at(at + 4);
            width = (byte_at(at + 5) << 8) | byte_at(at + 6);
            const std::uint32_t count = byte_at(at + 7);
            for (std::uint32_t i = 0; i < count; i++) {
                const std::uint64_t c = at + 8 + 3 * std::uint64_t{i};
                const component found{byte_at(c), std::max<std::uint32_t>(1, byte_at(c + 1) >> 4),
                    std::max<std::uint32_t>(1, byte_at(c + 1) & 15)};
                h_max = std::max(h_max, found.h);
                v_max = std::max(v_max, found.v);
                components.push_back(found);
            }
            return true;
        }
        if (marker != 0xDA || components.empty()) {
            // A scan before the frame fails the reader.
            return true;
        }
        // The blocks the reader decodes for this scan: a scan of one component covers that
        // component's blocks, one of more covers every unit of h_max x v_max blocks, each listed
        // component's h x v blocks of it.
        const std::uint32_t listed = byte_at(at + 2);
        const std::uint64_t band_at = at + 3 + 2 * std::uint64_t{listed};
        std::uint64_t blocks = 0;
        for (std::uint32_t i = 0; i < listed; i++) {
            const std::uint32_t id = byte_at(at + 3 + 2 * std::uint64_t{i});
            const auto found = std::find_if(components.begin(), components.end(), [&](const component &c) { return c.id == id; });
            if (found == components.end()) {
                continue;
            }
            if (listed == 1) {
                const std::uint64_t w = (std::uint64_t{width} * found->h + h_max - 1) / h_max;
                const std::uint64_t h = (std::uint64_t{height} * found->v + v_max - 1) / v_max;
                blocks += ((w + 7) / 8) * ((h + 7) / 8);
            } else {
                const std::uint64_t units_x = (width + 8 * h_max - 1) / (8 * h_max);
                const std::uint64_t units_y = (height + 8 * v_max - 1) / (8 * v_max);
                blocks += units_x * units_y * found->h * found->v;
            }
        }
        // What a block costs in coefficient decodes: all 64 in a baseline scan; in a progressive
        // one the coefficients of its band, and a DC scan's single decode as much as four.
        std::uint64_t per_block = 64;
        if (progressive) {
            const std::uint32_t first = byte_at(band_at);
            const std::uint32_t last = std::min<std::uint32_t>(byte_at(band_at + 1), 63);
            per_block = first == 0 ? 4 : (last >= first ? last - first + 1 : 0);
        }
        cost += blocks * per_block;
        return cost <= max_jpeg_decode_cost;
    });
    if (!within) {
        LOG_ERROR(loader, "A JPEG of {}x{} pixels whose scans cost more than {} coefficient decodes is refused",
            width, height, max_jpeg_decode_cost);
    }
    return within;
}

namespace {

// Little-endian 16 bits, reading 0 past the end as the reader does.
std::uint32_t le16_at(const std::uint8_t *data, std::uint64_t size, std::uint64_t at) {
    const auto byte_at = [&](std::uint64_t i) -> std::uint32_t { return i < size ? data[i] : 0; };
    return byte_at(at) | (byte_at(at + 1) << 8);
}

} // namespace

bool gif_data_within_declared(const std::uint8_t *data, std::uint32_t size) {
    if (size < 6 || std::memcmp(data, "GIF8", 4) != 0 || (data[4] != '7' && data[4] != '9') || data[5] != 'a') {
        return true;
    }
    const auto byte_at = [&](std::uint64_t at) -> std::uint32_t { return at < size ? data[at] : 0; };
    const std::uint32_t screen_flags = byte_at(10);
    std::uint64_t at = 13;
    if (screen_flags & 0x80) {
        at += 3 * (std::uint64_t{2} << (screen_flags & 7));
    }
    // The blocks before the first image, as the reader skips them (positions past the end read
    // as 0, which ends the walk).
    for (;;) {
        const std::uint32_t tag = byte_at(at++);
        if (tag == 0x2C) {
            break;
        }
        if (tag != 0x21) {
            return true;
        }
        const std::uint32_t extension = byte_at(at++);
        if (extension == 0xF9) {
            const std::uint32_t length = byte_at(at++);
            if (length != 4) {
                // The reader skips this block alone and reads the next tag after it.
                at += length;
                continue;
            }
            at += 4;
        }
        for (std::uint32_t length = byte_at(at++); length != 0; length = byte_at(at++)) {
            at += length;
        }
    }
    const std::uint64_t frame_pixels = std::uint64_t{le16_at(data, size, at + 4)} * le16_at(data, size, at + 6);
    const std::uint32_t frame_flags = byte_at(at + 8);
    at += 9;
    if (frame_flags & 0x80) {
        at += 3 * (std::uint64_t{2} << (frame_flags & 7));
    }
    // The reader writes each code's string from its first pixel on, walking the chain of codes
    // it extends back to its start, even once the frame is full: a code's string is as long as
    // the chain, up to 4,096, whatever the pixels left. The codes are read as the reader reads
    // them, and what their strings cost counted against the frame's pixels (and one string more).
    const std::uint32_t minimum = byte_at(at++);
    if (minimum > 12) {
        return true;
    }
    const std::uint64_t limit = frame_pixels + 4096;
    const std::uint32_t clear = 1u << minimum;
    std::vector<std::uint16_t> lengths(8193, 1);
    std::uint32_t code_size = minimum + 1;
    std::uint32_t code_mask = (1u << code_size) - 1;
    std::uint32_t bits = 0;
    std::uint32_t valid_bits = 0;
    std::uint32_t avail = clear + 2;
    std::int64_t old_code = -1;
    bool first = true;
    std::uint32_t block_left = 0;
    std::uint64_t written = 0;
    for (;;) {
        if (valid_bits < code_size) {
            if (block_left == 0) {
                block_left = byte_at(at++);
                if (block_left == 0) {
                    return true;
                }
            }
            block_left--;
            bits |= byte_at(at++) << valid_bits;
            valid_bits += 8;
            continue;
        }
        const std::uint32_t code = bits & code_mask;
        bits >>= code_size;
        valid_bits -= code_size;
        if (code == clear) {
            code_size = minimum + 1;
            code_mask = (1u << code_size) - 1;
            avail = clear + 2;
            old_code = -1;
            first = false;
            continue;
        }
        if (code == clear + 1 || code > avail || first) {
            return true;
        }
        if (old_code >= 0) {
            if (avail + 1 > 8192) {
                return true;
            }
            lengths[avail++] = static_cast<std::uint16_t>(lengths[static_cast<std::size_t>(old_code)] + 1);
        } else if (code == avail) {
            return true;
        }
        written += lengths[code];
        if (written > limit) {
            LOG_ERROR(loader, "A GIF's image data decodes to more than the {} pixels of its frame", frame_pixels);
            return false;
        }
        if ((avail & code_mask) == 0 && avail <= 0x0FFF) {
            code_size++;
            code_mask = (1u << code_size) - 1;
        }
        old_code = code;
    }
}

std::uint64_t png_kept_text_bytes(const std::uint8_t *data, std::uint32_t size, std::uint64_t limit) {
    if (size < sizeof(png_signature) || std::memcmp(data, png_signature, sizeof(png_signature)) != 0) {
        return 0;
    }
    std::uint64_t kept = 0;
    walk_png_chunks(data, size, [&](const std::uint8_t *type, const std::uint8_t *body, std::uint32_t length) {
        // Where the compressed data starts (after the keyword and the fields that follow it), or
        // the chunk's whole length for text kept as it stands.
        const auto after_nul = [&](std::uint32_t from) -> std::uint32_t {
            const void *nul = from < length ? std::memchr(body + from, 0, length - from) : nullptr;
            return nul ? static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(nul) - body) + 1 : length;
        };
        std::uint32_t compressed_at = length;
        if (is_type(type, "tEXt")) {
            kept += length;
        } else if (is_type(type, "zTXt") || is_type(type, "iCCP")) {
            compressed_at = std::min(length, after_nul(0) + 1);
        } else if (is_type(type, "iTXt")) {
            const std::uint32_t flags = after_nul(0);
            const bool compressed = flags < length && body[flags] != 0;
            const std::uint32_t text = after_nul(after_nul(std::min(length, flags + 2)));
            if (compressed) {
                compressed_at = text;
            } else {
                kept += length;
            }
        }
        if (compressed_at < length) {
            counting_inflater inflater(std::min(png_kept_chunk_bytes, limit - std::min(limit, kept) + 1), true);
            inflater.feed(body + compressed_at, length - compressed_at);
            kept += std::min(inflater.produced(), png_kept_chunk_bytes);
        }
        return kept <= limit;
    });
    return std::min(kept, limit + 1);
}

} // namespace ulmaro::loader
