// The OpenGL driver's command-list queue on a real (llvmpipe) context: producers blocking on a
// full queue, the consumer step, abort, synchronous round trips, and the driver that cannot
// execute anything.

#include "common/memory_budget.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/emu_window.h"
#include "support/captured_log.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace ulmaro::drivers {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ogl_graphics_driver> make_driver(test::headless_gl &gl) {
    return std::make_unique<ogl_graphics_driver>(window_system_info{}, gl.factory());
}

// A list of one present command (answering into status, if given) and one command with owned
// data, so a dropped list has something to release.
graphics_command_list present_list(std::int32_t *status = nullptr) {
    graphics_command_builder builder;
    const float value[4] = {1, 2, 3, 4};
    builder.set_uniform(0, 6, value, sizeof(value));
    builder.display(status);
    return builder.retrieve_command_list();
}

// A context over the fixture's that records the surface sizes applied and runs a hook in swaps.
struct watched_context : graphics::gl_context {
    // Borrowed from the test, which declares the fixture before the driver, so it outlives the
    // driver that owns this context.
    test::headless_gl *owner = nullptr;
    vec2 applied{0, 0};
    // Runs inside swap_buffers, on the thread executing the display command, so a test can act
    // while that command is still unfinished.
    std::function<void()> on_swap;
    bool make_current() override { return owner->make_current(); }
    void swap_buffers() override {
        if (on_swap) {
            on_swap();
        }
    }
    void update_surface_size(std::int32_t w, std::int32_t h) override { applied = vec2(w, h); }
    void set_swap_interval(std::int32_t) override {}
    void update_surface(void *) override {}
    // Looks up real entry points through EGL, so a driver on this context can load OpenGL just as
    // it does on the fixture's own.
    void *get_proc_address(const char *name) override { return reinterpret_cast<void *>(eglGetProcAddress(name)); }
};

// A driver on a watched context; `seen` points at the context afterwards.
std::unique_ptr<ogl_graphics_driver> make_watched_driver(test::headless_gl &gl, watched_context *&seen) {
    // The tests dereference `seen` as soon as this function returns, so the factory has to run
    // inside the driver's constructor, while the references it captures are still alive. The
    // driver then owns the context, and `seen` dangles once the driver is destroyed.
    return std::make_unique<ogl_graphics_driver>(window_system_info{}, [&](const window_system_info &, bool, bool) {
        auto c = std::make_unique<watched_context>();
        c->owner = &gl;
        seen = c.get();
        return std::unique_ptr<graphics::gl_context>(std::move(c));
    });
}

TEST(graphics_queue, a_full_queue_blocks_the_producer_until_abort_and_nothing_queued_runs) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    ASSERT_TRUE(driver->is_usable());
    std::atomic<int> submitted = 0;
    std::thread producer([&] {
        // One list more than the 128 the queue holds, so the last submission is the one that has
        // to block.
        for (int i = 0; i < 129; i++) {
            graphics_command_list list = present_list();
            driver->submit_command_list(list);
            submitted++;
        }
    });
    while (driver->queued_lists() < 128) {
        std::this_thread::sleep_for(1ms);
    }
    // Gives the producer time to enter submission 129. If that call did not block, submitted would
    // read 129 here instead of 128.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(submitted.load(), 128);
    EXPECT_EQ(driver->queued_lists(), 128u);

    driver->abort();
    // The join can finish because abort releases the blocked submission. That call returns
    // normally, so the count still reaches 129 although its list was not run.
    producer.join();
    EXPECT_EQ(submitted.load(), 129);
    EXPECT_TRUE(driver->is_stopped());
    // A zero timeout otherwise waits without limit, so this also shows that a stopped driver
    // returns at once, even with 128 lists still queued.
    EXPECT_FALSE(driver->process_pending_list(0));
    EXPECT_FALSE(driver->process_pending_list(1000));
    // Every list ends in a display command, so a single executed list would have shown up as a
    // swap.
    EXPECT_EQ(gl.swaps(), 0);
}

