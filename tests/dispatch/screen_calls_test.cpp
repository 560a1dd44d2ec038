// The screen calls on a started system with a window server: frame waits on the real time base
// (at once, on the timing thread, cancelled, for a thread that ended, after a snapshot load and
// after a save state), posted buffers through the screen texture, and the fast blit beside a
// byte-slicing reference in Python.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dispatch/screen.h"
#include "dispatch_fixture.h"
#include "drivers/graphics/command_builder.h"
#include "mem/ntimer.h"
#include "services/window/screen/screen.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/recording_graphics_driver.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

struct screen_calls_test : ::testing::Test {
    test::dispatch_machine m{"screen_calls", epoc94, true};

    epoc::screen *first_screen() { return m.winserv->get_screens(); }
    mem::ntimer &timing() { return *m.t.sys->get_ntimer(); }
    dispatch::screen_post_transferer &posting() { return m.d->get_screen_posting(); }

    // The frame pacing starts with a frame due at once; later waits are about a frame long.
    void start_pacing() {
        const std::uint32_t throwaway = m.pending_status(0x3F0);
        m.call_with(0x3, {0, throwaway});
        ASSERT_EQ(m.word(throwaway), 0);
    }

    // Chunk memory of the process: `committed` bytes from its base, then pages that are not.
    std::uint32_t part_mapped(std::uint32_t committed, std::uint32_t reserved) {
        auto *c = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), m.pr, "part", 0, committed, reserved, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        return c->base(m.pr);
    }
};

}  // namespace

TEST_F(screen_calls_test, frame_waits_complete_on_the_time_base) {
    ASSERT_NE(first_screen(), nullptr);
    const std::uint32_t due = m.pending_status(0x100);
    m.call_with(0x3, {0, due});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
    EXPECT_EQ(m.word(due), 0);

    // The next frame is a frame away: the timing thread completes the request.
    const std::uint32_t later = m.pending_status(0x110);
    m.call_with(0x3, {0, later});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
    EXPECT_TRUE(m.wait_until([&] { return m.word(later) == 0; }));

    // No such screen: 0, the request untouched, no waiter.
    const std::uint64_t next = posting().next_waiter_id();
    const std::uint32_t none = m.pending_status(0x120);
    m.call_with(0x3, {7, none});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
    EXPECT_EQ(m.word(none), request_pending);
    EXPECT_EQ(posting().next_waiter_id(), next);
}

TEST_F(screen_calls_test, a_cancel_takes_the_lowest_waiter_of_the_thread_and_status) {
    start_pacing();
    timing().set_paused(true);
    const std::uint32_t status = m.pending_status(0x100);
    const std::uint64_t first = posting().next_waiter_id();
    m.call_with(0x3, {0, status});
    m.call_with(0x3, {0, status});
    ASSERT_EQ(posting().copy_waiters().size(), 2u);

    // Another status has no waiter.
    m.call_with(0x4, {0, m.pending_status(0x110)});
    EXPECT_EQ(posting().copy_waiters().size(), 2u);

    m.call_with(0x4, {0, status});
    EXPECT_EQ(m.word(status), -3);
    const dispatch::vsync_waiter_map left = posting().copy_waiters();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, first + 1);

    // The other one still completes with 0.
    m.pending_status(0x100);
    timing().set_paused(false);
    EXPECT_TRUE(m.wait_until([&] { return m.word(status) == 0; }));
}

TEST_F(screen_calls_test, a_waiter_whose_thread_ended_is_not_written) {
    kernel::thread *gone = m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), m.pr,
        kernel::local_access, "gone", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
    const std::uint32_t gone_status = m.pending_status(0x100);
    const std::uint32_t live_status = m.pending_status(0x110);
    timing().set_paused(true);
    posting().add_vsync_waiter(1000, epoc::notify_info(gone_status, gone));
    // Events fire in due order on one thread: once the later one is done, so is the first.
    posting().add_vsync_waiter(3000, epoc::notify_info(live_status, m.thr));
    {
        const std::lock_guard guard(m.kern().lock());
        ASSERT_TRUE(m.kern().destroy(gone));
    }
    timing().set_paused(false);
    EXPECT_TRUE(m.wait_until([&] { return m.word(live_status) == 0; }));
    EXPECT_EQ(m.word(gone_status), request_pending);
}

