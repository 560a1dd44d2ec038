// Extended bitmaps: vector data in place of pixels, rendered into the bitmap's own display mode
// when a client duplicates it. The rendered icon is compared with rsvg-convert's rendering of
// the SVG the icon fixtures carry.

#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fbs_machine.h"
#include "support/captured_log.h"
#include "support/command_output.h"

namespace ulmaro::test {
namespace {

// Creates bitmaps whose data area holds vector bytes, has the server duplicate them, and reads the
// result back through the server-side record. The create request carries only sizes and a mode, so
// the fixture writes the vector bytes into the record afterwards, and this must happen before the
// duplicate, which is what triggers rendering. Rendering converts the record in place: the pointer
// obtained at creation later shows either the ordinary uid with pixels behind it, or the extended
// uid if nothing was drawn. The duplicate answers 0 in both cases, so the tests judge by the uid
// and not by the return code.
constexpr std::int32_t request_create = 14;
constexpr std::int32_t request_duplicate = 16;

struct extended_fixture {
    explicit extended_fixture(epocver version = epoc94)
        : m(version) {
        c = m.make_fbs_client();
        m.connect_fbs(c);
    }

    // An extended bitmap whose data area holds `data`; its record.
    epoc::bitwise_bitmap *make(std::int32_t width, std::int32_t height, std::int32_t mode,
        const std::vector<std::uint8_t> &data, std::uint32_t &id) {
        // Seven 32-bit words make up the 28 bytes sent below. The last is the byte count to
        // reserve, 20 for a bare header, so it has to cover everything copied in afterwards.
        const std::int32_t ext[7] = {width, height, 0, 0, mode, static_cast<std::int32_t>(epoc::extended_bitmap_uid),
            static_cast<std::int32_t>(data.size())};
        const std::uint32_t out = m.answer(c);
        EXPECT_EQ(m.send_fbs(c, request_create,
                      kernel::ipc_arg(m.des8(c.fs, std::string(reinterpret_cast<const char *>(ext), 28), 28), out,
                          fs_flags(arg_des8, arg_des8))),
            0);
        const bitmap_handle_info info = m.read_record<bitmap_handle_info>(c.fs, out);
        epoc::bitwise_bitmap *record = m.record_of(info);
        EXPECT_EQ(record->uid, epoc::extended_bitmap_uid);
        // The request never carried these bytes. Until this copy, the data area does not hold the
        // vector data that a duplicate would render.
        std::memcpy(record->data_pointer(*m.fbs), data.data(), data.size());
        // Duplicates name the bitmap by this server-side id, not by the client's own handle.
        id = info.server_handle;
        return record;
    }

    // Returns only the request's code. The answer descriptor must be there to receive the new
    // handle, but its contents are not read.
    std::int32_t duplicate(std::uint32_t id) {
        return m.send_fbs(c, request_duplicate, kernel::ipc_arg(id, m.answer(c), 0, 0, fs_flags(arg_int, arg_des8)));
    }

