/*
 * Supplies 256-colour palettes, either from two tables built at compile time or from the guest's
 * own ROM libraries. The guest's palette is found without running any guest code: the scanners
 * compare instructions at exported functions with known shapes, work out the literal each one
 * loads, and copy the table it points to. All reads of guest code go through one bounds-checked
 * copy, and a shape that does not match gives no result. The server tries palette.dll first and,
 * on older systems, gdi.dll.
 */
#include "services/fbs/requests/palette.h"

#include <cstring>

#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "services/fbs/fbs_server.h"

namespace ulmaro::epoc {

namespace {

// Each argument is a level from 0 to 5, and 5 * 0x33 = 0xFF, so a channel cannot spill into the
// next. x lands in bits 16 to 23.
constexpr std::uint32_t cube(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x * 0x33) << 16 | (y * 0x33) << 8 | (z * 0x33);
}

constexpr std::array<std::uint32_t, 256> make_eka_palette() {
    std::array<std::uint32_t, 256> p{};
    // The cube runs downwards with the high channel changing fastest: k = 1 gives 0xCCFFFF and k =
    // 6 gives 0xFFCCFF. Its two ends are left out: k = 0 would be white and k = 215 black. Black
    // is instead the zero at index 0, and white closes the tail at 255.
    for (std::uint32_t k = 1; k <= 214; k++) {
        p[k] = cube(5 - k % 6, 5 - (k / 6) % 6, 5 - k / 36);
    }
    constexpr std::uint32_t tail[41] = {0xDD00DD, 0xEEEEEE, 0xDDDDDD, 0xBBBBBB, 0xAAAAAA, 0x888888, 0x777777,
        0x555555, 0x444444, 0x222222, 0x111111, 0xEECCFF, 0x99BBFF, 0x88AAFF, 0x77AAFF, 0x55AAFF, 0x44AAFF, 0x33AAFF,
        0x11AAFF, 0x00AAFF, 0x2299FF, 0x1166FF, 0x0066EE, 0x1166EE, 0x1166DD, 0x1166CC, 0x1166BB, 0xFEFEFE, 0x110000,
        0x11BBFF, 0xFEFEFE, 0xFEFEFE, 0xFEFEFE, 0xFEFEFE, 0x00EEFF, 0x0000DD, 0xFF7700, 0x00EE00, 0x339900, 0xCC3300,
        0xFFFFFF};
    for (std::size_t i = 0; i < 41; i++) {
        p[215 + i] = tail[i];
    }
    return p;
}

constexpr std::array<std::uint32_t, 256> make_epoc95_palette() {
    std::array<std::uint32_t, 256> p{};
    // Here the cube runs upwards with the low channel fastest, and is split in two around the 40
    // extra colours. Entry 107 is 0x66FFFF, the end of the first half.
    for (std::uint32_t i = 0; i < 108; i++) {
        p[i] = cube(i / 36, (i / 6) % 6, i % 6);
    }
    constexpr std::uint32_t middle[40] = {0x111111, 0x222222, 0x444444, 0x555555, 0x777777, 0x000011, 0x000022,
        0x000044, 0x000055, 0x000077, 0x001100, 0x002200, 0x004400, 0x005500, 0x007700, 0x110000, 0x220000, 0x440000,
        0x550000, 0x770000, 0x880000, 0xAA0000, 0xBB0000, 0xDD0000, 0xEE0000, 0x008800, 0x00AA00, 0x00BB00, 0x00DD00,
        0x00EE00, 0x000088, 0x0000AA, 0x0000BB, 0x0000DD, 0x0000EE, 0x888888, 0xAAAAAA, 0xBBBBBB, 0xDDDDDD, 0xEEEEEE};
    for (std::size_t i = 0; i < 40; i++) {
        p[108 + i] = middle[i];
    }
    for (std::uint32_t i = 148; i < 256; i++) {
        // Skips the 40 extras, so the cube resumes at step 108: entry 148 is 0x990000 and entry
        // 255 is step 215, white.
        const std::uint32_t c = i - 40;
        p[i] = cube(c / 36, (c / 6) % 6, c % 6);
    }
    return p;
}

constexpr std::array<std::uint32_t, 256> eka_palette = make_eka_palette();
constexpr std::array<std::uint32_t, 256> epoc95_palette = make_epoc95_palette();

constexpr std::uint32_t arm_return_bx = 0xE12FFF1E;
constexpr std::uint32_t arm_return_mov = 0xE1A0F00E;
constexpr std::uint16_t thumb_return = 0x4770;

template <typename T>
std::optional<T> read(const code_image &image, std::uint32_t address) {
    T value{};
    if (!copy_from_code_image(image, address, &value, sizeof(T))) {
        return std::nullopt;
    }
    return value;
}

// The 1,024 bytes at the address the literal holds.
std::optional<palette_entries> palette_at_literal(const code_image &image, std::uint32_t literal) {
    const std::optional<std::uint32_t> address = read<std::uint32_t>(image, literal);
    // A palette of 32-bit words must be word-aligned, so an odd address here means the literal is
    // not a palette pointer.
    if (!address || (*address & 3) != 0) {
        return std::nullopt;
    }
    palette_entries entries{};
    if (!copy_from_code_image(image, *address, entries.data(), sizeof(entries))) {
        return std::nullopt;
    }
    return entries;
}

bool is_arm_return(std::uint32_t word) {
    return word == arm_return_bx || word == arm_return_mov;
}

} // namespace

