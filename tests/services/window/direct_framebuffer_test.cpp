// The direct framebuffer: depth tracking, the scan-line observer, what a redraw uploads and
// draws (changed lines, clipped rectangles, the whole image rotated or scaled), read-back into
// buffers of every depth the driver reads, and modes that ask for more than the chunk holds.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/graphics/graphics_command.h"
#include "kernel/chunk.h"
#include "mem/ntimer.h"
#include "services/window/screen/animation_scheduler.h"
#include "services/window/screen/screen.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "support/recording_graphics_driver.h"
#include "support/screen_modes.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// One recorded bitmap draw, cut down to what the tests compare. The defaulted equality lets whole
// vectors be matched in one check; the angles used here, 0 and 180, are exact as floats, so no
// tolerance is needed.
struct draw {
    rect dest;
    rect source;
    float angle;
    bool operator==(const draw &) const = default;
};

struct framebuffer_fixture {
    // A screen whose buffer chunk holds the bytes given, or as many as the window server makes.
    explicit framebuffer_fixture(const screen_config &config, std::uint64_t chunk_bytes = 0)
        : scr(0, config, false) {
        const vec2 size = config.modes[0].size;
        // A chunk_bytes of zero selects the default size: four bytes a pixel with 100 spare
        // columns a row. For 176 x 208 that is 4 x 276 x 208 = 229632 bytes, well above the 146432
        // of a 32-bit image, so the header and row padding fit too.
        const std::uint64_t bytes = chunk_bytes ? chunk_bytes : 4ull * (size.x + 100) * size.y;
        chunk = machine.kern->create<kernel::chunk>(machine.kern->get_memory_system(), nullptr, "ScreenBuffer0", 0,
            static_cast<std::uint32_t>(bytes), bytes, 3, kernel::chunk_type::normal, kernel::chunk_access::io_mapping,
            kernel::chunk_named, 0xFF);
        // The fill gives the tests a known background: writing 0, 0x12 or 0x33 is then a real
        // change, and untouched padding can be recognised. It has to come before the trackers are
        // reset, since they copy the buffer's bytes as their starting point.
        std::memset(chunk->host_base(), 0xFF, static_cast<std::size_t>(chunk->committed()));
        scr.screen_buffer_chunk = chunk;
        scr.reset_framebuffer_trackers();
        scr.screen_texture = 0x1000;
    }

    std::uint8_t *pixels() { return scr.framebuffer_pixels(); }

    // Keeps the recorded order, so a test checks the sequence of draws as well as their
    // rectangles.
    std::vector<draw> draws() const {
        std::vector<draw> out;
        for (const auto &c : driver.commands) {
            if (c.opcode == drivers::opcode_draw_bitmap) {
                const auto p = drivers::read_payload<drivers::payload::draw_bitmap>(c);
                out.push_back({p.dest_rect, p.source_rect, p.rotation});
            }
        }
        return out;
    }
    std::vector<drivers::payload::update_bitmap> uploads() const {
        std::vector<drivers::payload::update_bitmap> out;
        for (const auto &c : driver.commands) {
            if (c.opcode == drivers::opcode_update_bitmap) {
                out.push_back(drivers::read_payload<drivers::payload::update_bitmap>(c));
            }
        }
        return out;
    }
    // Old commands are dropped first, so draws() and uploads() afterwards describe this redraw
    // alone. The kernel lock is held for the call. With an empty list the whole image is drawn, or
    // just the changed lines once the observer has been started.
    void redraw(const std::vector<guest_rect> &rects = {}) {
        driver.commands.clear();
        std::lock_guard guard(machine.kern->lock());
        scr.redraw_direct_framebuffer(&driver, machine.kern.get(), rects.data(), rects.size());
    }

    // The machine is declared before the driver and the screen so that it is destroyed after them;
    // the screen points at a chunk made by this machine's kernel.
    test::kernel_machine machine;
    test::recording_graphics_driver driver;
    screen scr;
    kernel::chunk *chunk = nullptr;
};

}  // namespace

