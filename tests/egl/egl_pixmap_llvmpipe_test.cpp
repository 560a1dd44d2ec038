// Pixmap surfaces and eglCopyBuffers on llvmpipe over bitmap records laid out as the font and
// bitmap server lays them out (the 76-byte record, its rows right after it) in guest memory,
// which a server of the font and bitmap server's name offers through its port: the guest's
// pixels go up into the surface and the rendering comes back top row first in display modes 8
// (three bytes a pixel, rows padded to twelve bytes), 11 (four bytes, the fourth kept opaque) and
// 12 (four bytes, the fourth the alpha drawn);
// a record whose rows reach past the server's chunk is refused and nothing past it is touched;
// a record the guest rewrites does not move where the rendering is written.

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "dispatch/libraries/egl/egl_pixmap.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "kernel/server.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_bitmap_port.h"
#include "llvmpipe_host.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

constexpr std::uint32_t chunk_offset = 0x1000;
constexpr std::uint32_t chunk_size = 0x1000;
constexpr std::uint8_t guard = 0xA5;

// A server of the font and bitmap server's name whose chunk is a stretch of the test process's
// guest data: records in it are server bitmaps, their pixels at their data offset.
class chunk_fbs final : public service::server, public epoc::fbs_bitmap_port {
public:
    chunk_fbs(kernel_system *kern, std::string name)
        : server(kern, nullptr, nullptr, name, true, false, 2) {}
    std::uint64_t chunk_bytes_after(const void *host) const override {
        const auto *p = static_cast<const std::uint8_t *>(host);
        return p >= begin && p < begin + size ? static_cast<std::uint64_t>(begin + size - p) : 0;
    }
    const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override {
        std::int32_t offset = 0;
        std::memcpy(&offset, record + offsetof(d::egl_bitmap_record, data_offset), 4);
        return record + offset;
    }
    bool live_bitmap(const std::uint8_t *record, epoc::fbs_live_bitmap &out) override {
        const auto found = bitmaps.find(record);
        if (found == bitmaps.end()) {
            return false;
        }
        out = found->second;
        return true;
    }
    std::span<const std::uint32_t, 256> default_palette() const override { return palette; }

    // The server's live bitmaps, by their record.
    std::unordered_map<const std::uint8_t *, epoc::fbs_live_bitmap> bitmaps;
    const std::uint8_t *begin = nullptr;
    std::uint32_t size = 0;
    std::array<std::uint32_t, 256> palette{};
};

struct pixmap_world {
    std::unique_ptr<llvmpipe_host> host = make_llvmpipe_host(vec2(64, 64), "egl_pixmap_llvmpipe");
    egl_world w;
    chunk_fbs *fbs = nullptr;

    pixmap_world() {
        w.egl().set_graphics_driver(&host->driver());
        host->make_current();
        fbs = w.m.kern().create<chunk_fbs>(epoc::get_fbs_server_name_by_epocver(epoc94));
        fbs->begin = w.host<std::uint8_t>(chunk_offset);
        fbs->size = chunk_size;
        // Guard bytes from the chunk's end to the end of the guest data.
        std::vector<std::uint8_t> guards(0x4000 - chunk_offset - chunk_size, guard);
        w.write(chunk_offset + chunk_size, guards.data(), static_cast<std::uint32_t>(guards.size()));
    }
    ~pixmap_world() { host->make_current(); }
    system *sys() { return w.m.sys(); }