TEST_F(screen_calls_test, restored_waiters_complete_after_a_snapshot_load) {
    start_pacing();
    timing().set_paused(true);
    const std::uint32_t status = m.pending_status(0x100);
    m.call_with(0x3, {0, status});
    const std::unique_ptr<dispatcher_snapshot> snap = m.snapshot();
    const std::uint64_t saved_id = posting().copy_waiters().begin()->first;
    m.call_with(0x4, {0, status});
    ASSERT_EQ(m.word(status), -3);
    ASSERT_TRUE(posting().copy_waiters().empty());

    m.pending_status(0x100);
    m.load(*snap);
    ASSERT_EQ(posting().copy_waiters().size(), 1u);
    EXPECT_GT(posting().next_waiter_id(), saved_id);
    timing().set_paused(false);
    EXPECT_TRUE(m.wait_until([&] { return m.word(status) == 0; }));
}

TEST_F(screen_calls_test, a_save_state_keeps_a_waiting_frame) {
    // With a graphics driver the save takes the EGL copy too, empty while no EGL object exists.
    test::recording_graphics_driver driver;
    m.t.sys->set_graphics_driver(&driver);
    start_pacing();
    // A screen of one frame a second: the wait outlasts the save.
    first_screen()->refresh_rate = 1;
    start_pacing();
    const std::uint32_t status = m.pending_status(0x100);
    m.call_with(0x3, {0, status});
    ASSERT_EQ(m.t.sys->save_state(), state_done);
    m.call_with(0x4, {0, status});
    ASSERT_EQ(m.word(status), -3);

    // The load brings the pending status back and the waiter with it, due at the next frame
    // (at once, the rate having changed), which completes it.
    first_screen()->refresh_rate = 60;
    ASSERT_EQ(m.t.sys->load_state(1), state_done);
    EXPECT_TRUE(m.wait_until([&] { return m.word(status) == 0; }));
    m.t.sys->set_graphics_driver(nullptr);
}

namespace {

struct posted {
    std::uint32_t address;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t format;
};

}  // namespace