TEST(direct_framebuffer, the_depth_tracker_switches_to_the_deeper_image_once_written_past_the_shallow_one) {
    // 16-bit buffer, 32-bit display: 176 x 208 x (4 - 2) bytes lie past the 16-bit image.
    framebuffer_fixture f(test::one_mode_config({176, 208}, 11, 7));
    EXPECT_EQ(f.scr.depth_tracker.bytes.size(), 73216u);
    f.scr.start_framebuffer_observer();
    EXPECT_FALSE(f.scr.sync_direct_framebuffer(false));
    EXPECT_EQ(f.scr.buffer_display_mode, 7);

    // This is the last byte of the 32-bit image: 73216 + 73215 = 146431, out of 176 x 208 x 4 =
    // 146432. A tracker that stopped short of the end would miss it.
    f.pixels()[73216 + 73215] = 0x12;
    EXPECT_TRUE(f.scr.sync_direct_framebuffer(false));
    EXPECT_EQ(f.scr.buffer_display_mode, 11);
    EXPECT_EQ(f.scr.framebuffer_observer.line_bytes, 704u);
    const auto &dirty = f.scr.framebuffer_observer.dirty;
    // One byte was written, yet all 208 lines are dirty: with the new depth a line is 704 bytes
    // long, so the earlier line-by-line copy no longer matches the layout.
    EXPECT_EQ(std::count(dirty.begin(), dirty.end(), true), 208);
    EXPECT_FALSE(f.scr.sync_direct_framebuffer(false));
    EXPECT_EQ(f.scr.buffer_display_mode, 11);

    // A reset returns to the shallower mode and copies the deep bytes afresh. The 0x12 becomes
    // part of the baseline, so it does not count as a new write past the 16-bit image.
    f.scr.reset_framebuffer_trackers();
    EXPECT_EQ(f.scr.buffer_display_mode, 7);
    EXPECT_EQ(f.scr.depth_tracker.bytes[73215], 0x12);
}

TEST(direct_framebuffer, sync_without_the_observer_reports_nothing_even_when_the_depth_changes) {
    framebuffer_fixture f(test::one_mode_config({176, 208}, 11, 7));
    // Offset 80000 lies between 73216, where the 16-bit image ends, and 146432, so it triggers the
    // depth switch. The return value of the sync reports changed lines, and without the observer
    // there are none to report.
    f.pixels()[80000] = 0;
    EXPECT_FALSE(f.scr.sync_direct_framebuffer(true));
    EXPECT_EQ(f.scr.buffer_display_mode, 11);
}

TEST(direct_framebuffer, only_changed_lines_are_drawn_and_the_whole_buffer_is_uploaded) {
    framebuffer_fixture f(test::one_mode_config({176, 208}, 12, 12));
    f.scr.start_framebuffer_observer();
    for (const int line : {10, 11, 12, 50}) {
        f.pixels()[line * 704 + 7] = 0;
    }
    EXPECT_TRUE(f.scr.sync_direct_framebuffer(true));
    // The first sync took the new bytes into the observer's copy, so a second one finds no
    // difference. The lines it marked remain dirty, which is why the redraw below still draws
    // them.
    EXPECT_FALSE(f.scr.sync_direct_framebuffer(true));
    f.redraw();
    const std::vector<draw> expected = {
        {rect(0, 10, 176, 3), rect(0, 10, 176, 3), 0.0f},
        {rect(0, 50, 176, 1), rect(0, 50, 176, 1), 0.0f},
    };
    EXPECT_EQ(f.draws(), expected);
    const auto uploads = f.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The upload covers 146432 bytes although four lines changed; the saving is in the draws, not
    // in the upload.
    EXPECT_EQ(uploads[0].size, 704u * 208);
    EXPECT_EQ(uploads[0].dimensions, vec2(176, 208));
    EXPECT_EQ(uploads[0].bitmap, f.scr.direct_framebuffer_bitmap);
    EXPECT_EQ(f.driver.created.size(), 1u);
    // Changed lines stay dirty until a reset; the bitmap is made once.
    f.redraw();
    EXPECT_EQ(f.draws(), expected);
    EXPECT_EQ(f.driver.created.size(), 1u);
}

