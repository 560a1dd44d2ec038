// The EGL state: handle tables, the contexts current on two guest threads, the per-thread
// errors, destruction that waits for a release, the refusal to share a context or its
// surfaces between threads, and what a thread's or process's end and eglTerminate give back.

#include <gtest/gtest.h>

#include <algorithm>

#include "egl_fixture.h"

using namespace ulmaro;
using dispatch::egl_surface;
using test::test_context;

namespace {

constexpr std::uint64_t thread_a = 11;
constexpr std::uint64_t thread_b = 12;

struct state : ::testing::Test {
    std::vector<std::string> log;
    test::recording_graphics_driver driver;
    egl_controller egl{&driver};

    std::uint32_t context(dispatch::egl_owner owner = {}) {
        return egl.add_context(std::make_unique<test_context>(&log), owner);
    }
    // A surface without window over a bitmap of that handle.
    std::uint32_t surface(drivers::handle bitmap, dispatch::egl_owner owner = {}) {
        return egl.add_surface(std::make_unique<egl_surface>(nullptr, nullptr, vec2(16, 16), bitmap, 0x6), owner);
    }
    bool current(std::uint64_t thread, std::uint32_t ctx, std::uint32_t draw = 0, std::uint32_t read = 0) {
        egl_surface *d = egl.get_surface(draw);
        egl_surface *r = egl.get_surface(read);
        if (!egl.make_current(thread, ctx, d, r)) {
            return false;
        }
        if (dispatch::egl_context *c = egl.get_context(ctx)) {
            egl.attach_surfaces(c, d, draw, r, read);
        }
        return true;
    }
    std::string id(std::uint32_t handle) { return std::to_string(egl.get_context(handle)->id); }
};

}  // namespace

TEST_F(state, handles_are_lowest_free_slot_plus_one_in_two_number_spaces) {
    EXPECT_EQ(context(), 1u);
    EXPECT_EQ(context(), 2u);
    EXPECT_EQ(surface(0x100), 1u);
    EXPECT_EQ(egl.get_context(2)->handle, 2u);
    egl.destroy_context(1);
    EXPECT_EQ(egl.get_context(1), nullptr);
    EXPECT_EQ(context(), 1u);
    EXPECT_EQ(context(), 3u);
    for (const std::uint32_t nothing : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(egl.get_context(nothing), nullptr) << nothing;
        EXPECT_EQ(egl.get_surface(nothing), nullptr) << nothing;
        egl.destroy_context(nothing);
        egl.destroy_surface(nothing);
    }
    egl.destroy_surface(1);
    EXPECT_EQ(egl.get_surface(1), nullptr);
    EXPECT_EQ(driver.destroyed(), std::vector<drivers::handle>{0x100});
    EXPECT_EQ(surface(0x200), 1u);
}

TEST_F(state, contexts_and_surfaces_draw_serial_numbers_from_one_counter) {
    const std::uint64_t first = egl.get_context(context())->id;
    const std::uint64_t second = egl.get_surface(surface(0x100))->id;
    const std::uint64_t third = egl.get_context(context())->id;
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
}

TEST_F(state, each_thread_has_its_own_context_and_errors) {
    const std::uint32_t a = context();
    const std::uint32_t b = context();
    ASSERT_TRUE(current(thread_a, a));
    ASSERT_TRUE(current(thread_b, b));
    EXPECT_EQ(egl.current_context(thread_a), egl.get_context(a));
    EXPECT_EQ(egl.current_context(thread_b), egl.get_context(b));
    EXPECT_EQ(egl.current_context(99), nullptr);
    EXPECT_EQ(egl.get_context(a)->thread_id, thread_a);

    EXPECT_EQ(egl.pop_egl_error(thread_a), egl_success);
    egl.set_egl_error(thread_a, egl_bad_surface);
    egl.set_egl_error(thread_a, egl_bad_match);
    egl.set_egl_error(thread_b, egl_bad_config);
    EXPECT_EQ(egl.pop_egl_error(thread_a), egl_bad_match);
    EXPECT_EQ(egl.pop_egl_error(thread_a), egl_success);
    EXPECT_EQ(egl.pop_egl_error(thread_b), egl_bad_config);

    EXPECT_EQ(egl.take_gl_error(thread_a), 0u);
    egl.set_context_api_error(egl.get_context(b), 0x502);
    egl.set_context_api_error(nullptr, 0x500);
    EXPECT_EQ(egl.take_gl_error(thread_a), 0u);
    EXPECT_EQ(egl.pop_context_api_error(egl.get_context(b)), 0x502u);
    EXPECT_EQ(egl.pop_context_api_error(nullptr), 0u);
    egl.set_gl_error(thread_b, 0x501);
    egl.set_gl_error(thread_b, 0x505);
    EXPECT_EQ(egl.take_gl_error(thread_b), 0x505u);
    EXPECT_EQ(egl.take_gl_error(thread_b), 0u);
}

