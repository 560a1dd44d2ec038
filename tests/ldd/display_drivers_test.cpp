// The video driver's HAL controls per OS version, and the LCD driver's framebuffer, rotation
// and update queue.

#include <gtest/gtest.h>

#include "fake_system_port.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "ldd/videodriver/videodriver.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

// Calls the video and LCD drivers the way a guest would, with opcodes and guest addresses, and
// checks the return codes, the memory written and what reached the fake system port. The video
// tests build a machine per OS version, since the same opcode means different things in each. The
// LCD tests share a fixture with a framebuffer; there the update queue has to be created before a
// flush, and the guest and the driver then work on the same chunk of memory.
constexpr std::uint32_t unmapped = 0x10;

// One control call and the HAL call it should cause; a key query is marked by function -1, and
// then the second last field holds the key.
struct video_case {
    epocver version;
    std::int32_t opcode;
    std::int32_t result;          // with a resolvable a1
    std::uint32_t category_or_key; // of the HAL call, 0 for none
    std::int32_t function;         // -1 for a key query
};

}  // namespace

TEST(video_driver, controls_per_os_version) {
    // The same two keys answer to 14 and 15 on epoc94 but to 17 and 18 on epoc70, and either
    // version refuses the other's numbers with -5.
    const video_case cases[] = {
        {epoc94, 14, 0, 0xC00002, -1},
        {epoc94, 15, 0, 0xC00001, -1},
        {epoc94, 17, -5, 0, 0},
        {epoc94, 18, -5, 0, 0},
        {epoc94, 6, -5, 0, 0},
        {epoc70, 14, -5, 0, 0},
        {epoc70, 15, -5, 0, 0},
        {epoc70, 17, 0, 0xC00002, -1},
        {epoc70, 18, 0, 0xC00001, -1},
        {epoc70, 6, 0, 4, 11},
        {epoc70, 11, 0, 4, 17},
        {epoc70, 12, 0, 0, 0},
        {epoc70, 16, 0, 0, 0},
        {epoc70, 13, -5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " opcode " << c.opcode);
        test::fake_system_port sys(c.version);
        test::driver_client client(sys.machine);
        ldd::video_driver_channel video(sys.machine.kern.get(), &sys, 0);
        test::captured_log log;
        // A known value at a1, so the recorded call shows that the driver passed on the memory
        // behind the address and not the address itself.
        client.write<std::int32_t>(client.base, 77);
        EXPECT_EQ(video.do_control(client.thr, c.opcode, client.base, 0), c.result);
        if (c.category_or_key == 0) {
            EXPECT_TRUE(sys.hal_calls.empty());
        } else {
            ASSERT_EQ(sys.hal_calls.size(), 1u);
            EXPECT_EQ(sys.hal_calls[0].category, c.category_or_key);
            EXPECT_EQ(sys.hal_calls[0].function, c.function);
            EXPECT_EQ(sys.hal_calls[0].a1_value, 77);
            EXPECT_FALSE(sys.hal_calls[0].has_a2);
            // The answer of the HAL call comes back through the same word and replaces the 77.
            EXPECT_EQ(client.read<std::int32_t>(client.base), sys.hal_written);
        }
        // These two are answered by the driver itself with 1, without a HAL call.
        if (c.opcode == 12 || c.opcode == 16) {
            EXPECT_EQ(client.read<std::int32_t>(client.base), 1);
        }
        if (c.result == -5) {
            EXPECT_EQ(log.count(c.version == epoc70 ? "(Symbian 7.0 table)" : "Unimplemented video driver control"),
                1);
        } else {
            // What needs a1 refuses one that does not resolve, and asks nothing.
            sys.hal_calls.clear();
            EXPECT_EQ(video.do_control(client.thr, c.opcode, unmapped, 0), -6);
            EXPECT_TRUE(sys.hal_calls.empty());
        }
    }
}

TEST(video_driver, epoc70_video_info_for_a_display_mode) {
    test::fake_system_port sys(epoc70);
    test::driver_client client(sys.machine);
    ldd::video_driver_channel video(sys.machine.kern.get(), &sys, 0);
    // a1 is the mode itself, a2 the buffer; a1 needs no memory.
    EXPECT_EQ(video.do_control(client.thr, 19, 6, client.base), 0);
    ASSERT_EQ(sys.hal_calls.size(), 1u);
    EXPECT_EQ(sys.hal_calls[0].category, 4u);
    EXPECT_EQ(sys.hal_calls[0].function, 24);
    EXPECT_EQ(sys.hal_calls[0].a1_value, 6);
    EXPECT_TRUE(sys.hal_calls[0].has_a2);
    EXPECT_EQ(video.do_control(client.thr, 19, 6, unmapped), -6);
    // Still the one call from before: the buffer is checked ahead of the HAL.
    EXPECT_EQ(sys.hal_calls.size(), 1u);
    // Requests are logged and answered as not supported.
    EXPECT_EQ(video.do_request(client.request(), 1, 0, 0), 0);
    EXPECT_EQ(client.status(), epoc::error_not_supported);
}

