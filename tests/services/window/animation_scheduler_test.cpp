// The animation scheduler on a time base stepped by hand: coalescing, earlier and later due
// times, passed due times, screens without a slot, cancel and stop; requests on one thread
// meeting redraws on the running timing thread; and the reader of guest region objects with
// its size checks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/ipc.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/guest_region.h"
#include "services/window/client/ws_cmd.h"
#include "services/window/screen/animation_scheduler.h"
#include "services/window/screen/screen.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "support/recording_graphics_driver.h"
#include "support/screen_modes.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Time in these tests moves only when advance() is called, and the redraw callback notes the time
// base's now() at each redraw, so a test can name the exact step at which a redraw happened. The
// scheduler is declared after the machine and the screen because it is built from the machine;
// members are destroyed in reverse, so it also goes before them.
struct scheduler_fixture : ::testing::Test {
    scheduler_fixture() {
        scr.add_screen_redraw_callback(this, [](void *data, screen *, bool) {
            auto *self = static_cast<scheduler_fixture *>(data);
            self->redraw_times.push_back(self->machine.timing.now());
        });
    }

    // The due times of the scheduler's events of a type, earliest first.
    std::vector<std::uint64_t> scheduled(std::int32_t type) {
        // Each time is put at the front, which turns the order of scheduled_events() round. The
        // result is earliest first only while that list runs from the latest event to the
        // earliest.
        std::vector<std::uint64_t> times;
        for (const auto &evt : machine.timing.scheduled_events()) {
            if (evt.type_id == type) {
                times.insert(times.begin(), evt.time);
            }
        }
        return times;
    }
    void advance(std::uint64_t to) { machine.timing.advance_manually(to); }

    test::kernel_machine machine;
    test::recording_graphics_driver driver;
    screen scr{0, test::one_mode_config({176, 208}), false};
    animation_scheduler sched{machine.kern.get(), &machine.timing, 1};
    std::vector<std::uint64_t> redraw_times;
};

}  // namespace

TEST_F(scheduler_fixture, a_passed_due_time_redraws_at_the_coalescing_callback) {
    // The clock stands at 1000 before the requests, so both due times, 400 and 600, have already
    // passed. They still wait for the callback instead of redrawing inside schedule().
    advance(1000);
    sched.schedule(&driver, &scr, 400);
    sched.schedule(&driver, &scr, 600);
    EXPECT_TRUE(redraw_times.empty());
    // Two requests share one event, placed 500 after the moment of asking: 1000 + 500 = 1500. A
    // second entry here would mean the requests were not coalesced.
    EXPECT_EQ(scheduled(sched.callback_event_type()), std::vector<std::uint64_t>{1500});
    advance(1499);
    EXPECT_TRUE(redraw_times.empty());
    advance(1500);
    EXPECT_EQ(redraw_times, std::vector<std::uint64_t>{1500});
    EXPECT_NE(scr.screen_texture, 0u);
    // Running far past the callback shows that the two requests together gave one redraw and left
    // nothing behind that fires later.
    advance(5000);
    EXPECT_EQ(redraw_times.size(), 1u);
}

TEST_F(scheduler_fixture, a_later_request_keeps_the_scheduled_time_and_an_earlier_one_moves_it) {
    struct move_case {
        const char *name;
        std::uint64_t second_due;
        std::uint64_t drawn_at;
    };
    const move_case cases[] = {
        {"later", 30000, 20000},
        {"earlier", 10000, 10000},
    };
    // Each case gets its own machine, screen and scheduler, because the clock of the previous case
    // has already been moved to 40000.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::kernel_machine m;
        screen s(0, test::one_mode_config({176, 208}), false);
        std::vector<std::uint64_t> drawn;
        s.add_screen_redraw_callback(&drawn, [&m](void *data, screen *, bool) {
            static_cast<std::vector<std::uint64_t> *>(data)->push_back(m.timing.now());
        });
        animation_scheduler a(m.kern.get(), &m.timing, 1);
        a.schedule(&driver, &s, 20000);
        // The first request was made at 0, so its callback runs at 500 and turns it into a due
        // event at 20000. The second request at 1000 therefore meets an event that is already
        // placed, not one still waiting for the callback.
        m.timing.advance_manually(500);
        m.timing.advance_manually(1000);
        a.schedule(&driver, &s, c.second_due);
        // The second request's own callback falls at 1000 + 500 = 1500. Only after it can the due
        // event have moved, so the events are read here: 20000 stays when 30000 is asked for, and
        // becomes 10000 when 10000 is asked for.
        m.timing.advance_manually(1500);
        std::vector<std::uint64_t> due;
        for (const auto &evt : m.timing.scheduled_events()) {
            if (evt.type_id == a.due_event_type()) {
                due.push_back(evt.time);
            }
        }
        EXPECT_EQ(due, std::vector<std::uint64_t>{c.drawn_at});
        // 40000 lies past every due time in the table, so a leftover event at 20000 or 30000 would
        // show up as a second redraw.
        m.timing.advance_manually(40000);
        EXPECT_EQ(drawn, std::vector<std::uint64_t>{c.drawn_at});
    }
}

