/*
 * Turns a driver's read of a bitmap into guest pixels. read_back_bitmap sizes a temporary buffer
 * with driver_read_size, has the driver fill it and passes it to copy_read_back, which converts it
 * pixel by pixel. Sizing and copying both take the row pitch from driver_pitch, so the two agree
 * on where each row starts. A depth that function does not know gives pitch 0, which ends the work
 * before any pixel is touched. At 8 bits a colour becomes either a palette index or a grey level.
 */
#include "services/window/bitmap/read_back.h"

#include "drivers/graphics/command_builder.h"
#include "services/window/display_mode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace ulmaro::epoc {

namespace {

// The driver's row pitch for a read of `width` pixels.
std::size_t driver_pitch(std::int32_t width, std::uint32_t bits_per_pixel) {
    switch (bits_per_pixel) {
    case 8:
    case 24:
    case 32:
        return static_cast<std::size_t>(width) * 4;
    case 12:
    case 16:
        // Rows of 16-bit words are padded to a multiple of four bytes: 3 pixels take 6 bytes and
        // get a pitch of 8, while 4 pixels take exactly 8.
        return (static_cast<std::size_t>(width) * 2 + 3) / 4 * 4;
    default:
        return 0;
    }
}

std::size_t guest_pixel_bytes(std::uint32_t bits_per_pixel) {
    switch (bits_per_pixel) {
    case 8:
        return 1;
    case 12:
    case 16:
        return 2;
    case 24:
        return 3;
    default:
        return 4;
    }
}

std::uint8_t luma(const std::uint8_t *rgba) {
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red
    // gives 76745 / 1000 = 76.
    return static_cast<std::uint8_t>((rgba[0] * 299u + rgba[1] * 587u + rgba[2] * 114u + 500u) / 1000u);
}

// The palette index nearest to each colour met, remembered for the rest of the read.
class palette_matcher {
public:
    explicit palette_matcher(std::span<const std::uint32_t> palette)
        : palette_(palette) {}

    // Searches by squared distance in red, green and blue; alpha takes no part. With only black
    // and white in the palette, grey 100 lies 30000 from black and 72075 from white, so it gets
    // black's index. An empty palette gives 0.
    std::uint8_t index_of(const std::uint8_t *rgba) {
        const std::uint32_t key = rgba[0] << 16 | rgba[1] << 8 | rgba[2];
        if (const auto found = known_.find(key); found != known_.end()) {
            return found->second;
        }
        std::uint8_t best = 0;
        std::uint32_t best_distance = std::numeric_limits<std::uint32_t>::max();
        // An index must fit in one byte, so entries past the first 256 are not considered.
        for (std::size_t i = 0; i < std::min<std::size_t>(palette_.size(), 256); i++) {
            const std::uint32_t entry = palette_[i];
            const int dr = static_cast<int>((entry >> 16) & 0xFF) - rgba[0];
            const int dg = static_cast<int>((entry >> 8) & 0xFF) - rgba[1];
            const int db = static_cast<int>(entry & 0xFF) - rgba[2];
            const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
            // Strictly less, so among equally near entries the lowest index wins.
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<std::uint8_t>(i);
            }
        }
        known_.emplace(key, best);
        return best;
    }

private:
    std::span<const std::uint32_t> palette_;
    std::unordered_map<std::uint32_t, std::uint8_t> known_;
};

} // namespace

std::size_t driver_read_size(vec2 size, std::uint32_t bits_per_pixel) {
    if (size.x <= 0 || size.y <= 0) {
        return 0;
    }
    return driver_pitch(size.x, bits_per_pixel) * static_cast<std::size_t>(size.y);
}

void copy_read_back(const std::uint8_t *driver_pixels, vec2 size, std::uint32_t bits_per_pixel,
    const guest_pixels &dest) {
    const std::size_t pitch = driver_pitch(size.x, bits_per_pixel);
    if (!driver_pixels || !dest.data || pitch == 0 || size.y <= 0 || dest.byte_width <= 0) {
        return;
    }
    const std::size_t pixel_bytes = guest_pixel_bytes(bits_per_pixel);
    const std::int32_t rows = std::min(size.y, dest.height);
    // The width is clamped at 0 before the cast, since a negative one would turn into a huge
    // count. The byte width is counted in whole pixels: 10 bytes at 24 bits hold 3, and the tenth
    // byte is left alone.
    const std::size_t columns = std::min({static_cast<std::size_t>(size.x),
        static_cast<std::size_t>(std::max(dest.width, 0)), static_cast<std::size_t>(dest.byte_width) / pixel_bytes});
    const bool to_palette = bits_per_pixel == 8 && dest.display_mode == color256 && !dest.palette.empty();
    palette_matcher matcher(to_palette ? dest.palette : std::span<const std::uint32_t>());
    for (std::int32_t y = 0; y < rows; y++) {
        const std::uint8_t *in = driver_pixels + static_cast<std::size_t>(y) * pitch;
        std::uint8_t *out = dest.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(dest.byte_width);
        for (std::size_t x = 0; x < columns; x++) {
            switch (bits_per_pixel) {
            case 32: {
                // The guest keeps blue, green, red, alpha from the low byte up.
                const std::uint8_t *p = in + 4 * x;
                const std::uint8_t bgra[4] = {p[2], p[1], p[0], p[3]};
                std::memcpy(out + 4 * x, bgra, 4);
                break;
            }
            case 24: {
                const std::uint8_t *p = in + 4 * x;
                const std::uint8_t bgr[3] = {p[2], p[1], p[0]};
                std::memcpy(out + 3 * x, bgr, 3);
                break;
            }
            case 16:
                std::memcpy(out + 2 * x, in + 2 * x, 2);
                break;
            case 12: {
                // The driver's 4-4-4-4 word has alpha on top; the guest's 4-4-4 word leaves it 0.
                std::uint16_t word;
                // Copied through memcpy because a byte pointer into either buffer need not be
                // aligned for a 16-bit word. A driver word 0xF3A5 reaches the guest as 0x03A5.
                std::memcpy(&word, in + 2 * x, 2);
                word &= 0x0FFF;
                std::memcpy(out + 2 * x, &word, 2);
                break;
            }
            case 8:
                out[x] = to_palette ? matcher.index_of(in + 4 * x) : luma(in + 4 * x);
                break;
            default:
                return;
            }
        }
    }
}

bool read_back_bitmap(drivers::graphics_driver *driver, std::uint64_t bitmap, vec2 size,
    std::uint32_t bits_per_pixel, const guest_pixels &dest) {
    const std::size_t bytes = driver_read_size(size, bits_per_pixel);
    if (bytes == 0) {
        return false;
    }
    std::vector<std::uint8_t> pixels(bytes);
    if (!drivers::read_bitmap(driver, bitmap, vec2(0, 0), size, bits_per_pixel, pixels.data())) {
        return false;
    }
    copy_read_back(pixels.data(), size, bits_per_pixel, dest);
    return true;
}

} // namespace ulmaro::epoc