TEST_F(screen_calls_test, posted_buffers_go_through_the_screen_texture) {
    test::recording_graphics_driver driver;
    m.t.sys->set_graphics_driver(&driver);
    const std::uint32_t pixels = test::make_guest_data(m.kern(), m.pr, 0x40000);
    std::vector<std::uint8_t> bytes(0x40000);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    }
    ASSERT_TRUE(m.pr->get_memory().write(pixels, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    dispatch::posting_info info{{3, 4, 0, 0}, {1, 2, 101, 52}, {0, 0, 100, 50}, {}};

    const auto post = [&](const posted &p) {
        driver.commands.clear();
        driver.uploads.clear();
        dispatch::post_screen_buffer(m.sys(), 5, 0, ptr<const std::uint8_t>(pixels), p.width, p.height,
            static_cast<int>(p.format), m.put(0x40, info));
    };
    const auto drawn_texture = [&]() -> std::optional<drivers::handle> {
        for (const drivers::graphics_command &c : driver.commands) {
            if (c.opcode == drivers::opcode_draw_bitmap) {
                return drivers::read_payload<drivers::payload::draw_bitmap>(c).source;
            }
        }
        return std::nullopt;
    };

    // 175 pixels of RGB565 make rows of 352 bytes.
    post({pixels, 175, 10, dispatch::post_format_rgb565});
    ASSERT_EQ(driver.created_textures.size(), 1u);
    const drivers::handle texture = driver.created_textures[0];
    ASSERT_EQ(driver.uploads.size(), 1u);
    EXPECT_EQ(driver.uploads[0].texture, texture);
    EXPECT_EQ(driver.uploads[0].pixels, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 352 * 10));
    EXPECT_EQ(drawn_texture(), texture);
    for (const drivers::graphics_command &c : driver.commands) {
        if (c.opcode == drivers::opcode_draw_bitmap) {
            const auto d = drivers::read_payload<drivers::payload::draw_bitmap>(c);
            EXPECT_EQ(d.dest_rect, rect(4, 6, 100, 50));
            EXPECT_EQ(d.source_rect, rect(0, 0, 100, 50));
        }
    }

    // Smaller of the same format: the texture stays. Larger: replaced. Another format: replaced.
    post({pixels, 100, 8, dispatch::post_format_rgb565});
    EXPECT_EQ(driver.created_textures.size(), 1u);
    ASSERT_EQ(driver.uploads.size(), 1u);
    EXPECT_EQ(driver.uploads[0].texture, texture);
    EXPECT_EQ(driver.uploads[0].pixels.size(), 200u * 8);
    post({pixels, 240, 12, dispatch::post_format_rgb565});
    ASSERT_EQ(driver.created_textures.size(), 2u);
    EXPECT_EQ(drawn_texture(), driver.created_textures[1]);
    post({pixels, 240, 12, dispatch::post_format_xrgb8888});
    ASSERT_EQ(driver.created_textures.size(), 3u);
    ASSERT_EQ(driver.uploads.size(), 1u);
    EXPECT_EQ(driver.uploads[0].pixels.size(), 4u * 240 * 12);
    post({pixels, 33, 2, dispatch::post_format_rgb888});
    ASSERT_EQ(driver.uploads.size(), 1u);
    EXPECT_EQ(driver.uploads[0].pixels.size(), 100u * 2);

    // A format not in the list and a buffer running into unmapped pages upload nothing and
    // draw with no texture.
    test::captured_log log;
    post({pixels, 16, 16, 0x1000003});
    EXPECT_TRUE(driver.uploads.empty());
    EXPECT_EQ(drawn_texture(), drivers::handle{0});
    EXPECT_EQ(log.count("Unhandled format 0x1000003!"), 1);
    const std::uint32_t partial = part_mapped(0x1000, 0x10000);
    dispatch::post_screen_buffer(m.sys(), 5, 0, ptr<const std::uint8_t>(partial), 64, 64,
        static_cast<int>(dispatch::post_format_rgb565), m.put(0x40, info));
    EXPECT_TRUE(driver.uploads.empty());
    EXPECT_EQ(drawn_texture(), drivers::handle{0});

    // Screen 11 gets no texture, whatever the window server has.
    drivers::graphics_command_builder builder;
    EXPECT_EQ(posting().transfer(&driver, builder, 11, m.pr, ptr<const std::uint8_t>(pixels), vec2(8, 8),
                  dispatch::post_format_rgb565),
        0u);
    EXPECT_EQ(posting().transfer(&driver, builder, -1, m.pr, ptr<const std::uint8_t>(pixels), vec2(8, 8),
                  dispatch::post_format_rgb565),
        0u);
    m.t.sys->set_graphics_driver(nullptr);
}