TEST_F(state, making_the_same_context_current_again_flushes_nothing) {
    const std::uint32_t a = context();
    const std::uint32_t s = surface(0x100);
    ASSERT_TRUE(current(thread_a, a, s, s));
    ASSERT_TRUE(current(thread_a, a, s, s));
    EXPECT_EQ(static_cast<test_context *>(egl.get_context(a))->made_current, 2);
    EXPECT_TRUE(log.empty());
}

TEST_F(state, a_release_flushes_forgets_the_surfaces_and_submits) {
    const std::uint32_t a = context();
    const std::uint32_t b = context();
    const std::uint32_t s = surface(0x100);
    ASSERT_TRUE(current(thread_a, a, s, s));
    EXPECT_EQ(egl.get_surface(s)->current_context, egl.get_context(a));
    ASSERT_TRUE(current(thread_a, b));
    EXPECT_EQ(log, std::vector<std::string>{"flush " + id(a)});
    EXPECT_EQ(egl.get_context(a)->draw_surface, nullptr);
    EXPECT_EQ(egl.get_surface(s)->current_context, nullptr);
    // The bind of eglMakeCurrent, then the fresh list's own bind (submitted at the release).
    const auto binds = std::count_if(driver.commands.begin(), driver.commands.end(),
        [](const drivers::graphics_command &c) { return c.opcode == drivers::opcode_bind_bitmap; });
    EXPECT_EQ(binds, 2);
    ASSERT_TRUE(current(thread_a, 0));
    EXPECT_EQ(egl.current_context(thread_a), nullptr);
    EXPECT_TRUE(egl.current_map().empty());
}

TEST_F(state, destruction_of_a_current_context_waits_for_its_release) {
    const std::uint32_t a = context();
    const std::uint32_t s = surface(0x100);
    const std::uint32_t t = surface(0x200);
    ASSERT_TRUE(current(thread_a, a, s, t));
    const std::string a_id = id(a);
    egl.destroy_context(a);
    egl.destroy_surface(s);
    ASSERT_NE(egl.get_context(a), nullptr);
    EXPECT_TRUE(egl.get_context(a)->pending_destroy);
    // The surface's handle names nothing at once; the surface waits for the context.
    EXPECT_EQ(egl.get_surface(s), nullptr);
    EXPECT_TRUE(egl.get_context(a)->draw_surface->pending_destroy);
    EXPECT_TRUE(driver.destroyed().empty());
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(current(thread_a, 0));
    // A context pending destroy is not flushed; it is freed and deleted, with the surface that
    // waited for it.
    EXPECT_EQ(log, (std::vector<std::string>{"free " + a_id, "deleted " + a_id}));
    EXPECT_EQ(egl.get_context(a), nullptr);
    EXPECT_EQ(egl.get_surface(s), nullptr);
    ASSERT_NE(egl.get_surface(t), nullptr);
    EXPECT_EQ(egl.get_surface(t)->current_context, nullptr);
    EXPECT_EQ(driver.destroyed(), std::vector<drivers::handle>{0x100});
}