// Both tables have static storage, so the returned span stays valid for the whole run.
std::span<const std::uint32_t, 256> builtin_palette(epocver version) {
    return version >= epoc95 ? std::span<const std::uint32_t, 256>(epoc95_palette)
                             : std::span<const std::uint32_t, 256>(eka_palette);
}

bool copy_from_code_image(const code_image &image, std::uint32_t address, void *out, std::uint32_t n) {
    if (!image.host || address < image.run_address) {
        return false;
    }
    // The sum is made in 64 bits so that it cannot wrap: offset 0xFFFFFFFC plus 1,024 would come
    // to 1,020 in 32 bits and pass the test.
    const std::uint64_t offset = address - image.run_address;
    if (offset + n > image.size) {
        return false;
    }
    std::memcpy(out, image.host + offset, n);
    return true;
}

// Bit 0 of an export address marks Thumb code and is cleared before reading. When the function at
// check is a bare return, the getter is expected to load the palette's address itself; otherwise,
// or when check cannot be read, it is expected to jump through a function table, a form handled
// for Thumb only.
std::optional<palette_entries> scan_palette_dll_code(const code_image &image, std::uint32_t getter,
    std::uint32_t check) {
    const bool check_thumb = check & 1;
    bool direct = false;
    if (check_thumb) {
        const auto half = read<std::uint16_t>(image, check & ~1u);
        direct = half && *half == thumb_return;
    } else {
        const auto word = read<std::uint32_t>(image, check);
        direct = word && is_arm_return(*word);
    }
    const bool getter_thumb = getter & 1;
    const std::uint32_t a = getter & ~1u;
    if (direct) {
        if (getter_thumb) {
            const auto first = read<std::uint16_t>(image, a);
            const auto second = read<std::uint16_t>(image, a + 2);
            if (!first || !second || (*first & 0xFF00) != 0x4800 || *second != thumb_return) {
                return std::nullopt;
            }
            // A Thumb literal load counts from its own address plus 4, rounded down to a word, in
            // steps of 4 bytes. With a = 0x1002 and a low byte of 1 the literal is at 0x1004 + 4 =
            // 0x1008.
            return palette_at_literal(image, ((a + 4) & ~3u) + 4 * (*first & 0xFF));
        }
        const auto first = read<std::uint32_t>(image, a);
        const auto second = read<std::uint32_t>(image, a + 4);
        // The mask leaves out bit 23, which says whether the 12-bit offset is added or subtracted;
        // both directions are accepted. ARM code counts from the instruction's address plus 8.
        if (!first || !second || (*first & 0xFF7FF000) != 0xE51F0000 || !is_arm_return(*second)) {
            return std::nullopt;
        }
        const std::uint32_t offset = *first & 0xFFF;
        return palette_at_literal(image, (*first & (1u << 23)) ? a + 8 + offset : a + 8 - offset);
    }
    if (!getter_thumb) {
        return std::nullopt;
    }
    // Looks for the five-instruction table jump at 48 halfword positions from the getter's start.
    // Running off the image ends the search, since later positions would lie further out still.
    for (std::uint32_t p = a; p <= a + 94; p += 2) {
        std::uint16_t h[5];
        if (!copy_from_code_image(image, p, h, sizeof(h))) {
            break;
        }
        if (h[0] != 0x0080 || (h[1] & 0xFF00) != 0x4900 || h[2] != 0x1840 || h[3] != 0x6800 || h[4] != 0x4687) {
            continue;
        }
        // The table load is the second instruction, at p + 2, so its base is p + 6. The literal
        // gives the table's address, and the table's first entry gives the function whose own
        // literal load leads to the palette.
        const auto table = read<std::uint32_t>(image, ((p + 6) & ~3u) + 4 * (h[1] & 0xFF));
        const auto function = table ? read<std::uint32_t>(image, *table) : std::nullopt;
        const std::uint32_t f = function ? *function & ~1u : 0;
        const auto load = function ? read<std::uint16_t>(image, f) : std::nullopt;
        if (!load || (*load & 0xFF00) != 0x4800) {
            return std::nullopt;
        }
        return palette_at_literal(image, ((f + 4) & ~3u) + 4 * (*load & 0xFF));
    }
    return std::nullopt;
}