TEST_F(scheduler_fixture, a_screen_without_a_slot_is_ignored) {
    // The scheduler was built with a count of one and the fixture's screen has number 0, so number
    // 1 is the first without a slot. Its request must add no event at all, not even the coalescing
    // callback.
    screen second(1, test::one_mode_config({176, 208}), false);
    sched.schedule(&driver, &second, 0);
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    advance(10000);
    EXPECT_EQ(second.screen_texture, 0u);
}

TEST_F(scheduler_fixture, cancel_drops_requests_and_stop_ends_every_event_once) {
    sched.schedule(&driver, &scr, 20000);
    advance(500);
    ASSERT_EQ(scheduled(sched.due_event_type()), std::vector<std::uint64_t>{20000});
    sched.cancel_all();
    EXPECT_TRUE(scheduled(sched.due_event_type()).empty());
    // This passes the cancelled due time of 20000, so the request is shown to be gone and not
    // merely missing from the list.
    advance(30000);
    EXPECT_TRUE(redraw_times.empty());

    sched.schedule(&driver, &scr, 60000);
    advance(31000);
    // The type number is kept before stop(), because stop() removes both event types and the
    // number is compared with a newly defined type further down.
    const std::int32_t due_type = sched.due_event_type();
    ASSERT_EQ(scheduled(due_type), std::vector<std::uint64_t>{60000});
    // Only the first stop() does the work and says so by returning true. A repeated call is
    // allowed and returns false.
    EXPECT_TRUE(sched.stop());
    EXPECT_FALSE(sched.stop());
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    EXPECT_EQ(machine.timing.find_event_type("anim_sched_callback_evt"), -1);
    EXPECT_EQ(machine.timing.find_event_type("anim_sched_anim_due_evt"), -1);
    // A request after stop() is accepted without a crash but must leave no event, since its event
    // types no longer exist.
    sched.schedule(&driver, &scr, 70000);
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    // The slot still counts as scheduled; cancelling it must not reach the event of a type
    // that took the freed number.
    const std::int32_t other = machine.timing.define_event_type("other", [](std::uint64_t, std::int32_t) {}, false);
    // The reused number is a precondition of the next check: if the new type had another number,
    // cancel_all() could not hit its event by mistake and the test would prove nothing.
    ASSERT_EQ(other, due_type);
    machine.timing.add_event(1000, other, 0);
    sched.cancel_all();
    EXPECT_EQ(machine.timing.scheduled_events().size(), 1u);
    advance(100000);
    EXPECT_TRUE(redraw_times.empty());
}

namespace {

// A region command's context: argument 2 a descriptor of the given maximum length over the
// rectangles, or a plain word when no buffer is wanted.
struct region_fixture {
    // The process gets 0x2000 bytes of data memory. The descriptor header goes at its start and
    // the rectangles 0x100 bytes further on, so the two never overlap.
    region_fixture() {
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        base = machine.make_data(pr, 0x2000);
    }

    // The payload is taken by value and outlives the call, because the command holds only a raw
    // pointer to its bytes. The maximum length is passed apart from the rectangles, so a case can
    // claim less room than they need.
    std::optional<common::region> read(std::vector<std::uint8_t> payload, const std::vector<guest_rect> &rects,
        std::optional<std::uint32_t> max_length) {
        std::uint32_t arg = 0;
        int type = 0;
        if (max_length) {
            const std::uint32_t data = base + 0x100;
            const auto bytes = static_cast<std::uint32_t>(rects.size() * sizeof(guest_rect));
            if (bytes) {
                pr->get_memory().write(data, rects.data(), bytes);
            }
            // The descriptor is three words: the length in the low 28 bits with type 2 in the top
            // four, then the maximum length, then the address of the data. Two rectangles of 16
            // bytes give 0x20000020 as the first word.
            const std::uint32_t header[3] = {bytes | (2u << 28), *max_length, data};
            pr->get_memory().write(base, header, 12);
            arg = base;
            type = 4;
        }
        msg = std::make_unique<kernel::ipc_msg>(thr);
        msg->args.args[2] = arg;
        // The flags hold three bits for each argument, so those of argument 2 begin at bit 6. Type
        // 4 marks a descriptor, and 0 leaves the argument a plain word.
        msg->args.flags = type << 6;
        msg->ref();
        service::ipc_context ctx(nullptr, machine.kern.get(), msg.get());
        // The message belongs to the unique_ptr of the fixture, so the context must not free it as
        // well.
        ctx.auto_free = false;
        ws_cmd cmd;
        cmd.payload_size = static_cast<std::uint16_t>(payload.size());
        cmd.data_ptr = payload.data();
        return read_guest_region(ctx, cmd);
    }

    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t base = 0;
    std::unique_ptr<kernel::ipc_msg> msg;
};

std::vector<std::uint8_t> count_payload(std::int32_t n) {
    std::vector<std::uint8_t> out(4);
    std::memcpy(out.data(), &n, 4);
    return out;
}

}  // namespace