TEST(lcd_driver, byte_widths_of_scan_lines) {
    // Lines are padded to 4 bytes: 176 pixels of 1 bit are 22 bytes and become 24, 9 pixels of 4
    // bits are 4.5 and become 8. With 24 bits the step is 12 bytes: 5 pixels need 15 and get 24.
    // Modes 0 and 14 come out like a 24-bit mode, with 12 bytes for 4 pixels.
    const struct {
        std::int32_t mode;
        std::uint32_t pixels;
        std::uint32_t bytes;
    } cases[] = {
        {1, 176, 24}, {1, 1, 4}, {2, 176, 44}, {3, 176, 88}, {5, 9, 8}, {4, 176, 176}, {4, 177, 180}, {6, 1, 4},
        {7, 176, 352}, {7, 175, 352}, {10, 177, 356}, {8, 176, 528}, {9, 1, 12}, {8, 5, 24}, {11, 176, 704},
        {12, 3, 12}, {13, 1, 4}, {0, 4, 12}, {14, 4, 12},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ldd::scan_line_byte_width(c.pixels, ldd::display_mode_bits_per_pixel(c.mode)), c.bytes)
            << "mode " << c.mode << " pixels " << c.pixels;
    }
}

namespace {

// Sets up one LCD channel with its screen. The kernel owns the channel through add_object, so lcd
// is a plain pointer, and the initializers use the members declared above them.
struct lcd_test : ::testing::Test {
    test::fake_system_port sys;
    kernel_system &kern = *sys.machine.kern;
    test::driver_client client{sys.machine};
    ldd::lcd_driver_channel *lcd = static_cast<ldd::lcd_driver_channel *>(
        kern.add_object(std::make_unique<ldd::lcd_driver_channel>(&kern, &sys, 0)));
    std::uint32_t info = client.base;
    // Lies 64 bytes after the info record, which takes 32, so writing the record can't change the
    // mode.
    std::uint32_t mode_word = client.base + 0x40;

    void SetUp() override {
        sys.screen.framebuffer = kern.create<kernel::chunk>(sys.machine.memory.get(), nullptr, "framebuffer", 0,
            0x20000, 0x20000, 3, kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
        client.write<std::int32_t>(mode_word, sys.screen.mode);
    }

    std::int32_t control(std::int32_t opcode, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        return lcd->do_control(client.thr, opcode, a1, a2);
    }
    ldd::lcd_update_queue &queue() {
        // The host's view of the queue; valid just after a successful 0x2001, since the channel
        // has no chunk before.
        return *reinterpret_cast<ldd::lcd_update_queue *>(lcd->update_queue_chunk()->host_base());
    }
};

}  // namespace

TEST_F(lcd_test, framebuffer_rotation_and_queries) {
    EXPECT_EQ(control(0x1001, client.base), 0);
    // The address handed out is 32 bytes into the chunk as the client's process sees it.
    EXPECT_EQ(client.read<std::uint32_t>(client.base), sys.screen.framebuffer->base(client.pr) + 32);
    EXPECT_EQ(sys.screen.maps, 1);
    EXPECT_EQ(control(0x1001, unmapped), -6);
    // The bad address is refused before the framebuffer is mapped, so the count stays at 1.
    EXPECT_EQ(sys.screen.maps, 1);

    sys.screen.current.rotation = 270;
    EXPECT_EQ(control(0x2008, client.base), 0);
    // The rotation is given in quarter turns: 270 / 90 = 3.
    EXPECT_EQ(client.read<std::uint32_t>(client.base), 3u);
    EXPECT_EQ(control(0x200B, client.base), 0);
    EXPECT_EQ(client.read<std::uint32_t>(client.base), 1u);
    EXPECT_EQ(control(0x2008, unmapped), -6);
    EXPECT_EQ(control(0x3000, client.base), -5);
    // Without the window server's screen nothing is answered.
    sys.has_screen = false;
    // The screen is looked for before the opcode: even 0x3000, refused with -5 above, now gives
    // -18.
    for (std::int32_t opcode : {0x1001, 0x2001, 0x2003, 0x2008, 0x200B, 0x3000}) {
        EXPECT_EQ(control(opcode, client.base, mode_word), -18) << opcode;
    }
    // Requests complete at once as not supported.
    EXPECT_EQ(lcd->do_request(client.request(), 0, 0, 0), 0);
    EXPECT_EQ(client.status(), -5);
}

TEST_F(lcd_test, update_queue_creation) {
    // The screen's mode is 7; a queue for another mode is turned down and no chunk is made.
    client.write<std::int32_t>(mode_word, 8);
    EXPECT_EQ(control(0x2001, info, mode_word), -5);
    EXPECT_EQ(lcd->update_queue_chunk(), nullptr);
    client.write<std::int32_t>(mode_word, sys.screen.mode);
    EXPECT_EQ(control(0x2001, unmapped, mode_word), -6);
    EXPECT_EQ(control(0x2001, info, unmapped), -6);
    // Both addresses are checked before the chunk is created, so a failed call leaves nothing
    // behind and the channel can still make its queue.
    EXPECT_EQ(lcd->update_queue_chunk(), nullptr);

    for (std::int32_t rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        // A channel takes one queue for its lifetime, so each rotation needs a fresh one.
        auto *other = static_cast<ldd::lcd_driver_channel *>(
            kern.add_object(std::make_unique<ldd::lcd_driver_channel>(&kern, &sys, 0)));
        sys.screen.current.rotation = rotation;
        // Filled with nines so that the zeros in the reserved words prove that they were written.
        client.write(info, std::array<std::uint32_t, 8>{9, 9, 9, 9, 9, 9, 9, 9});
        ASSERT_EQ(other->do_control(client.thr, 0x2001, info, mode_word), 0);
        kernel::chunk *chunk = other->update_queue_chunk();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->name(), "LCDUpdateQueue");
        // 416 entries of 16 bytes and the count take 6660 bytes, which comes to two pages of
        // 0x1000.
        EXPECT_EQ(chunk->committed(), 0x2000u);
        const auto record = client.read<ldd::lcd_info>(info);
        EXPECT_EQ(record.queue_address, chunk->base(client.pr));
        EXPECT_EQ(record.display_mode, 7u);
        EXPECT_EQ(record.reserved[0], 0u);
        EXPECT_EQ(record.reserved[1], 0u);
        // 16 bits per pixel: 176 pixels take 352 bytes, 208 take 416.
        const std::uint32_t across = rotation ? 416 : 352;
        const std::uint32_t down = rotation ? 352 : 416;
        EXPECT_EQ(record.byte_widths[0], across);
        EXPECT_EQ(record.byte_widths[1], down);
        EXPECT_EQ(record.byte_widths[2], across);
        EXPECT_EQ(record.byte_widths[3], down);
        // The queue lies in guest memory where the record says, zeroed.
        std::uint32_t count = 1;
        ASSERT_TRUE(client.pr->get_memory().read_value(record.queue_address + 6656, count));
        EXPECT_EQ(count, 0u);
        // A second creation on the same channel keeps the first queue.
        EXPECT_EQ(other->do_control(client.thr, 0x2001, info, mode_word), -11);
        EXPECT_EQ(other->update_queue_chunk(), chunk);

        // Closing the channel lets the queue go.
        const std::uint64_t id = chunk->unique_id();
        EXPECT_TRUE(kern.destroy(other));
        EXPECT_EQ(kern.get_by_uid<kernel::chunk>(id), nullptr);
    }
}