TEST_F(state, a_context_or_surface_current_on_another_thread_is_refused) {
    const std::uint32_t a = context();
    const std::uint32_t b = context();
    const std::uint32_t s = surface(0x100);
    ASSERT_TRUE(current(thread_a, a, s, s));
    EXPECT_FALSE(current(thread_b, a, s, s));
    EXPECT_FALSE(current(thread_b, b, s, s));
    ASSERT_TRUE(current(thread_b, b));
    EXPECT_FALSE(current(thread_b, a));
    EXPECT_EQ(egl.current_context(thread_b), egl.get_context(b));
    EXPECT_EQ(egl.get_context(a)->thread_id, thread_a);

    // Destroyed while current on thread A, the context stays usable there; B's release of its
    // own context leaves A's alone, and A's release frees it.
    egl.destroy_context(a);
    ASSERT_TRUE(current(thread_b, 0));
    ASSERT_NE(egl.current_context(thread_a), nullptr);
    EXPECT_EQ(egl.current_context(thread_a)->draw_surface, egl.get_surface(s));
    ASSERT_TRUE(current(thread_a, 0));
    EXPECT_EQ(egl.get_context(a), nullptr);
    EXPECT_TRUE(egl.current_map().empty());
    // The slot is free again and the surface can be used by B now.
    EXPECT_TRUE(current(thread_b, b, s, s));
}

TEST_F(state, destroy_all_frees_every_context_and_bitmap_in_one_list) {
    const std::uint32_t a = context();
    const std::uint32_t b = context();
    surface(0x100);
    surface(0x200);
    const std::string a_id = id(a);
    const std::string b_id = id(b);
    egl.destroy_all();
    // Each context is freed and deleted in turn, as a guest's destroys go, so that a share
    // group's last context finds itself the last and takes the group's objects with it.
    EXPECT_EQ(log, (std::vector<std::string>{"free " + a_id, "deleted " + a_id, "free " + b_id, "deleted " + b_id}));
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{0x100, 0x200}));
    EXPECT_EQ(egl.context_slots(), 0u);
    EXPECT_EQ(egl.surface_slots(), 0u);
}

// A thread's end lets its context go as a release would; a process's end destroys what it made,
// except what a thread of another process still has current, which goes at that release; the
// other process's objects stay.
TEST_F(state, the_end_of_a_thread_or_process_gives_back_what_it_held) {
    const dispatch::egl_owner first{7, 1};
    const dispatch::egl_owner second{8, 1};
    const std::uint32_t a = context(first);
    const std::uint32_t b = context(second);
    const std::uint32_t s = surface(0x100, first);
    const std::uint32_t t = surface(0x200, first);
    const std::uint32_t u = surface(0x300, second);
    const std::string a_id = id(a);
    ASSERT_TRUE(current(thread_a, a, s, s));
    ASSERT_TRUE(current(thread_b, b, t, t));
    egl.set_egl_error(thread_a, egl_bad_match);
    egl.set_api_error(thread_a, 0x502);

    egl.end_thread(thread_a);
    EXPECT_EQ(egl.current_context(thread_a), nullptr);
    EXPECT_EQ(egl.pop_egl_error(thread_a), egl_success);
    EXPECT_EQ(egl.pop_api_error(thread_a), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"flush " + a_id}));
    EXPECT_EQ(egl.get_surface(s)->current_context, nullptr);

    log.clear();
    egl.destroy_objects_of_process(first.process);
    // The surface's bitmap is freed only after every list that may name it: B's unsent list
    // goes to the driver first.
    EXPECT_EQ(log, (std::vector<std::string>{"flush " + id(b), "free " + a_id, "deleted " + a_id}));
    EXPECT_EQ(egl.get_context(a), nullptr);
    EXPECT_EQ(egl.get_surface(s), nullptr);
    EXPECT_EQ(egl.get_surface(t), nullptr);
    EXPECT_TRUE(egl.current_context(thread_b)->draw_surface->pending_destroy);
    EXPECT_EQ(driver.destroyed(), std::vector<drivers::handle>{0x100});
    // Thread B names the surface again with another context of its own: the handle names
    // nothing, so that context gets no surface, and the surface goes with B's release of the
    // context that used it.
    const std::uint32_t c = context(second);
    ASSERT_TRUE(current(thread_b, c, t, t));
    EXPECT_EQ(egl.get_context(c)->draw_surface, nullptr);
    EXPECT_EQ(egl.get_context(b)->draw_surface, nullptr);
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{0x100, 0x200}));
    ASSERT_TRUE(current(thread_b, 0));
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{0x100, 0x200}));
    egl.destroy_context(c);
    EXPECT_NE(egl.get_context(b), nullptr);
    EXPECT_NE(egl.get_surface(u), nullptr);
    // The slots are free for what comes next.
    EXPECT_EQ(context(first), a);
}