// The queue holds at most 8 MiB of lists' data and commands, or one list alone past that: with
// seeded random list sizes, each time the consumer takes a list the producer fills the queue to
// exactly what that rule admits, by a count worked out from the sizes alone.
TEST(graphics_queue, queued_lists_hold_a_bounded_amount_of_data) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    constexpr std::uint64_t limit = 8ull << 20;
    // Even all 24 lists at their largest come to less than 200 MiB, so this 1 GiB budget is not
    // what holds the producer back. It is here to show whether the data charged to it is given
    // back.
    auto budget = std::make_shared<common::memory_budget>(1ull << 30);
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::vector<std::uint64_t> sizes;
        // Ordinary lists carry from 64 KiB to just under 5 MiB + 64 KiB, so one, two or more fit
        // under the limit depending on the draw. The fixed seeds repeat the same sequence on every
        // run.
        for (int i = 0; i < 24; i++) {
            // Now and then one list alone past the limit.
            sizes.push_back(random() % 8 == 0 ? limit + (64u << 10) : (64u << 10) + random() % (5u << 20));
        }
        // Large enough for the biggest list, 8 MiB + 64 KiB. Smaller lists pass a prefix of it,
        // and the producer is joined before it goes out of scope.
        std::vector<std::uint8_t> data(limit + (64u << 10));
        std::thread producer([&] {
            for (const std::uint64_t size : sizes) {
                graphics_command_builder builder;
                builder.charge_data_to(budget);
                builder.set_uniform(0, 6, data.data(), size);
                graphics_command_list list = builder.retrieve_command_list();
                driver->submit_command_list(list);
            }
        });
        // A list here is one set_uniform, so it weighs its data plus a single command structure.
        const auto bytes_of = [](std::uint64_t size) { return size + sizeof(graphics_command); };
        // How many lists from `taken` on the rule lets wait at once.
        const auto admitted = [&](std::size_t taken) {
            std::size_t count = 0;
            std::uint64_t held = 0;
            // The count == 0 case lets the first list in whatever its size. With lists of 3, 4 and
            // 2 MiB the first two are admitted, as the third would bring the total past 8 MiB. An
            // oversized list further back waits until all lists before it are taken.
            while (taken + count < sizes.size() && (count == 0 || held + bytes_of(sizes[taken + count]) <= limit)) {
                held += bytes_of(sizes[taken + count]);
                count++;
            }
            return count;
        };
        for (std::size_t taken = 0; taken < sizes.size(); taken++) {
            const std::size_t expected = admitted(taken);
            // The deadline turns a producer that stays blocked too early into a failed assertion
            // instead of an endless wait.
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (driver->queued_lists() < expected && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
            // Reaching the expected count is half of the check. The pause gives the producer a
            // chance to push one list too many, which the comparison below would then catch.
            std::this_thread::sleep_for(5ms);
            ASSERT_EQ(driver->queued_lists(), expected) << "seed " << seed << ", list " << taken;
            // Taking one list makes room, and the next turn works out the new expected count from
            // taken + 1.
            ASSERT_TRUE(driver->process_pending_list(1000));
        }
        producer.join();
        EXPECT_EQ(driver->queued_lists(), 0u);
        // The queue is drained, so the charge for each list's data must have been returned along
        // with the list.
        EXPECT_EQ(budget->used(), 0u);
    }
}

TEST(graphics_queue, the_consumer_step_waits_for_a_list_or_its_timeout) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    graphics_command_list empty;
    // A list without commands is accepted but not queued, so the consumer is not woken for
    // nothing.
    driver->submit_command_list(empty);
    EXPECT_EQ(driver->queued_lists(), 0u);

    const auto start = std::chrono::steady_clock::now();
    // The timeout is in microseconds: 5000 is 5 ms, and the check below leaves 1 ms of slack for
    // timer rounding.
    EXPECT_FALSE(driver->process_pending_list(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4ms);

    // A zero timeout waits until a list comes.
    std::thread producer([&] {
        // The delay makes it likely that the consumer is already waiting when the list arrives, so
        // the wake-up itself is exercised.
        std::this_thread::sleep_for(10ms);
        graphics_command_list list = present_list();
        driver->submit_command_list(list);
    });
    EXPECT_TRUE(driver->process_pending_list(0));
    producer.join();
    EXPECT_EQ(gl.swaps(), 1);

    // ... or until the driver is aborted.
    std::thread stopper([&] {
        std::this_thread::sleep_for(10ms);
        driver->abort();
    });
    EXPECT_FALSE(driver->process_pending_list(0));
    stopper.join();
}

TEST(graphics_queue, a_synchronous_command_waits_for_its_answer) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    int presented = 0;
    driver->display_callback = [&] { presented++; };
    // Starts at 1, which is neither the success answer 0 nor the failure answer -1, so a value
    // left unwritten cannot pass for either.
    std::atomic<std::int32_t> answer = 1;
    std::thread producer([&] {
        graphics_command present;
        present.opcode = opcode_display;
        answer = send_sync_command(driver.get(), present);
    });
    // A step may time out before the producer thread has queued its command, so it is repeated
    // until one list has run. Without this consumer the producer would stay blocked in
    // send_sync_command.
    while (!driver->process_pending_list(1000)) {
    }
    producer.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(presented, 1);

    // An opcode nothing executes answers -1 instead of leaving its waiter hanging.
    test::captured_log log;
    std::thread asker([&] {
        graphics_command unused;
        unused.opcode = opcode_unused_53;
        answer = send_sync_command(driver.get(), unused);
    });
    while (!driver->process_pending_list(1000)) {
    }
    asker.join();
    EXPECT_EQ(answer.load(), -1);
    EXPECT_TRUE(log.has("Unimplemented opcode 53 for graphics driver"));
}