    fbs_machine m;
    fbs_client c;
};

// Builds the 20 bytes that precede any vector data: byte 3 holds 20, the same as the length, byte
// 11 the flags and bytes 16 to 19 the fill colour in host byte order. On a little-endian host
// 0x336699 is stored as 99 66 33 00.
std::vector<std::uint8_t> vector_header(std::uint32_t fill, std::uint8_t flags) {
    std::vector<std::uint8_t> data(20, 0);
    data[3] = 20;
    data[11] = flags;
    std::memcpy(data.data() + 16, &fill, 4);
    return data;
}

TEST(fbs_extended, a_fill_colour_gives_a_solid_opaque_bitmap_of_its_mode) {
    // The expected bytes are in memory order, blue first for the 24 and 32-bit cases. The vector's
    // length doubles as the bytes per pixel when the loop below steps along a row.
    struct fill_case {
        std::int32_t mode;
        std::vector<std::uint8_t> pixel;
    };
    // 0x336699: red 0x33, green 0x66, blue 0x99.
    const fill_case cases[] = {
        {12, {0x99, 0x66, 0x33, 0xFF}},
        {11, {0x99, 0x66, 0x33, 0xFF}},
        {8, {0x99, 0x66, 0x33}},
        {7, {0x33, 0x33}}, // (0x33 >> 3) << 11 | (0x66 >> 2) << 5 | 0x99 >> 3 = 0x3333
        {6, {0x33}},
        {4, {0xFF}},
    };
    extended_fixture f;
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::uint32_t id = 0;
        epoc::bitwise_bitmap *record = f.make(5, 3, c.mode, vector_header(0x336699, 0), id);
        EXPECT_EQ(f.duplicate(id), 0);
        EXPECT_EQ(record->uid, epoc::bitwise_bitmap_uid);
        EXPECT_EQ(record->header.compression, 0u);
        EXPECT_EQ(record->compressed_in_ram, 0);
        // 40 bytes plus three rows. If a row takes 20 bytes, as five 4-byte pixels do, that is 40
        // + 60 = 100.
        EXPECT_EQ(record->header.bitmap_size, 40u + static_cast<std::uint32_t>(record->byte_width) * 3);
        const std::uint8_t *data = record->data_pointer(*f.m.fbs);
        for (std::uint32_t y = 0; y < 3; y++) {
            for (std::uint32_t x = 0; x < 5; x++) {
                // Rows are stepped by byte_width and not by five pixels' worth, because a row may
                // be wider than its pixels: at 3 bytes each they end at byte 15.
                const std::uint8_t *p = data + y * record->byte_width + x * c.pixel.size();
                ASSERT_EQ(std::vector<std::uint8_t>(p, p + c.pixel.size()), c.pixel) << x << "," << y;
            }
        }
        // Rendered once: a second duplicate finds an ordinary bitmap.
        EXPECT_EQ(f.duplicate(id), 0);
        EXPECT_EQ(record->header.bitmap_size, 40u + static_cast<std::uint32_t>(record->byte_width) * 3);
    }
}

TEST(fbs_extended, what_is_not_rendered_stays_extended) {
    extended_fixture f;
    std::uint32_t id = 0;
    // 12 bits per pixel, or vector data that is empty.
    epoc::bitwise_bitmap *twelve = f.make(4, 4, 10, vector_header(0x336699, 0), id);
    EXPECT_EQ(f.duplicate(id), 0);
    EXPECT_EQ(twelve->uid, epoc::extended_bitmap_uid);
    epoc::bitwise_bitmap *empty = f.make(4, 4, 12, vector_header(0, 0x20), id);
    // 64 bytes is what 4 x 4 pixels of 4 bytes would occupy, so a render that wrote pixels but
    // left the uid alone would still show up here.
    const std::vector<std::uint8_t> before(empty->data_pointer(*f.m.fbs), empty->data_pointer(*f.m.fbs) + 64);
    EXPECT_EQ(f.duplicate(id), 0);
    EXPECT_EQ(empty->uid, epoc::extended_bitmap_uid);
    EXPECT_EQ(std::vector<std::uint8_t>(empty->data_pointer(*f.m.fbs), empty->data_pointer(*f.m.fbs) + 64), before);
    // A size that reaches past the chunk.
    epoc::bitwise_bitmap *spoiled = f.make(4, 4, 12, vector_header(0x336699, 0), id);
    // Spoiled only after creation has succeeded, so the duplicate is the first request to meet it.
    // The value still fits a signed 32-bit integer, so it does not turn negative.
    spoiled->header.bitmap_size = 0x7FFFFFF0;
    EXPECT_EQ(f.duplicate(id), 0);
    EXPECT_EQ(spoiled->uid, epoc::extended_bitmap_uid);
}

// Straight red, green, blue, alpha of a PNG through cairo.
std::vector<std::uint8_t> png_rgba(const std::string &path, int &w, int &h) {
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    std::vector<std::uint8_t> out;
    // On failure cairo returns a surface in an error state, not null, and it still has to be
    // destroyed. The result is then empty and w and h keep the caller's values.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return out;
    }
    w = cairo_image_surface_get_width(surface);
    h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            std::uint32_t p;
            // A cairo ARGB32 pixel is a native-endian 32-bit word with alpha in the top byte, so
            // it is read whole and split by shifts.
            std::memcpy(&p, data + y * stride + x * 4, 4);
            const std::uint32_t a = p >> 24;
            // Undoes cairo's premultiplied alpha, rounding to nearest: 64 at alpha 128 gives (64 *
            // 255 + 64) / 128 = 128. Alpha 0 would divide by zero and gives 0 instead.
            const auto straight = [&](std::uint32_t v) {
                return static_cast<std::uint8_t>(a ? std::min<std::uint32_t>(255, (v * 255 + a / 2) / a) : 0);
            };
            out.push_back(straight((p >> 16) & 0xFF));
            out.push_back(straight((p >> 8) & 0xFF));
            out.push_back(straight(p & 0xFF));
            out.push_back(static_cast<std::uint8_t>(a));
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

TEST(fbs_extended, vector_data_renders_like_rsvg_convert) {
    const std::string icons = ULMARO_TEST_ICON_DIR;
    const auto dir = std::filesystem::temp_directory_path() / ("ulmaro_fbs_icons_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    extended_fixture f;
    for (const std::string name : {"square", "gradient"}) {
        SCOPED_TRACE(name);
        std::ifstream in(icons + "/nvg/" + name + ".nvg", std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened gives an empty vector, which the next line catches.
        const std::vector<std::uint8_t> nvg((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(nvg.empty());
        // Bit 5: the fill colour is not used, the vector data is.
        std::vector<std::uint8_t> data = vector_header(0x336699, 0x20);
        data.insert(data.end(), nvg.begin(), nvg.end());
        std::uint32_t id = 0;
        epoc::bitwise_bitmap *wide = f.make(32, 32, 12, data, id);
        EXPECT_EQ(f.duplicate(id), 0);
        ASSERT_EQ(wide->uid, epoc::bitwise_bitmap_uid);
        epoc::bitwise_bitmap *grey = f.make(32, 32, 4, data, id);
        EXPECT_EQ(f.duplicate(id), 0);
        ASSERT_EQ(grey->uid, epoc::bitwise_bitmap_uid);

        const std::string png = (dir / (name + ".png")).string();
        command_output("rsvg-convert -w 32 -h 32 -o '" + png + "' '" + icons + "/ref/" + name + ".nvg.svg'");
        // Both start at 0, so a PNG that failed to load stops at the size checks before the empty
        // ref is indexed.
        int w = 0, h = 0;
        const auto ref = png_rgba(png, w, h);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 32);
        const std::uint8_t *ours = wide->data_pointer(*f.m.fbs);
        const std::uint8_t *greys = grey->data_pointer(*f.m.fbs);
        int off = 0;
        for (std::size_t i = 0; i < 32 * 32; i++) {
            const std::uint8_t *r = ref.data() + i * 4;
            // Pixel 70 is row 2, column 6.
            const std::uint8_t *o = ours + (i / 32) * wide->byte_width + (i % 32) * 4;
            int diff = std::abs(o[3] - r[3]);
            // Colours are compared only above alpha 16. Near transparency, dividing by alpha
            // magnifies rounding: at alpha 4 one premultiplied step is about 64 levels.
            if (r[3] > 16) {
                for (int k = 0; k < 3; k++) {
                    // Our pixels are stored blue, green, red and the reference red, green, blue,
                    // hence 2 - k.
                    diff = std::max(diff, std::abs(o[2 - k] - r[k]));
                }
            }
            // A grey bitmap takes the alpha.
            diff = std::max(diff, std::abs(greys[(i / 32) * grey->byte_width + i % 32] - r[3]));
            // Adds one for a pixel whose worst channel, or grey value, is more than 8 levels away.
            off += diff > 8;
        }
        // Integer division makes this 10 of the 1,024 pixels.
        EXPECT_LE(off, 32 * 32 / 100);
    }
    std::filesystem::remove_all(dir);
}

// Vector data whose drawing would cost far more than its bytes is refused in a moment, with one
// log line, and the bitmap stays extended: 4,096 paths that each fill the picture with a
// gradient of their own (a minute of librsvg's time at 1024 x 1024; their SVG alone takes over
// half a second to load) at any size, 512 of them at 1024 x 1024 but not at 32 x 32.
TEST(fbs_extended, vector_data_past_the_draw_budget_stays_extended) {
    // A null logged marks the case that is expected to render.
    struct budget_case {
        const char *file;
        std::int32_t side;
        const char *logged;
    };
    const budget_case cases[] = {
        {"gradient_paths", 1024, "is not drawn: its load would take about"},
        {"gradient_paths", 32, "is not drawn: its load would take about"},
        {"gradient_paths_512", 1024, "is not drawn at 1024x1024: its draw costs past the budget"},
        {"gradient_paths_512", 32, nullptr},
    };
    extended_fixture f;
    for (const budget_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.side));
        std::ifstream in(std::string(ULMARO_TEST_ICON_DIR) + "/hostile/" + c.file + ".nvg", std::ios::binary);
        const std::vector<std::uint8_t> nvg((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(nvg.empty());
        std::vector<std::uint8_t> data = vector_header(0, 0x20);
        data.insert(data.end(), nvg.begin(), nvg.end());
        // Made anew for each case and before the duplicate, so a count does not take in the line
        // of an earlier case.
        captured_log log;
        std::uint32_t id = 0;
        epoc::bitwise_bitmap *record = f.make(c.side, c.side, 12, data, id);
        EXPECT_EQ(f.duplicate(id), 0);
        EXPECT_EQ(record->uid, c.logged ? epoc::extended_bitmap_uid : epoc::bitwise_bitmap_uid);
        // Both refusal messages contain " is not drawn", so the rendered case looks for that
        // shared part and expects none.
        EXPECT_EQ(log.count(c.logged ? c.logged : " is not drawn"), c.logged ? 1 : 0) << log.text();
    }
}

} // namespace
} // namespace ulmaro::test