// eglTerminate: the caller's objects of that display only; a context current then is only
// marked, and goes at its release with the surface it uses.
TEST_F(state, terminate_destroys_the_display_objects_of_the_process) {
    const dispatch::egl_owner mine{7, 1};
    const std::uint32_t current_one = context(mine);
    const std::uint32_t idle = context(mine);
    const std::uint32_t other_display = context({7, 2});
    const std::uint32_t other_process = context({8, 1});
    const std::uint32_t s = surface(0x100, mine);
    const std::uint32_t idle_surface = surface(0x200, mine);
    ASSERT_TRUE(current(thread_a, current_one, s, s));
    egl.destroy_objects_of(mine);
    EXPECT_EQ(egl.get_context(idle), nullptr);
    EXPECT_EQ(egl.get_surface(idle_surface), nullptr);
    ASSERT_NE(egl.get_context(current_one), nullptr);
    EXPECT_TRUE(egl.get_context(current_one)->pending_destroy);
    EXPECT_EQ(egl.get_surface(s), nullptr);
    EXPECT_TRUE(egl.get_context(current_one)->draw_surface->pending_destroy);
    EXPECT_NE(egl.get_context(other_display), nullptr);
    EXPECT_NE(egl.get_context(other_process), nullptr);
    ASSERT_TRUE(current(thread_a, 0));
    EXPECT_EQ(egl.get_context(current_one), nullptr);
    EXPECT_EQ(egl.get_surface(s), nullptr);
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{0x200, 0x100}));
}

TEST_F(state, room_for_a_copy_comes_from_every_current_contexts_list) {
    constexpr std::uint32_t kib = 1024;
    egl.graphics_memory->set_limit(1024 * kib);
    const auto budgeted = [&] {
        return egl.add_context(
            std::make_unique<test_context>(&log, dispatch::egl_context_type_es1, egl.graphics_memory));
    };
    const std::uint32_t a = budgeted();
    const std::uint32_t b = budgeted();
    ASSERT_TRUE(current(thread_a, a));
    ASSERT_TRUE(current(thread_b, b));
    // Thread a's upload waits in its context's list, holding its host copy.
    const std::vector<std::uint8_t> bytes(768 * kib, 7);
    const void *pieces[] = {bytes.data()};
    const std::uint32_t sizes[] = {static_cast<std::uint32_t>(bytes.size())};
    egl.get_context(a)->builder.update_buffer_data_pieces(1, 0, 1, pieces, sizes);
    ASSERT_FALSE(egl.graphics_memory->has_room(512 * kib));
    // Thread b's copy finds its room once a's list has gone to the driver; more than the whole
    // budget never does.
    dispatch::egl_context *second = egl.get_context(b);
    EXPECT_TRUE(second->make_room(&egl, &driver, 512 * kib));
    EXPECT_EQ(egl.graphics_memory->used(), 0u);
    EXPECT_FALSE(second->make_room(&egl, &driver, 1024 * kib + 1));
}

TEST(egl_context_base, flush_to_driver_keeps_the_remembered_count) {
    test::recording_graphics_driver driver;
    drivers::graphics_command_builder builder;
    for (int i = 0; i < 40; i++) {
        builder.bind_bitmap(1);
    }
    dispatch::egl_context::flush_to_driver(&driver, builder);
    EXPECT_EQ(driver.commands.size(), 40u);
    EXPECT_EQ(builder.size(), 0u);
    dispatch::egl_context::flush_to_driver(&driver, builder);
    EXPECT_EQ(driver.commands.size(), 40u);
    EXPECT_EQ(builder.initial_capacity(), 40u);
}