TEST(guest_region, rectangles_come_as_the_guest_gave_them) {
    region_fixture f;
    // The guest gives two corners and the region stores a position and a size: 5 - 10 = -5 wide
    // and 40 - 20 = 20 high. The negative width is kept, not swapped or clamped. The maximum
    // length of 32 is exactly 2 * 16, the smallest that passes.
    const auto region = f.read(count_payload(2), {{10, 20, 5, 40}, {0, 0, 176, 208}}, 32);
    ASSERT_TRUE(region);
    ASSERT_EQ(region->rects.size(), 2u);
    EXPECT_EQ(region->rects[0], rect(10, 20, -5, 20));
    EXPECT_EQ(region->rects[1], rect(0, 0, 176, 208));

    // A count of 0 is valid with a buffer of length 0. With no buffer at all the same count is
    // refused, as the next test shows.
    const auto empty = f.read(count_payload(0), {}, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(guest_region, bad_payloads_counts_and_buffers_are_refused) {
    struct refusal {
        const char *name;
        std::vector<std::uint8_t> payload;
        std::optional<std::uint32_t> max_length;
        const char *message;
    };
    const refusal cases[] = {
        {"payload of 3 bytes", {0, 0, 0}, 32, "Region object's header data size is not 4 bytes!"},
        {"payload of 8 bytes", {0, 0, 0, 0, 0, 0, 0, 0}, 32, "Region object's header data size is not 4 bytes!"},
        {"negative count", count_payload(-1), 32, "Rect count for region is invalid (expected >= 0 value, got -1)"},
        {"31 bytes for two", count_payload(2), 31, "Rect buffer size is insufficient (expected 2 * 16 bytes, got 31 bytes)"},
        // 0x10000002 x 16 is 32 in 32 bits.
        {"count that wraps in 32 bits", count_payload(0x10000002), 32,
            "Rect buffer size is insufficient (expected 268435458 * 16 bytes, got 32 bytes)"},
        {"no buffer", count_payload(0), std::nullopt, "Region rect buffer pointer is invalid!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture and a new log for each case make the count of 1 belong to that case alone,
        // although two cases expect the same message.
        region_fixture f;
        test::captured_log log;
        EXPECT_FALSE(f.read(c.payload, {{0, 0, 1, 1}}, c.max_length));
        EXPECT_EQ(log.count(c.message), 1) << log.text();
    }
}

TEST(animation_scheduler_threads, requests_under_the_kernel_lock_meet_redraws_on_the_timing_thread) {
    test::kernel_machine machine;
    test::recording_graphics_driver driver;
    screen scr(0, test::one_mode_config({176, 208}), false);
    // The count is atomic because the redraw callback raises it on the timing thread while this
    // thread reads it.
    std::atomic<int> redraws{0};
    scr.add_screen_redraw_callback(&redraws, [](void *data, screen *, bool) {
        static_cast<std::atomic<int> *>(data)->fetch_add(1);
    });
    auto sched = std::make_unique<animation_scheduler>(machine.kern.get(), &machine.timing, 1);
    machine.timing.reset();
    // The deadline bounds the loop on a slow machine, where 200 rounds could take far longer than
    // their sleeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 200 && std::chrono::steady_clock::now() < deadline; i++) {
        {
            // The lock covers the request and the region update together. The guard ends before
            // the sleep, which leaves the lock free for the timing thread between two requests.
            const std::lock_guard guard(machine.kern->lock());
            // The due times cycle through 0, 700 and 1400 after now, so some have passed by the
            // time the callback runs and others may still need a due event.
            sched->schedule(&driver, &scr, machine.timing.now() + static_cast<std::uint64_t>(i % 3) * 700);
            scr.need_update_visible_regions(true);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Only one redraw is required, because how many requests fall together depends on how the
    // threads are timed.
    EXPECT_TRUE(machine.wait_until([&] { return redraws.load() > 0; }));
    // The timing thread stops before the scheduler goes, so no callback outlives it.
    machine.timing.stop_thread();
    sched.reset();
    EXPECT_NE(scr.screen_texture, 0u);
}