TEST(direct_framebuffer, whole_image_and_rectangle_redraws) {
    struct redraw_case {
        const char *name;
        std::int32_t rotation;
        std::uint32_t flags;
        float scale;
        std::vector<guest_rect> rects;
        std::vector<draw> expected;
    };
    // Guest rectangles are given by their corners, draws by origin and size: {170, 200, 300, 300}
    // is cut at 176 x 208 and leaves 6 x 8. A flipped draw turns about its destination origin, so
    // that origin is mirrored: (10, 20) becomes (176 - 10, 208 - 20) = (166, 188), and the 20 x 40
    // image then extends up and left from there. Scale enlarges the destination and leaves the
    // source in guest pixels.
    const redraw_case cases[] = {
        {"whole", 0, 0, 1.0f, {}, {{rect(0, 0, 176, 208), rect(0, 0, 176, 208), 0.0f}}},
        {"whole at scale 2", 0, 0, 2.0f, {}, {{rect(0, 0, 352, 416), rect(0, 0, 176, 208), 0.0f}}},
        {"whole flipped", 180, 0, 1.0f, {}, {{rect(176, 208, 176, 208), rect(0, 0, 176, 208), 180.0f}}},
        {"no flip in the newer layout", 180, screen_flag_newer_layout, 1.0f, {},
            {{rect(0, 0, 176, 208), rect(0, 0, 176, 208), 0.0f}}},
        {"rectangles clipped to the screen", 0, 0, 1.0f, {{-10, -10, 50, 50}, {170, 200, 300, 300}},
            {{rect(0, 0, 50, 50), rect(0, 0, 50, 50), 0.0f}, {rect(170, 200, 6, 8), rect(170, 200, 6, 8), 0.0f}}},
        {"rectangle flipped", 180, 0, 1.0f, {{10, 20, 30, 60}},
            {{rect(166, 188, 20, 40), rect(10, 20, 20, 40), 180.0f}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The observer is not started here, so no dirty lines narrow the draws down. A fresh
        // fixture for each case keeps flags and scale from leaking into the next.
        framebuffer_fixture f(test::one_mode_config({176, 208}, 12, 12, c.rotation));
        f.scr.flags |= c.flags;
        f.scr.texture_scale = c.scale;
        f.redraw(c.rects);
        EXPECT_EQ(f.draws(), c.expected);
    }
}

TEST(direct_framebuffer, read_back_packs_the_drivers_pixels_into_each_depth) {
    struct read_case {
        const char *name;
        std::int32_t display;
        std::int32_t rotation;
        std::uint32_t pixel_bytes;
    };
    const read_case cases[] = {
        {"8 bits", 4, 0, 1},
        {"24 bits", 8, 0, 3},
        {"24 bits flipped", 8, 180, 3},
        {"32 bits", 11, 0, 4},
        {"32 bits flipped", 11, 90, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides stay below 256, so a coordinate fits in one byte of the test pixel. At 170
        // pixels a row takes 170 or 510 bytes in the 8- and 24-bit cases, neither a multiple of
        // four, which leaves room for padding at the row's end.
        const vec2 size(170, 20);
        framebuffer_fixture f(test::one_mode_config(size, c.display, c.display, c.rotation));
        // The observer must be running before the read-back, as the last check of the loop depends
        // on the read-back refreshing the observer's copy too.
        f.scr.start_framebuffer_observer();
        // Each pixel carries its own coordinates, so a misplaced one shows where it was read from.
        f.driver.read_pixel = [](std::int32_t x, std::int32_t y) {
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x5A, 0xFF};
        };
        f.scr.read_back_to_framebuffer(&f.driver);
        const std::uint32_t stride = f.scr.get_byte_width_for_mode(c.display);
        // A rotation of 90 is expected to flip just as 180 does. Rows are mirrored and columns are
        // not: with 20 rows, buffer row 0 holds the driver's row 19.
        const bool flip = c.rotation != 0;
        for (std::int32_t y = 0; y < size.y; y++) {
            const std::uint8_t *row = f.pixels() + y * stride;
            const std::int32_t source_row = flip ? size.y - 1 - y : y;
            // Steps of 13 keep the check quick and still reach the last column, 13 x 13 = 169,
            // next to the padding.
            for (std::int32_t x = 0; x < size.x; x += 13) {
                const std::uint8_t expected[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(source_row),
                    0x5A, 0xFF};
                ASSERT_EQ(std::memcmp(row + x * c.pixel_bytes, expected, c.pixel_bytes), 0) << x << "," << y;
            }
            // Row padding keeps its bytes.
            for (std::uint32_t b = size.x * c.pixel_bytes; b < stride; b++) {
                ASSERT_EQ(row[b], 0xFF);
            }
        }
        // The image read back is not a change of the guest's.
        EXPECT_FALSE(f.scr.sync_direct_framebuffer(true));
    }
}

// At an internal resolution above 1x the screen texture is larger than the guest's buffer: the
// read-back (after a mode switch or a snapshot load) gives the whole picture at the guest's size,
// each pixel from the middle of the texels it was drawn into, not the texture's top-left corner.
TEST(direct_framebuffer, read_back_at_a_higher_internal_resolution_gives_the_whole_picture) {
    struct scale_case {
        const char *name;
        std::int32_t display;
        float scale;
        std::uint32_t pixel_bytes;
    };
    const scale_case cases[] = {{"32 bits at 2x", 11, 2.0f, 4}, {"24 bits at 3x", 8, 3.0f, 3}, {"8 bits at 2x", 4, 2.0f, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const vec2 size(176, 208);
        framebuffer_fixture f(test::one_mode_config(size, c.display, c.display));
        f.scr.texture_scale = c.scale;
        // Scaled coordinates pass 255 (column 175 at 3x is read at 526), so each is split into a
        // low and a high byte. The shallower depths compare just the leading bytes of this
        // pattern.
        f.driver.read_pixel = [](std::int32_t x, std::int32_t y) {
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
        };
        f.scr.read_back_to_framebuffer(&f.driver);
        const std::uint32_t stride = f.scr.get_byte_width_for_mode(c.display);
        const auto scale = static_cast<std::int32_t>(c.scale);
        for (std::int32_t y = 0; y < size.y; y += 7) {
            for (std::int32_t x = 0; x < size.x; x += 5) {
                // The middle texel of the block a guest pixel covers: at 3x pixel 10 spans texels
                // 30 to 32 and gives 31, at 2x it spans 20 and 21 and gives 21.
                const std::int32_t tx = x * scale + scale / 2;
                const std::int32_t ty = y * scale + scale / 2;
                const std::uint8_t texel[4] = {static_cast<std::uint8_t>(tx), static_cast<std::uint8_t>(tx >> 8),
                    static_cast<std::uint8_t>(ty), static_cast<std::uint8_t>(ty >> 8)};
                ASSERT_EQ(std::memcmp(f.pixels() + y * stride + x * c.pixel_bytes, texel, c.pixel_bytes), 0)
                    << x << "," << y;
            }
        }
    }
}

TEST(direct_framebuffer, a_mode_larger_than_the_chunk_shows_what_fits) {
    // 704 x 208 bytes asked for, 64 KiB held: 93 rows fit after the header.
    test::captured_log log;
    framebuffer_fixture f(test::one_mode_config({176, 208}, 11, 11), 0x10000);
    // The header takes 32 bytes and leaves 65504. 93 rows of 704 bytes need 65472, a 94th would
    // need 66176.
    const std::uint64_t capacity = f.scr.framebuffer_capacity();
    ASSERT_EQ(capacity, 0x10000u - 32);
    f.scr.start_framebuffer_observer();
    // The fill is bounded by the capacity, as the mode's full 146432 bytes would run past the
    // chunk. It changes each of the 93 lines that fit, so they merge into one draw.
    std::memset(f.pixels(), 0x33, capacity);
    EXPECT_TRUE(f.scr.sync_direct_framebuffer(true));
    f.redraw();
    const auto uploads = f.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_LE(uploads[0].size, capacity);
    EXPECT_EQ(uploads[0].dimensions, vec2(176, 93));
    EXPECT_EQ(f.draws(), (std::vector<draw>{{rect(0, 0, 176, 93), rect(0, 0, 176, 93), 0.0f}}));

    f.driver.read_pixel = [](std::int32_t, std::int32_t) { return std::array<std::uint8_t, 4>{1, 2, 3, 4}; };
    f.scr.read_back_to_framebuffer(&f.driver);
    // Row 92 is the last one that fits, so the read-back must reach it without going on to the
    // rows that have no memory.
    EXPECT_EQ(f.pixels()[92 * 704], 1);
    // The message appears once, although the observer, the redraw and the read-back all meet the
    // same shortage. The log is created ahead of the fixture so that it also catches anything
    // written during construction.
    EXPECT_EQ(log.count("only what fits is shown"), 1);
}

TEST(direct_framebuffer, a_full_redraw_by_the_scheduler_redraws_every_line_of_an_observed_buffer) {
    framebuffer_fixture f(test::one_mode_config({176, 208}, 12, 12));
    f.scr.start_framebuffer_observer();
    f.scr.screen_texture = 0;
    // The guest writes nothing in this test, so the observer alone would have no line to draw; the
    // flag is what makes all 208 lines count as changed.
    f.scr.flags |= screen_flag_full_redraw;
    animation_scheduler sched(f.machine.kern.get(), &f.machine.timing, 1);
    sched.schedule(&f.driver, &f.scr, 0);
    f.machine.timing.advance_manually(1000);
    EXPECT_EQ(f.draws(), (std::vector<draw>{{rect(0, 0, 176, 208), rect(0, 0, 176, 208), 0.0f}}));
}

TEST(direct_framebuffer, the_refresh_redraws_what_the_guest_wrote_every_16666_microseconds) {
    // Declared before the server's machine so that it outlives the server, which is handed its
    // address.
    test::recording_graphics_driver driver;
    test::window_server_machine m(epoc91, [] { return window_device_info{true, false, 0x20002E69}; });
    m.server->set_graphics_driver(&driver);
    screen *scr = m.server->get_screens();
    m.server->map_direct_framebuffer(0);
    const std::int32_t refresh = m.machine.timing.find_event_type("directFramebufferRefresh");
    ASSERT_GE(refresh, 0);
    // Mapping a second time must not start a second refresh; otherwise two pending times would
    // show up in the check below.
    m.server->map_direct_framebuffer(0);
    // Reads the pending events anew at each call, so the same helper serves before and after time
    // advances.
    const auto refreshes = [&] {
        std::vector<std::uint64_t> times;
        for (const auto &evt : m.machine.timing.scheduled_events()) {
            if (evt.type_id == refresh) {
                times.push_back(evt.time);
            }
        }
        return times;
    };
    EXPECT_EQ(refreshes(), std::vector<std::uint64_t>{16666});

    const std::uint32_t stride = scr->get_byte_width_for_mode(scr->buffer_display_mode);
    scr->framebuffer_pixels()[5 * stride] = 0;
    m.machine.timing.advance_manually(16666);
    std::vector<rect> drawn;
    for (const auto &c : driver.commands) {
        if (c.opcode == drivers::opcode_draw_bitmap) {
            drawn.push_back(drivers::read_payload<drivers::payload::draw_bitmap>(c).source_rect);
        }
    }
    EXPECT_EQ(drawn, std::vector<rect>{rect(0, 5, scr->current_mode().size.x, 1)});
    // The refresh queues its successor one period on, 16666 + 16666 = 33332, and leaves exactly
    // one pending.
    EXPECT_EQ(refreshes(), std::vector<std::uint64_t>{33332});
}