    // A record at the offset in the chunk with its rows right after it, which the server knows
    // as a live bitmap of that layout unless `live` is false; the guest's bitmap object naming
    // it, at `object_offset`.
    guest_span<d::fbs_bitmap_object> bitmap(std::uint32_t offset, std::uint32_t object_offset, std::int32_t width,
        std::int32_t height, std::uint32_t mode, std::uint32_t bpp, std::int32_t byte_width,
        const std::vector<std::uint8_t> &rows, bool live = true) {
        d::egl_bitmap_record record{};
        record.uid = d::egl_bitmap_uid;
        record.settings = mode | (mode << 8);
        record.byte_width = byte_width;
        record.header_size = 40;
        record.bitmap_size = 40 + static_cast<std::uint32_t>(byte_width * height);
        record.width = width;
        record.height = height;
        record.bits_per_pixel = bpp;
        record.data_offset = sizeof(record);
        w.write(chunk_offset + offset, &record, sizeof(record));
        if (!rows.empty()) {
            w.write(chunk_offset + offset + sizeof(record), rows.data(), static_cast<std::uint32_t>(rows.size()));
        }
        if (live) {
            epoc::fbs_live_bitmap known;
            known.id = offset;
            epoc::fbs_bitmap_layout &layout = known.layout;
            layout.data = w.host<std::uint8_t>(chunk_offset + offset + sizeof(record));
            layout.capacity = static_cast<std::uint64_t>(byte_width) * height;
            layout.width = static_cast<std::uint32_t>(width);
            layout.height = static_cast<std::uint32_t>(height);
            layout.byte_width = static_cast<std::uint32_t>(byte_width);
            layout.bits_per_pixel = bpp;
            layout.display_mode = static_cast<std::int32_t>(mode);
            fbs->bitmaps[w.host<std::uint8_t>(chunk_offset + offset)] = known;
        }
        const d::fbs_bitmap_object object{{0, 0, w.m.data + chunk_offset + offset}};
        w.write(object_offset, &object, sizeof(object));
        return w.span<d::fbs_bitmap_object>(object_offset);
    }
    std::vector<std::uint8_t> rows_at(std::uint32_t offset, std::size_t size) {
        std::vector<std::uint8_t> out(size);
        std::memcpy(out.data(), w.host<std::uint8_t>(chunk_offset + offset + sizeof(d::egl_bitmap_record)), size);
        return out;
    }
    bool guards_intact() {
        const std::uint8_t *p = w.host<std::uint8_t>(chunk_offset + chunk_size);
        for (std::uint32_t i = 0; i < 0x4000 - chunk_offset - chunk_size; i++) {
            if (p[i] != guard) {
                return false;
            }
        }
        return true;
    }
};

struct mode_case {
    const char *name;
    std::uint32_t mode;
    std::uint32_t bpp;
    std::uint32_t config;
};

}  // namespace

// The guest's rows go up into the surface; a scissored clear over the bottom two GL rows and
// glFinish bring them back: those rows are the last two of the guest's, every other pixel keeps
// its bytes, and padding bytes past the width are left alone.
TEST(egl_pixmap_on_llvmpipe, guest_rows_go_up_and_the_rendering_comes_back_top_row_first) {
    for (const mode_case &c : {mode_case{"mode 8", d::egl_mode_colour16m, 24, 0x04},
             mode_case{"mode 11", d::egl_mode_colour16mu, 32, 0x06},
             mode_case{"mode 12", d::egl_mode_colour16ma, 32, 0x06}}) {
        SCOPED_TRACE(c.name);
        pixmap_world t;
        constexpr std::int32_t width = 5;
        constexpr std::int32_t height = 4;
        const std::uint32_t pixel_bytes = c.bpp / 8;
        // Rows as the server pads them: to 12 bytes in mode 8, 4 in mode 11.
        const auto byte_width = static_cast<std::int32_t>(epoc::get_byte_width(width, c.bpp));
        ASSERT_EQ(byte_width, c.bpp == 24 ? 24 : 20);
        // Pixel (x, y) from the top: bytes (blue, green, red[, alpha]) = (10 x, 40 y + 20, 200 - x, 7); padding 0xEE.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(byte_width) * height, 0xEE);
        for (std::int32_t y = 0; y < height; y++) {
            for (std::int32_t x = 0; x < width; x++) {
                std::uint8_t *p = &rows[static_cast<std::size_t>(y * byte_width) + x * pixel_bytes];
                p[0] = static_cast<std::uint8_t>(10 * x);
                p[1] = static_cast<std::uint8_t>(40 * y + 20);
                p[2] = static_cast<std::uint8_t>(200 - x);
                if (pixel_bytes == 4) {
                    p[3] = 7;
                }
            }
        }
        const guest_span<d::fbs_bitmap_object> pixmap = t.bitmap(0x100, 0x40, width, height, c.mode, c.bpp, byte_width, rows);
        const unsigned surface = d::egl_create_pixmap_surface_emu(t.sys(), 1, c.config, pixmap, {});
        ASSERT_NE(surface, 0u) << std::hex << t.w.take_egl_error();
        const unsigned context = t.w.egl().add_context(std::make_unique<d::egl_context_es1>());
        ASSERT_TRUE(t.w.make_current(context, surface));

        // Blue (0, 0, 255) over GL rows 0 and 1 (the guest's bottom two), columns 1 to 3.
        d::glEnable(t.sys(), 0x0C11);
        d::glScissor(t.sys(), 1, 0, 3, 2);
        d::glClearColor(t.sys(), 0.0f, 0.0f, 1.0f, 1.0f);
        d::glClear(t.sys(), 0x4000);
        d::glFinish(t.sys());
        EXPECT_EQ(d::glGetError(t.sys()), 0u);

        std::vector<std::uint8_t> expected = rows;
        for (std::int32_t y = 0; y < height; y++) {
            for (std::int32_t x = 0; x < width; x++) {
                std::uint8_t *p = &expected[static_cast<std::size_t>(y * byte_width) + x * pixel_bytes];
                if (y >= height - 2 && x >= 1 && x <= 3) {
                    p[0] = 255;
                    p[1] = 0;
                    p[2] = 0;
                    if (c.mode == d::egl_mode_colour16ma) {
                        p[3] = 255;
                    }
                }
                if (c.mode == d::egl_mode_colour16mu) {
                    // The fourth byte of mode 11 is unused: it goes up as 255 and comes back so.
                    p[3] = 255;
                }
            }
        }
        EXPECT_EQ(t.rows_at(0x100, rows.size()), expected);
        t.w.egl().make_current(t.w.thread_id(), 0);
        t.w.egl().destroy_all();
    }
}