std::optional<palette_entries> scan_gdi_dll_code(const code_image &image, std::uint32_t entry) {
    if (entry & 3) {
        return std::nullopt;
    }
    std::uint32_t w[5];
    if (!copy_from_code_image(image, entry, w, sizeof(w))) {
        return std::nullopt;
    }
    // The whole sequence must match: load the table's address, scale the index by 4, mask it to
    // 256 entries, load the word and return. Only the load's 12-bit offset may vary.
    if ((w[0] & 0xFFFFF000) != 0xE59F3000 || w[1] != 0xE1A00100 || w[2] != 0xE2000FFF || w[3] != 0xE7930000 ||
        w[4] != arm_return_bx) {
        return std::nullopt;
    }
    return palette_at_literal(image, entry + 8 + (w[0] & 0xFFF));
}

} // namespace ulmaro::epoc

namespace ulmaro {

namespace {

// The ROM code of a library, or nothing when it is missing or not execute-in-place.
std::optional<epoc::code_image> rom_code_of(kernel::codeseg *seg) {
    if (!seg || seg->get_code_load_addr() == 0) {
        return std::nullopt;
    }
    std::uint8_t *host = nullptr;
    const std::uint32_t run = seg->get_code_run_addr(nullptr, &host);
    if (!host) {
        return std::nullopt;
    }
    return epoc::code_image{host, run, seg->get_code_size()};
}

} // namespace

// Leaves the palette member as it was when neither library yields a table. A failed scan of
// palette.dll falls through to the gdi.dll attempt, which is made only for versions below epoc81b.
void fbs_server::load_guest_palettes() {
    hle::lib_manager *libs = kern->get_lib_manager();
    if (!libs) {
        return;
    }
    kernel::codeseg *palette_dll = libs->load(common::guest_path(u"palette.dll"));
    if (const std::optional<epoc::code_image> image = rom_code_of(palette_dll)) {
        // An image exists only when the library pointer was not null, so the exports can be asked
        // for here without another check.
        if (const auto found = epoc::scan_palette_dll_code(*image, palette_dll->get_export(3), palette_dll->get_export(4))) {
            palette = *found;
            return;
        }
    }
    if (kern->get_epoc_version() >= epoc81b) {
        return;
    }
    kernel::codeseg *gdi = libs->load(common::guest_path(u"gdi.dll"));
    if (const std::optional<epoc::code_image> image = rom_code_of(gdi)) {
        if (const auto found = epoc::scan_gdi_dll_code(*image, gdi->get_export(164))) {
            palette = *found;
        }
    }
}

} // namespace ulmaro