namespace {

struct blit_case {
    std::uint32_t destination_offset;
    std::int32_t destination_x;
    std::int32_t destination_y;
    std::uint32_t destination_stride;
    std::uint32_t source_stride;
    std::uint32_t source_width;
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

constexpr std::uint32_t blit_area = 0x8000;

}  // namespace

TEST_F(screen_calls_test, fast_blit_matches_the_reference) {
    const blit_case cases[] = {
        // One copy: equal strides, full width rows, left and x 0.
        {0, 0, 3, 480, 480, 240, 0, 5, 240, 25},
        // One copy with a stride that is not a whole number of pixels.
        {0, 0, 0, 130, 130, 64, 0, 2, 64, 9},
        // Rows: 16-bit pixels, offsets on both sides.
        {0, 7, 4, 352, 480, 240, 10, 3, 57, 40},
        // 24-bit pixels, unaligned strides.
        {16, 3, 1, 531, 531, 177, 5, 0, 100, 20},
        // 32-bit pixels into a narrower destination.
        {0, 0, 0, 256, 1024, 256, 100, 7, 164, 30},
        // A rectangle wider than the width word: bytes per pixel from the stride.
        {0, 2, 2, 200, 200, 40, 0, 0, 50, 10},
        // Empty and inverted rectangles copy nothing.
        {0, 0, 0, 100, 100, 50, 10, 10, 10, 20},
        {0, 0, 0, 100, 100, 50, 10, 20, 30, 10},
        // A width word of 0 and one wider than the stride (0 bytes per pixel) copy nothing.
        {0, 0, 0, 100, 100, 0, 0, 0, 10, 10},
        {0, 0, 0, 100, 100, 200, 0, 0, 10, 10},
    };
    const std::uint32_t base = test::make_guest_data(m.kern(), m.pr, 2 * blit_area);
    const std::string dir = testing::TempDir() + "fast_blit_" + std::to_string(::getpid()) + "_";
    std::vector<std::uint8_t> source(blit_area);
    for (std::size_t i = 0; i < source.size(); i++) {
        source[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 3 + 1);
    }
    const std::vector<std::uint8_t> initial(blit_area, 0xEE);
    const auto write_file = [](const std::string &path, const std::vector<std::uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write_file(dir + "source", source);
    write_file(dir + "initial", initial);

    std::vector<std::vector<std::uint8_t>> ours;
    std::ostringstream json;
    json << "[";
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const blit_case &c = cases[i];
        ASSERT_TRUE(m.pr->get_memory().write(base, source.data(), blit_area));
        ASSERT_TRUE(m.pr->get_memory().write(base + blit_area, initial.data(), blit_area));
        dispatch::fast_blit_info info{base + blit_area + c.destination_offset, base, c.destination_x, c.destination_y,
            c.destination_stride, c.source_stride, c.source_width, 0, c.left, c.top, c.right, c.bottom};
        dispatch::fast_blit(m.sys(), 2, m.put(0x40, info));
        std::vector<std::uint8_t> out(blit_area);
        ASSERT_TRUE(m.pr->get_memory().read(base + blit_area, out.data(), blit_area));
        ours.push_back(std::move(out));
        json << (i ? "," : "") << "{\"source_file\":\"" << dir << "source\",\"destination_file\":\"" << dir
             << "initial\",\"out_file\":\"" << dir << "out" << i << "\",\"destination_x\":" << c.destination_x
             << ",\"destination_y\":" << c.destination_y << ",\"destination_stride\":" << c.destination_stride
             << ",\"source_stride\":" << c.source_stride << ",\"source_width\":" << c.source_width
             << ",\"left\":" << c.left << ",\"top\":" << c.top << ",\"right\":" << c.right << ",\"bottom\":" << c.bottom
             << ",\"offset\":" << c.destination_offset << "}";
    }
    json << "]";
    const std::string cases_text = json.str();
    write_file(dir + "cases.json", std::vector<std::uint8_t>(cases_text.begin(), cases_text.end()));
    // The reference addresses the destination from the buffer's start; the offset goes in its
    // own copy of the initial bytes.
    ASSERT_EQ(test::command_output(std::string(ULMARO_PYTHON) + " " + test::shell_quoted(ULMARO_FAST_BLIT_REFERENCE) +
                  " < " + test::shell_quoted(dir + "cases.json")),
        "ok\n");
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        std::ifstream in(dir + "out" + std::to_string(i), std::ios::binary);
        std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(expected.size(), blit_area);
        const std::uint32_t offset = cases[i].destination_offset;
        std::vector<std::uint8_t> shifted(initial);
        std::copy(expected.begin(), expected.end() - offset, shifted.begin() + offset);
        EXPECT_EQ(ours[i], shifted);
        std::remove((dir + "out" + std::to_string(i)).c_str());
    }
    for (const char *name : {"source", "initial", "cases.json"}) {
        std::remove((dir + name).c_str());
    }
}