// A record whose rows reach past the chunk: pixmap surface creation and eglCopyBuffers both
// refuse it with EGL_BAD_NATIVE_PIXMAP and write nothing, inside or past the chunk; the same
// copy into a record that fits works.
TEST(egl_pixmap_on_llvmpipe, a_record_forged_past_its_chunk_is_refused_and_nothing_is_written) {
    pixmap_world t;
    const unsigned pbuffer = d::eglCreatePbufferSurface(t.sys(), 1, 0x06,
        t.w.attributes(0x200, {0x3057, 16, 0x3056, 16, 0x3038}));
    ASSERT_NE(pbuffer, 0u);
    const unsigned context = t.w.egl().add_context(std::make_unique<d::egl_context_es1>());
    ASSERT_TRUE(t.w.make_current(context, pbuffer));
    d::glClearColor(t.sys(), 1.0f, 0.0f, 0.0f, 1.0f);
    d::glClear(t.sys(), 0x4000);

    // 16 rows of 64 bytes from 0xF00 would end 0x3C4C bytes past the record: beyond the chunk.
    const std::uint32_t forged_at = chunk_size - 0x100;
    std::vector<std::uint8_t> fitting(0x100 - sizeof(d::egl_bitmap_record), 0x11);
    const guest_span<d::fbs_bitmap_object> forged = t.bitmap(forged_at, 0x40, 16, 16, d::egl_mode_colour16mu, 32, 64, fitting);
    EXPECT_EQ(d::egl_create_pixmap_surface_emu(t.sys(), 1, 0x06, forged, {}), 0u);
    EXPECT_EQ(t.w.take_egl_error(), 0x300Au);
    EXPECT_EQ(d::eglCopyBuffers(t.sys(), 1, pbuffer, forged), 0u);
    EXPECT_EQ(t.w.take_egl_error(), 0x300Au);
    EXPECT_EQ(t.rows_at(forged_at, fitting.size()), fitting);
    EXPECT_TRUE(t.guards_intact());

    // A record that fits takes the copy: every pixel red, top row first.
    const guest_span<d::fbs_bitmap_object> fits = t.bitmap(0x100, 0x50, 4, 4, d::egl_mode_colour16mu, 32, 16, {});
    EXPECT_EQ(d::eglCopyBuffers(t.sys(), 1, pbuffer, fits), 1u);
    const std::vector<std::uint8_t> copied = t.rows_at(0x100, 64);
    for (std::size_t i = 0; i < copied.size(); i += 4) {
        EXPECT_EQ(copied[i + 2], 255) << "pixel " << i / 4;
        EXPECT_EQ(copied[i + 1], 0) << "pixel " << i / 4;
    }
    EXPECT_TRUE(t.guards_intact());
    t.w.egl().make_current(t.w.thread_id(), 0);
    t.w.egl().destroy_all();
}