TEST_F(lcd_test, flush_draws_the_queued_rectangles) {
    EXPECT_EQ(control(0x2003), -5);
    ASSERT_EQ(control(0x2001, info, mode_word), 0);
    const std::uint32_t shared = client.read<ldd::lcd_info>(info).queue_address;

    // An empty queue succeeds without a redraw or a sync.
    EXPECT_EQ(control(0x2003), 0);
    EXPECT_TRUE(sys.screen.redraws.empty());
    EXPECT_EQ(sys.screen.syncs, 0);

    // The guest fills the queue in its own memory.
    for (std::uint32_t i = 0; i < ldd::lcd_update_entry_count; i++) {
        // Entry 5 is {5, 2, 6, 3}; its values differ so that swapped fields would show in the
        // rectangle.
        const ldd::lcd_update_queue::entry e{static_cast<std::int32_t>(i), 2, static_cast<std::int32_t>(i + 1), 3};
        client.write(shared + i * 16, e);
    }
    // The count sits right behind the 416 entries, at 416 * 16 = 6656. 417 is one more than there
    // is room for, and taking it would read past the last entry.
    client.write<std::uint32_t>(shared + 6656, 417);
    EXPECT_EQ(control(0x2003), -20);
    // A refused flush leaves the count as it was; a successful one sets it to 0, so the guest can
    // start filling from the front again.
    EXPECT_EQ(queue().count, 417u);
    EXPECT_TRUE(sys.screen.redraws.empty());

    client.write<std::uint32_t>(shared + 6656, 416);
    EXPECT_EQ(control(0x2003), 0);
    EXPECT_EQ(queue().count, 0u);
    EXPECT_EQ(sys.screen.syncs, 1);
    EXPECT_FALSE(sys.screen.sync_flag);
    // The whole queue goes out as one redraw with 416 rectangles, not as one redraw per rectangle.
    ASSERT_EQ(sys.screen.redraws.size(), 1u);
    ASSERT_EQ(sys.screen.redraws[0].size(), 416u);
    // An entry keeps the two near edges before the two far ones, while rect takes them in pairs,
    // so {0, 2, 1, 3} becomes (0, 1, 2, 3).
    EXPECT_EQ(sys.screen.redraws[0][0], rect(0, 1, 2, 3));
    EXPECT_EQ(sys.screen.redraws[0][415], rect(415, 416, 2, 3));

    // The entries are still in memory from before; the count alone decides how many are drawn.
    client.write<std::uint32_t>(shared + 6656, 1);
    EXPECT_EQ(control(0x2003), 0);
    ASSERT_EQ(sys.screen.redraws.size(), 2u);
    EXPECT_EQ(sys.screen.redraws[1].size(), 1u);
}