TEST_F(screen_calls_test, fast_blit_stops_at_memory_not_mapped) {
    const std::uint32_t source = test::make_guest_data(m.kern(), m.pr, 0x10000);
    const std::uint32_t destination = part_mapped(0x1000, 0x10000);
    std::vector<std::uint8_t> pattern(0x10000);
    for (std::size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<std::uint8_t>(i * 5 + 3);
    }
    ASSERT_TRUE(m.pr->get_memory().write(source, pattern.data(), 0x10000));

    // Rows of 400 bytes, 512 apart: the ninth row would cross the committed page's end.
    test::captured_log log;
    dispatch::fast_blit_info rows{destination, source, 0, 0, 512, 512, 128, 0, 0, 0, 100, 20};
    dispatch::fast_blit(m.sys(), 2, m.put(0x40, rows));
    EXPECT_EQ(log.count("reaches memory not mapped, stopped"), 1);
    std::vector<std::uint8_t> out(0x1000);
    ASSERT_TRUE(m.pr->get_memory().read(destination, out.data(), 0x1000));
    for (std::uint32_t row = 0; row < 8; row++) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(std::equal(out.begin() + row * 512, out.begin() + row * 512 + 400, pattern.begin() + row * 512));
    }
    // A single copy past the end, a source not mapped, and addresses past the top of the
    // address space copy nothing.
    dispatch::fast_blit_info whole{destination, source, 0, 0, 512, 512, 100, 0, 0, 0, 100, 20};
    dispatch::fast_blit(m.sys(), 2, m.put(0x40, whole));
    dispatch::fast_blit_info unmapped_source{destination, destination + 0x2000, 0, 0, 64, 64, 16, 0, 0, 0, 16, 4};
    dispatch::fast_blit(m.sys(), 2, m.put(0x40, unmapped_source));
    dispatch::fast_blit_info wrapping{0xFFFFFF00u, source, 0, 0x7FFFFFFF, 512, 512, 128, 0, 0, 0, 100, 2};
    dispatch::fast_blit(m.sys(), 2, m.put(0x40, wrapping));
    EXPECT_EQ(log.count("reaches memory not mapped, stopped"), 4);
    // A record that does not resolve is ignored.
    dispatch::fast_blit(m.sys(), 2, {});
    dispatch::fast_blit(m.sys(), 2, guest_span<dispatch::fast_blit_info>(m.pr, destination + 0x1000 - 8));
}

// The record lies in guest memory and may lie under the rows it asks for: its first row then
// overwrites it, and the rows after must still go where the record said at the call.
TEST_F(screen_calls_test, fast_blit_reads_its_record_once) {
    const std::uint32_t source = test::make_guest_data(m.kern(), m.pr, 0x1000);
    const std::uint32_t destination = test::make_guest_data(m.kern(), m.pr, 0x1000);
    // Rows of 16 pixels of 4 bytes, 64 apart in the source and 128 apart on the destination.
    const dispatch::fast_blit_info asked{destination, source, 0, 0, 128, 64, 16, 0, 0, 0, 16, 8};
    // The source's first row, copied over the record, would make every later row land 256 MiB
    // apart.
    dispatch::fast_blit_info hostile = asked;
    hostile.destination_stride = 0x10000000;
    hostile.destination_y = 0x100;
    std::vector<std::uint8_t> pattern(0x200);
    for (std::size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::memcpy(pattern.data(), &hostile, sizeof(hostile));
    ASSERT_TRUE(m.pr->get_memory().write(source, pattern.data(), pattern.size()));
    ASSERT_TRUE(m.pr->get_memory().write(destination, &asked, sizeof(asked)));
    dispatch::fast_blit(m.sys(), 2, guest_span<dispatch::fast_blit_info>(m.pr, destination));
    std::vector<std::uint8_t> out(0x400);
    ASSERT_TRUE(m.pr->get_memory().read(destination, out.data(), out.size()));
    for (std::uint32_t row = 0; row < 8; row++) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(std::equal(out.begin() + row * 128, out.begin() + row * 128 + 64, pattern.begin() + row * 64));
    }
}

TEST_F(screen_calls_test, scan_lines_and_updates) {
    epoc::screen *scr = first_screen();
    ASSERT_NE(scr, nullptr);
    m.call_with(0x6, {0, static_cast<std::uint32_t>(scr->display_mode)});
    EXPECT_EQ(m.cpu()->get_reg(0), scr->get_byte_width_for_mode(scr->display_mode));
    EXPECT_NE(m.cpu()->get_reg(0), 0u);
    m.call_with(0x6, {9, static_cast<std::uint32_t>(scr->display_mode)});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);

    // An update whose rectangles cannot be read is refused with a log line; screen 9 is none.
    test::captured_log log;
    m.call_with(0x1, {0, 2, m.data + 0x3FF8});
    EXPECT_EQ(log.count("2 screen rectangles at"), 1);
    m.call_with(0x1, {9, 1, m.data});
    m.call_with(0x1, {0, 1, m.data});
}
