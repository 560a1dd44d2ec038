// The retirement of driver objects: their freeing runs behind every list that may still name them,
// in whichever order the contexts submit, spare handles go only to lists that run after their
// let-go, and what waits is bounded, with a recording context or without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dispatch/libraries/egl/egl_retirement.h"
#include "egl_fixture.h"

using namespace ulmaro;
using dispatch::egl_retirement;

namespace {

struct retirement_world {
    retirement_world() {
        w.egl().set_graphics_driver(&w.driver);
        for (test::test_context *&c : contexts) {
            auto made = std::make_unique<test::test_context>();
            c = made.get();
            w.egl().add_context(std::move(made));
        }
    }
    egl_retirement &retirement() { return w.egl().retirement; }
    egl_retirement::recorder recorder_of(test::test_context *c) { return {c ? &c->builder : nullptr, c}; }
    // A command naming the handle (a texture bound for a draw), recorded into the context's list.
    static void use(test::test_context *c, drivers::handle h) { c->builder.bind_texture(h, 0); }
    void submit_to_driver(test::test_context *c) { dispatch::egl_context::flush_to_driver(&w.driver, c->builder); }
    // The position in what the driver ran of the first command of the opcode naming the handle.
    std::ptrdiff_t ran_at(std::uint32_t opcode, drivers::handle h) const {
        for (std::size_t i = 0; i < w.driver.commands.size(); i++) {
            const drivers::graphics_command &c = w.driver.commands[i];
            if (c.opcode != opcode) {
                continue;
            }
            const drivers::handle named = opcode == drivers::opcode_bind_texture
                                              ? drivers::read_payload<drivers::payload::handle_word>(c).object
                                              : drivers::read_payload<drivers::payload::handle_arg>(c).object;
            if (named == h) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }
    void retire_destroy(test::test_context *at, drivers::handle h) {
        retirement().retire(recorder_of(at), [h](drivers::graphics_command_builder &b) { b.destroy_object(h); });
    }

    test::egl_world w;
    test::test_context *contexts[3] = {};
};

}  // namespace

TEST(egl_retirement, freeing_runs_behind_every_list_that_may_name_the_object_in_any_submission_order) {
    // Three contexts name the handle in lists not yet submitted; one of them (or none, as an EGL
    // call does, which submits the lists at once) retires it. Each order of submission: the
    // destruction runs after the last of those lists.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
    for (int recorder = -1; recorder < 3; recorder++) {
        for (const auto &order : orders) {
            retirement_world t;
            for (test::test_context *c : t.contexts) {
                t.use(c, 0x42);
            }
            t.retire_destroy(recorder < 0 ? nullptr : t.contexts[recorder], 0x42);
            if (recorder >= 0) {
                EXPECT_EQ(t.ran_at(drivers::opcode_destroy_object, 0x42), -1);
            }
            std::ptrdiff_t last_use = -1;
            for (const int i : order) {
                t.submit_to_driver(t.contexts[i]);
                t.retirement().collect();
                last_use = std::max(last_use, t.ran_at(drivers::opcode_bind_texture, 0x42));
            }
            const std::ptrdiff_t destroyed = t.ran_at(drivers::opcode_destroy_object, 0x42);
            EXPECT_GT(destroyed, last_use) << "recorder " << recorder;
            EXPECT_EQ(t.retirement().waiting(), 0u);
        }
    }
}

TEST(egl_retirement, with_nothing_else_recorded_freeing_goes_into_the_recorders_list) {
    retirement_world t;
    t.use(t.contexts[0], 0x42);
    t.retire_destroy(t.contexts[0], 0x42);
    EXPECT_EQ(t.retirement().waiting(), 0u);
    ASSERT_EQ(t.contexts[0]->builder.size(), 2u);
    EXPECT_EQ(t.contexts[0]->builder.commands()[1].opcode, drivers::opcode_destroy_object);
    // Without a recorder and with nothing recorded anywhere, it goes to the driver at once.
    t.contexts[0]->builder.retrieve_command_list();
    t.retire_destroy(nullptr, 0x43);
    EXPECT_GE(t.ran_at(drivers::opcode_destroy_object, 0x43), 0);
}

TEST(egl_retirement, a_spare_goes_only_to_lists_that_run_after_its_let_go) {
    retirement_world t;
    test::test_context *a = t.contexts[0];
    test::test_context *b = t.contexts[1];
    const auto let_go = [](drivers::graphics_command_builder &builder) { builder.create_buffer(0x50, nullptr, 0, 0); };
    // Let go in A's own list: A may take it at once, B only once A's list is submitted.
    t.retirement().retire_spare(t.recorder_of(a), egl_retirement::spare_buffer, 0x50, let_go);
    EXPECT_EQ(t.retirement().take_spare(egl_retirement::spare_buffer, b), 0u);
    t.submit_to_driver(a);
    EXPECT_EQ(t.retirement().take_spare(egl_retirement::spare_buffer, b), 0x50u);
    // While B names the handle in its list, the let-go waits; neither takes it before B submits.
    t.use(b, 0x50);
    t.retirement().retire_spare(t.recorder_of(a), egl_retirement::spare_buffer, 0x50, let_go);
    EXPECT_EQ(t.retirement().take_spare(egl_retirement::spare_buffer, a), 0u);
    EXPECT_EQ(t.retirement().take_spare(egl_retirement::spare_buffer, b), 0u);
    t.submit_to_driver(b);
    EXPECT_EQ(t.retirement().take_spare(egl_retirement::spare_buffer, a), 0x50u);
}

TEST(egl_retirement, what_waits_is_bounded_with_a_recorder_or_without) {
    // B names every handle and never submits on its own; A, or no context, retires them. The
    // retirement submits B's list itself once max_waiting objects wait, and every destruction
    // still runs after B's use.
    for (const bool with_recorder : {true, false}) {
        retirement_world t;
        test::test_context *b = t.contexts[1];
        std::size_t most = 0;
        const drivers::handle count = egl_retirement::max_waiting * 3;
        // Without a recorder nothing waits past the call.
        for (drivers::handle h = 1; h <= count; h++) {
            t.use(b, h);
            t.retire_destroy(with_recorder ? t.contexts[0] : nullptr, h);
            most = std::max(most, t.retirement().waiting());
        }
        EXPECT_LE(most, egl_retirement::max_waiting);
        t.submit_to_driver(t.contexts[0]);
        t.retirement().submit_all();
        EXPECT_EQ(t.retirement().waiting(), 0u);
        for (drivers::handle h = 1; h <= count; h++) {
            ASSERT_GT(t.ran_at(drivers::opcode_destroy_object, h), t.ran_at(drivers::opcode_bind_texture, h)) << h;
        }
    }
}