// The guest rewrites its record after making the surface, naming the next bitmap's pixels as its
// own and then a wider byte width: the write-back and eglCopyBuffers still write the server's
// rows of the bitmap and nothing of its neighbour. Once the server freed the bitmap, neither
// writes anything.
TEST(egl_pixmap_on_llvmpipe, a_rewritten_record_does_not_move_the_write) {
    pixmap_world t;
    constexpr std::uint32_t own_at = 0x100;
    constexpr std::uint32_t own_pixels = own_at + sizeof(d::egl_bitmap_record);
    constexpr std::uint32_t next_at = own_pixels + 64;
    constexpr std::uint32_t next_pixels = next_at + sizeof(d::egl_bitmap_record);
    const guest_span<d::fbs_bitmap_object> own =
        t.bitmap(own_at, 0x40, 4, 4, d::egl_mode_colour16mu, 32, 16, std::vector<std::uint8_t>(64, 0x11));
    t.bitmap(next_at, 0x50, 4, 4, d::egl_mode_colour16mu, 32, 16, std::vector<std::uint8_t>(64, 0x22));
    // The neighbour's record and pixels.
    const auto next_bitmap = [&] { return t.rows_at(next_at - sizeof(d::egl_bitmap_record), sizeof(d::egl_bitmap_record) + 64); };
    const std::vector<std::uint8_t> next_before = next_bitmap();
    const unsigned surface = d::egl_create_pixmap_surface_emu(t.sys(), 1, 0x06, own, {});
    ASSERT_NE(surface, 0u) << std::hex << t.w.take_egl_error();
    const unsigned context = t.w.egl().add_context(std::make_unique<d::egl_context_es1>());
    ASSERT_TRUE(t.w.make_current(context, surface));

    const auto rewrite = [&](std::size_t field, std::int32_t value) {
        t.w.write(chunk_offset + own_at + static_cast<std::uint32_t>(field), &value, 4);
    };
    const auto own_rows_are = [&](std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        const std::vector<std::uint8_t> rows = t.rows_at(own_at, 64);
        for (std::size_t i = 0; i < rows.size(); i += 4) {
            if (rows[i] != blue || rows[i + 1] != green || rows[i + 2] != red || rows[i + 3] != 0xFF) {
                return false;
            }
        }
        return true;
    };
    const auto clear = [&](float red, float green, float blue) {
        d::glClearColor(t.sys(), red, green, blue, 1.0f);
        d::glClear(t.sys(), 0x4000);
    };

    rewrite(offsetof(d::egl_bitmap_record, data_offset), static_cast<std::int32_t>(next_pixels - own_at));
    clear(1.0f, 0.0f, 0.0f);
    d::glFinish(t.sys());
    EXPECT_TRUE(own_rows_are(0, 0, 255));

    rewrite(offsetof(d::egl_bitmap_record, byte_width), 48);
    clear(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(d::eglCopyBuffers(t.sys(), 1, surface, own), 1u) << std::hex << t.w.take_egl_error();
    EXPECT_TRUE(own_rows_are(0, 255, 0));
    EXPECT_EQ(next_bitmap(), next_before);

    // Freed: the server knows no bitmap at the record any more.
    t.fbs->bitmaps.erase(t.w.host<std::uint8_t>(chunk_offset + own_at));
    clear(0.0f, 0.0f, 1.0f);
    d::glFinish(t.sys());
    EXPECT_EQ(d::eglCopyBuffers(t.sys(), 1, surface, own), 0u);
    EXPECT_EQ(t.w.take_egl_error(), 0x300Au);
    EXPECT_TRUE(own_rows_are(0, 255, 0));
    EXPECT_EQ(next_bitmap(), next_before);
    EXPECT_TRUE(t.guards_intact());
    t.w.egl().make_current(t.w.thread_id(), 0);
    t.w.egl().destroy_all();
}

}  // namespace ulmaro::test