TEST(graphics_queue, after_abort_nothing_waits_and_nothing_runs) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    graphics_command_list queued = present_list();
    driver->submit_command_list(queued);
    driver->abort();

    graphics_command_list late = present_list();
    driver->submit_command_list(late);
    // The submission takes the commands from the caller even when the driver is stopped, so the
    // caller has nothing left to release. The late list is dropped: the count below stays at the
    // one list queued before the abort.
    EXPECT_EQ(late.commands, nullptr);
    EXPECT_EQ(driver->queued_lists(), 1u);

    std::int32_t status = status_pending;
    // Nobody will write this status any more. The wait has to return because of the abort, and it
    // leaves the word as pending instead of making up an answer.
    driver->wait_for(&status);
    EXPECT_EQ(status, status_pending);
    // Both helpers need a round trip to the consumer. On a stopped driver they report failure
    // through their return values, a zero handle and false.
    EXPECT_EQ(create_bitmap(driver.get(), vec2(4, 4), 32, 24), 0u);
    EXPECT_FALSE(read_bitmap(driver.get(), 0x100000001, vec2(), vec2(1, 1), 32, &status));
    EXPECT_FALSE(driver->process_pending_list(0));
    EXPECT_EQ(gl.swaps(), 0);
    // The queued list is discarded with the driver, its owned data released (checked under the
    // address sanitizer).
}

TEST(graphics_queue, a_driver_without_context_or_entry_points_refuses_everything) {
    test::captured_log log;
    // A factory that returns null leaves a constructed but unusable driver, so callers have to ask
    // is_usable.
    ogl_graphics_driver no_context(window_system_info{}, [](const window_system_info &, bool, bool) {
        return std::unique_ptr<graphics::gl_context>();
    });
    EXPECT_TRUE(log.has("OGL context failed to create!"));
    EXPECT_FALSE(no_context.is_usable());

    test::headless_gl gl;
    // Becomes current without trouble but resolves no function, so the failure comes from loading
    // the entry points and not from the context.
    struct no_entry_points : graphics::gl_context {
        bool make_current() override { return true; }
        void swap_buffers() override {}
        void update_surface_size(std::int32_t, std::int32_t) override {}
        void set_swap_interval(std::int32_t) override {}
        void update_surface(void *) override {}
        void *get_proc_address(const char *) override { return nullptr; }
    };
    ogl_graphics_driver unloaded(window_system_info{}, [](const window_system_info &, bool, bool) {
        return std::unique_ptr<graphics::gl_context>(new no_entry_points);
    });
    EXPECT_TRUE(log.has("gladLoadGLLoader() failed"));
    EXPECT_FALSE(unloaded.is_usable());

    for (ogl_graphics_driver *driver : {&no_context, &unloaded}) {
        std::int32_t status = status_pending;
        graphics_command_list list = present_list(&status);
        // There is no consumer thread here, so the status must be answered with -1 during the
        // submission itself. Were the list queued instead, the synchronous call below would wait
        // for good.
        driver->submit_command_list(list);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(driver->queued_lists(), 0u);
        EXPECT_FALSE(driver->process_pending_list(1000));
        graphics_command present;
        present.opcode = opcode_display;
        EXPECT_EQ(send_sync_command(driver, present), -1);
    }
}

TEST(graphics_queue, surface_sizes_apply_only_when_positive) {
    test::headless_gl gl;
    watched_context *seen = nullptr;
    auto sized = make_watched_driver(gl, seen);
    // Had this size been accepted, the bind would have applied (0, 480), which differs from the
    // initial (0, 0) and would be noticed.
    sized->set_surface_size(vec2(0, 480));
    sized->bind_swapchain_framebuffer();
    EXPECT_EQ(seen->applied, vec2(0, 0));
    sized->set_surface_size(vec2(640, 480));
    sized->bind_swapchain_framebuffer();
    EXPECT_EQ(seen->applied, vec2(640, 480));
}

TEST(graphics_queue, feature_queries) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    EXPECT_FALSE(driver->is_feature_supported(3));
    EXPECT_FALSE(driver->query_feature_value(1, nullptr));
    float range[2] = {};
    EXPECT_TRUE(driver->query_feature_value(1, range));
    EXPECT_GE(range[1], range[0]);
    float anisotropy = 0;
    // The anisotropy query must succeed exactly when feature 1 is reported, so the check holds on
    // hosts with and without it.
    EXPECT_EQ(driver->query_feature_value(0, &anisotropy), driver->is_feature_supported(1));
    EXPECT_FALSE(driver->query_feature_value(2, &anisotropy));
    EXPECT_GT(driver->get_max_texture_size(), 2048);
    EXPECT_EQ(driver->get_active_upscale_shader(), "Default");
    driver->set_upscale_shader("");
    EXPECT_EQ(driver->get_active_upscale_shader(), "Default");
    driver->set_upscale_shader("grayscale");
    EXPECT_EQ(driver->get_active_upscale_shader(), "grayscale");
}

TEST(graphics_queue, producers_synchronous_callers_and_abort_race_cleanly) {
    test::headless_gl gl;
    auto driver = make_driver(gl);
    // Abort releases threads blocked inside the driver, but their loops would go on submitting to
    // the stopped driver, so this flag is what ends them.
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; p++) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                graphics_command_list list = present_list();
                driver->submit_command_list(list);
            }
        });
    }
    std::atomic<int> answered = 0;
    for (int s = 0; s < 2; s++) {
        threads.emplace_back([&] {
            graphics_command present;
            present.opcode = opcode_display;
            while (!stop.load()) {
                // Just completed commands count. An answer cut short by the abort is not 0 and is
                // left out.
                if (send_sync_command(driver.get(), present) == 0) {
                    answered++;
                }
            }
        });
    }
    std::thread stopper([&] {
        // Waiting for 50 answers makes sure that the abort lands in the middle of real traffic and
        // not before the callers got going.
        while (answered.load() < 50) {
            std::this_thread::sleep_for(1ms);
        }
        driver->abort();
        stop = true;
    });
    // This thread is the consumer, and the callers cannot reach 50 answers without it. The short
    // timeout lets the loop look at is_stopped again when the queue is empty.
    while (!driver->is_stopped()) {
        driver->process_pending_list(2000);
    }
    stopper.join();
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_GE(answered.load(), 50);
}

// A synchronous caller whose command is running when the driver aborts waits for it to finish:
// the answer goes into a word on the caller's stack, which must still be there.
TEST(graphics_queue, an_abort_during_a_synchronous_command_waits_for_its_answer) {
    test::headless_gl gl;
    watched_context *seen = nullptr;
    auto driver = make_watched_driver(gl, seen);
    ASSERT_TRUE(driver->is_usable());
    std::atomic<bool> returned = false;
    // Starts as true so that the test fails if the hook does not run at all.
    bool returned_while_running = true;
    seen->on_swap = [&] {
        // Joining the aborting thread here requires abort to return while a command is still
        // executing. If abort waited for the running command, the two would deadlock.
        std::thread([&] { driver->abort(); }).join();
        // Time for the caller to return too early, if the abort alone were enough to release it.
        std::this_thread::sleep_for(30ms);
        returned_while_running = returned.load();
    };
    std::int32_t answer = status_pending;
    std::thread caller([&] {
        graphics_command present;
        present.opcode = opcode_display;
        answer = send_sync_command(driver.get(), present);
        returned = true;
    });
    // The step reports true although the driver was stopped during it, because the list it took
    // did run.
    EXPECT_TRUE(driver->process_pending_list(0));
    caller.join();
    EXPECT_FALSE(returned_while_running);
    EXPECT_EQ(answer, 0);
}

// A host thread running the queue ends quietly when the driver is aborted: the wake-up of the
// stopped queue must not be taken for a broken list.
TEST(graphics_queue, an_aborted_host_thread_reports_no_corrupted_list) {
    test::headless_gl gl;
    test::captured_log log;
    // The abort can reach the host thread before, during or after its first wait on the queue, and
    // many rounds make it likelier that several of these orders occur.
    for (int round = 0; round < 100; round++) {
        auto driver = make_driver(gl);
        std::atomic<bool> running = false;
        std::thread host([&] {
            running = true;
            driver->run();
        });
        while (!running.load()) {
            std::this_thread::yield();
        }
        driver->abort();
        // The host thread uses the driver, so it has to end before the driver is destroyed at the
        // close of the round.
        host.join();
    }
    EXPECT_EQ(log.count("Corrupted graphics command list"), 0);
}

} // namespace
} // namespace ulmaro::drivers
