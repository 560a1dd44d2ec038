// EGL surfaces on a recording driver: window surfaces found from the guest's window object,
// following their window's size and the screen's scale, presented at a swap under the screen's
// mutex; pbuffers and their attribute lists; queries, attributes and texture release.

#include <gtest/gtest.h>

#include <future>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "services/window/tree/window_surface.h"
#include "support/captured_log.h"
#include "egl_fixture.h"

using namespace ulmaro;
using dispatch::egl_surface;

namespace {

constexpr std::uint32_t config_32bpp = 0x6;  // buffer size 8 + 8 x 3
// Closes an attribute list; the pbuffer rows further down show that a plain 0 closes one as well.
constexpr int egl_none = 0x3038;
constexpr int egl_height = 0x3056;
constexpr int egl_width = 0x3057;

// Notes, for every list it is given, whether another thread could take the screen's mutex then.
struct mutex_watching_driver : test::recording_graphics_driver {
    // Null until a test sets it; lists submitted before that are passed on without an entry in
    // held.
    epoc::screen *scr = nullptr;
    // One entry for each list submitted while scr is set, in order: true when the mutex was taken
    // at that moment.
    std::vector<bool> held;
    void submit_command_list(drivers::graphics_command_list &list) override {
        if (scr) {
            // The try has to come from another thread: the submitting thread may own the mutex
            // itself, and try_lock by the owner of a std::mutex is undefined. Waiting on get()
            // before the list is passed on ties the answer to the moment of this submit.
            held.push_back(!std::async(std::launch::async, [this] {
                if (!scr->screen_mutex.try_lock()) {
                    return false;
                }
                // Given back at once and on the thread that took it, or the code under test would
                // block at its next lock of the screen.
                scr->screen_mutex.unlock();
                return true;
            }).get());
        }
        recording_graphics_driver::submit_command_list(list);
    }
};

struct surfaces : ::testing::Test {
    // Before the world: the window surfaces it holds at its end free their bitmaps on it.
    mutex_watching_driver watching;
    // Declared before the world because the contexts made below keep a pointer to it and write to
    // it even while they are being deleted; members are destroyed in reverse order, so the log
    // outlives them.
    std::vector<std::string> log;
    test::egl_world w;

    // Returns the new surface's handle, or 0 on failure with the reason left as the thread's EGL
    // error. The window object leads to the guest record at 0x100, so a test that rewrites that
    // record changes what this call finds.
    unsigned window_surface() {
        return dispatch::eglCreateWindowSurface(w.m.sys(), 1, config_32bpp, w.window_object(), {});
    }
    unsigned context() { return w.egl().add_context(std::make_unique<test::test_context>(&log)); }
    // The value starts at -1, so a query that reports success without writing a result does not
    // pass for a real size.
    int query(unsigned surface, int attribute) {
        int value = -1;
        EXPECT_EQ(dispatch::eglQuerySurface(w.m.sys(), 1, surface, attribute, w.out(value)), 1u);
        return value;
    }
    std::vector<std::uint32_t> opcodes() {
        std::vector<std::uint32_t> out;
        for (const auto &c : w.driver.commands) {
            out.push_back(c.opcode);
        }
        return out;
    }
};

}  // namespace

TEST_F(surfaces, a_window_surface_is_made_at_the_screen_scale_and_attached_to_its_window) {
    // Extent and scale are set before the surface is made because creation reads both: 240 x 320
    // at scale 2 asks the driver for a 480 x 640 bitmap.
    w.canvas->set_extent(vec2(0, 0), vec2(240, 320));
    w.scr->texture_scale = 2.0f;
    const unsigned handle = window_surface();
    ASSERT_EQ(handle, 1u);
    ASSERT_EQ(w.driver.bitmap_requests.size(), 1u);
    EXPECT_EQ(w.driver.bitmap_requests[0].size, vec2(480, 640));
    EXPECT_EQ(w.driver.bitmap_requests[0].bits_per_pixel, 32u);
    EXPECT_EQ(w.driver.bitmap_requests[0].depth_stencil_bits, 24u);
    egl_surface *s = w.egl().get_surface(handle);
    // The surface keeps the unscaled size and the scale apart, so the guest's queries below answer
    // 240 x 320 and never see the larger bitmap.
    EXPECT_EQ(s->size, vec2(240, 320));
    EXPECT_EQ(s->scale, 2.0f);
    EXPECT_EQ(s->canvas, w.canvas);
    EXPECT_EQ(w.canvas->background_surface.surface, s->window_surface);
    EXPECT_TRUE(w.canvas->background_surface.placement.caller_rotation);
    EXPECT_FALSE(w.canvas->background_surface.placement.extent);
    EXPECT_EQ(query(handle, egl_width), 240);
    EXPECT_EQ(query(handle, egl_height), 320);

    // Destroyed while no context uses it: the bitmap goes and the window lets go of it.
    w.egl().destroy_surface(handle);
    EXPECT_EQ(w.driver.destroyed(), std::vector<drivers::handle>{w.driver.created[0]});
    EXPECT_TRUE(w.canvas->background_surface.empty());
    EXPECT_TRUE(w.canvas->observers.empty());
}

TEST_F(surfaces, a_window_that_cannot_be_found_or_a_bitmap_that_cannot_be_made_fails) {
    // The window object is given here as two words, a window handle and a guest address. It is
    // written at 0x140 so that the good record at 0x100 stays intact for the later cases.
    const std::uint32_t wrong_handle[2] = {w.window_handle + 7, w.m.data + 0x110};
    w.write(0x140, wrong_handle, 8);
    EXPECT_EQ(dispatch::eglCreateWindowSurface(w.m.sys(), 1, config_32bpp,
                  w.span<utils::window_client_interface>(0x140), {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_native_window);
    // Now the handle is right, but the address beside it, 0x10, is not mapped, so the lookup fails
    // at its second word instead of its first.
    const std::uint32_t unmapped_slot[2] = {w.window_handle, 0x10};
    w.write(0x140, unmapped_slot, 8);
    EXPECT_EQ(dispatch::eglCreateWindowSurface(w.m.sys(), 1, config_32bpp,
                  w.span<utils::window_client_interface>(0x140), {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_native_window);
    EXPECT_EQ(dispatch::eglCreateWindowSurface(w.m.sys(), 1, config_32bpp, {}, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_native_window);
    // A session handle naming the window object's group instead of a session.
    const std::uint32_t not_a_session[3] = {0, 0, 0xFFFF8001u};
    w.write(0x100, not_a_session, 12);
    EXPECT_EQ(window_surface(), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_native_window);
    // The good record goes back first; otherwise the next call would fail on the window again and
    // never reach the bitmap creation that is made to fail.
    const std::uint32_t record[3] = {0, 0, w.session_handle};
    w.write(0x100, record, 12);
    w.driver.fail_creation = true;
    EXPECT_EQ(window_surface(), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_config);
    // None of the failed calls may leave a slot taken or a surface attached to the window.
    EXPECT_EQ(w.egl().surface_slots(), 0u);
    EXPECT_TRUE(w.canvas->background_surface.empty());
}

TEST_F(surfaces, making_a_context_current_binds_its_draw_and_read_bitmaps) {
    const unsigned draw = window_surface();
    // A second surface with a bitmap of its own, so that draw and read swapped by mistake would
    // show in the bind's two fields.
    const unsigned read = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, config_32bpp,
        w.attributes(0x200, {egl_width, 8, egl_height, 8, egl_none}));
    ASSERT_NE(read, 0u);
    const unsigned ctx = context();
    egl_controller &egl = w.egl();
    // Binding takes two steps: make_current settles which thread owns the context and may refuse,
    // and only after it succeeds does attach_surfaces tie the surfaces and their handles to the
    // context.
    ASSERT_TRUE(egl.make_current(w.thread_id(), ctx, egl.get_surface(draw), egl.get_surface(read)));
    egl.attach_surfaces(egl.get_context(ctx), egl.get_surface(draw), draw, egl.get_surface(read), read);
    dispatch::egl_context *c = egl.get_context(ctx);
    // The bind is still waiting in the context's own list; nothing sends that list until a flush,
    // such as a swap or a release.
    ASSERT_EQ(c->builder.size(), 1u);
    const auto bind = drivers::read_payload<drivers::payload::bind_bitmap>(c->builder.commands()[0]);
    EXPECT_EQ(bind.draw_bitmap, egl.get_surface(draw)->bitmap);
    EXPECT_EQ(bind.read_bitmap, egl.get_surface(read)->bitmap);
    EXPECT_EQ(c->draw_surface_handle, draw);
    EXPECT_EQ(c->read_surface_handle, read);
    EXPECT_EQ(egl.get_surface(draw)->current_context, c);
    EXPECT_EQ(egl.get_surface(read)->current_context, c);
}

TEST_F(surfaces, a_shrunk_window_at_scale_two_is_remade_at_the_next_swap) {
    w.canvas->set_extent(vec2(0, 0), vec2(240, 320));
    w.show_window();
    w.scr->texture_scale = 2.0f;
    const unsigned handle = window_surface();
    const unsigned ctx = context();
    ASSERT_TRUE(w.make_current(ctx, handle));
    egl_surface *s = w.egl().get_surface(handle);
    const drivers::handle old_bitmap = s->bitmap;

    // A resize changes only what queries report. The bitmap stays at 480 x 640, and the request
    // count below stays at one, until the swap remakes it.
    w.canvas->set_extent(vec2(0, 0), vec2(240, 160));
    EXPECT_EQ(query(handle, egl_width), 240);
    EXPECT_EQ(query(handle, egl_height), 160);
    EXPECT_EQ(w.driver.bitmap_requests.size(), 1u);

    watching.scr = w.scr;
    // The driver is changed only after the setup, so created[0] and bitmap_requests[0] on the new
    // one belong to the swap. The context's list was not sent before, so its first bind turns up
    // here too.
    w.egl().set_graphics_driver(&watching);
    const std::string id = std::to_string(w.egl().get_context(ctx)->id);
    // Drops the redraws caused by showing and resizing the window, so that the single one counted
    // at the end is the swap's.
    w.redraws.calls.clear();
    EXPECT_EQ(dispatch::eglSwapBuffers(w.m.sys(), 1, handle), 1u);

    ASSERT_GE(watching.bitmap_requests.size(), 1u);
    EXPECT_EQ(watching.bitmap_requests[0].size, vec2(480, 320));
    const drivers::handle new_bitmap = watching.created[0];
    EXPECT_EQ(s->bitmap, new_bitmap);
    EXPECT_EQ(s->scale, 2.0f);
    // The context hears of the new bitmap before its list is flushed, so the rebind, the stretch
    // and the destroy travel in the same list as the drawing that came before them.
    EXPECT_EQ(log, (std::vector<std::string>{"resized " + id, "flush " + id + " end"}));
    // The context's list: its bind at make-current, then the new bitmap bound, the old one drawn
    // over it and destroyed.
    std::vector<std::uint32_t> first_list;
    // The driver appends every list to one vector, so the walk stops at the first destroy, which
    // is where the part of interest ends.
    for (const auto &c : watching.commands) {
        first_list.push_back(c.opcode);
        if (c.opcode == drivers::opcode_destroy_bitmap) {
            break;
        }
    }
    EXPECT_EQ(first_list, (std::vector<std::uint32_t>{drivers::opcode_bind_bitmap, drivers::opcode_bind_bitmap,
                              drivers::opcode_draw_bitmap, drivers::opcode_destroy_bitmap}));
    EXPECT_EQ(drivers::read_payload<drivers::payload::bind_bitmap>(watching.commands[1]).draw_bitmap, new_bitmap);
    const auto stretch = drivers::read_payload<drivers::payload::draw_bitmap>(watching.commands[2]);
    EXPECT_EQ(stretch.source, old_bitmap);
    // The target is in bitmap pixels, 240 x 160 times 2, so the old picture is stretched over the
    // whole new bitmap. Its destroy has to follow this draw, which still reads from it.
    EXPECT_EQ(stretch.dest_rect, rect(0, 0, 480, 320));
    EXPECT_EQ(drivers::read_payload<drivers::payload::handle_arg>(watching.commands[3]).object, old_bitmap);

    // The copy into the window's surface came last, from the new bitmap at its scaled size,
    // under the screen's mutex, and the window has new content and a redraw.
    // The new bitmap, the context's list, then the window surface's own bitmap and the copy.
    EXPECT_EQ(watching.held, (std::vector<bool>{false, false, true, true}));
    const auto &copy = watching.commands[watching.commands.size() - 2];
    ASSERT_EQ(copy.opcode, drivers::opcode_draw_bitmap);
    EXPECT_EQ(drivers::read_payload<drivers::payload::draw_bitmap>(copy).source, new_bitmap);
    EXPECT_EQ(s->window_surface->texture_size, vec2(480, 320));
    // The new content went to the screen with the redraw the swap scheduled.
    EXPECT_NE(s->window_surface->texture_version, 0u);
    EXPECT_TRUE(w.scr->flags & epoc::screen_flag_canvas_redraw);
    EXPECT_EQ(w.redraws.calls.size(), 1u);
}

// With no context current there is no list to flush and no drawing to copy, so the window's
// texture version stays 0, yet the swap succeeds and asks for one redraw.
TEST_F(surfaces, a_swap_without_a_context_records_nothing_but_redraws_the_window) {
    w.show_window();
    const unsigned handle = window_surface();
    // Counted after creation, which may send commands of its own.
    const std::size_t before = w.driver.commands.size();
    w.redraws.calls.clear();
    EXPECT_EQ(dispatch::eglSwapBuffers(w.m.sys(), 1, handle), 1u);
    EXPECT_EQ(w.driver.commands.size(), before);
    EXPECT_EQ(w.egl().get_surface(handle)->window_surface->texture_version, 0u);
    EXPECT_EQ(w.redraws.calls.size(), 1u);
    EXPECT_EQ(dispatch::eglSwapBuffers(w.m.sys(), 1, 99), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);
}

TEST_F(surfaces, a_surface_outlives_its_window_and_then_only_flushes) {
    const unsigned handle = window_surface();
    const unsigned ctx = context();
    ASSERT_TRUE(w.make_current(ctx, handle));
    // Deleting the window clears the surface's pointer to it. The surface stays valid for the
    // guest, and a swap still flushes the context and returns 1, with no window left to copy into.
    w.client->delete_object(w.window_handle);
    egl_surface *s = w.egl().get_surface(handle);
    EXPECT_EQ(s->canvas, nullptr);
    const std::string id = std::to_string(w.egl().get_context(ctx)->id);
    EXPECT_EQ(dispatch::eglSwapBuffers(w.m.sys(), 1, handle), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"flush " + id + " end"});
    // The context is released first so that the destroy really frees the surface; one still in use
    // would only be marked, though its handle would name nothing either way.
    ASSERT_TRUE(w.make_current(0, 0));
    w.egl().destroy_surface(handle);
    EXPECT_EQ(w.egl().get_surface(handle), nullptr);
}

TEST_F(surfaces, pbuffer_attribute_lists) {
    struct row {
        const char *what;
        std::vector<int> list;
        std::uint32_t error;  // egl_success when made
    };
    // Width and height must both be given, in either order, each from 1 to 2048; 2049, 0 and -16
    // are refused. Texture format and target must come together or not at all, and a mismatch has
    // its own error, egl_bad_match.
    const row rows[] = {
        {"largest", {egl_width, 2048, egl_height, 2048, egl_none}, egl_success},
        {"ends at zero", {egl_height, 4, egl_width, 5, 0}, egl_success},
        {"others ignored", {0x3033, 7, egl_width, 5, egl_height, 4, egl_none}, egl_success},
        {"too wide", {egl_width, 2049, egl_height, 16, egl_none}, egl_bad_attribute},
        {"zero high", {egl_width, 16, egl_height, 0, egl_none}, egl_bad_attribute},
        {"negative", {egl_width, -16, egl_height, 16, egl_none}, egl_bad_attribute},
        {"no height", {egl_width, 16, egl_none}, egl_bad_attribute},
        {"empty", {egl_none}, egl_bad_attribute},
        {"empty at zero", {0}, egl_bad_attribute},
        {"format without target", {egl_width, 16, egl_height, 16, 0x3080, 0x305D, egl_none}, egl_bad_match},
        {"target without format", {egl_width, 16, egl_height, 16, 0x3081, 0x305F, egl_none}, egl_bad_match},
        {"texture", {egl_width, 16, egl_height, 16, 0x3080, 0x305E, 0x3081, 0x305F, egl_none}, egl_success},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const unsigned made = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, 0x22, w.attributes(0x200, r.list));
        EXPECT_EQ(w.take_egl_error(), r.error);
        EXPECT_EQ(made != 0, r.error == egl_success);
        if (made) {
            const egl_surface *s = w.egl().get_surface(made);
            EXPECT_TRUE(s->is_pbuffer);
            EXPECT_EQ(s->scale, 1.0f);
            EXPECT_EQ(w.driver.bitmap_requests.back().size, s->size);
            // Config 0x22 gives 16 bits of colour and 16 of depth and stencil, where 0x6 gave 32
            // and 24 for the window surface.
            EXPECT_EQ(w.driver.bitmap_requests.back().bits_per_pixel, 16u);
            EXPECT_EQ(w.driver.bitmap_requests.back().depth_stencil_bits, 16u);
            // Frees the slot, so the next row that succeeds takes the same one again; the slot
            // count at the end of the test relies on this.
            w.egl().destroy_surface(made);
        }
    }
    // Exactly four rows succeed, so a refused list must be turned away before any bitmap is asked
    // for.
    EXPECT_EQ(w.driver.bitmap_requests.size(), 4u);
    // A null list is a bad parameter, unlike the empty lists above, which are readable but lack a
    // size.
    EXPECT_EQ(dispatch::eglCreatePbufferSurface(w.m.sys(), 1, 0x22, ptr<const int>(0)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    // The list is empty as well, which alone would give egl_bad_attribute; the display error shows
    // that the display is checked first.
    EXPECT_EQ(dispatch::eglCreatePbufferSurface(w.m.sys(), 9, 0x22, w.attributes(0x200, {egl_none})), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_display);
    // A list that runs into memory not mapped: the data block is 0x4000 bytes long.
    w.attributes(0x3FF8, {egl_width, 16});
    EXPECT_EQ(dispatch::eglCreatePbufferSurface(w.m.sys(), 1, 0x22, ptr<const int>(w.m.data + 0x3FF8)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    w.driver.fail_creation = true;
    // Display 0 is accepted like display 1: the call gets as far as the bitmap, and the error is
    // about that.
    EXPECT_EQ(dispatch::eglCreatePbufferSurface(w.m.sys(), 0, 0x22,
                  w.attributes(0x200, {egl_width, 16, egl_height, 16, egl_none})), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_config);
    // Counts slots rather than live surfaces: every surface made here used the same slot, which
    // stays in the table after the destroy, and the failed creation added none.
    EXPECT_EQ(w.egl().surface_slots(), 1u);
}

TEST_F(surfaces, queries_attributes_and_texture_release) {
    const unsigned plain = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, config_32bpp,
        w.attributes(0x200, {egl_width, 16, egl_height, 8, egl_none}));
    // Same size and config as the plain one, so the two differ only in their texture attributes.
    // Its list overwrites the first at 0x200, which is fine because the creation call has already
    // read it.
    const unsigned texture = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, config_32bpp,
        w.attributes(0x200, {egl_width, 16, egl_height, 8, 0x3080, 0x305E, 0x3081, 0x305F, egl_none}));
    const unsigned window = window_surface();
    ASSERT_TRUE(plain && texture && window);
    EXPECT_EQ(query(plain, egl_width), 16);
    EXPECT_EQ(query(plain, egl_height), 8);
    {
        // The capture lasts only for this block, around the one query expected to log a line.
        test::captured_log lines;
        int value = 0;
        EXPECT_EQ(dispatch::eglQuerySurface(w.m.sys(), 1, plain, 0x3093, w.out(value)), 0u);
        EXPECT_TRUE(lines.has("Unrecognised/unhandled attribute to query 0x3093"));
    }
    EXPECT_EQ(w.take_egl_error(), egl_bad_attribute);
    EXPECT_EQ(dispatch::eglQuerySurface(w.m.sys(), 1, plain, egl_width, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    int value = 0;
    EXPECT_EQ(dispatch::eglQuerySurface(w.m.sys(), 1, 42, egl_width, w.out(value)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);

    // Any attribute is accepted and clears an earlier error.
    dispatch::set_egl_error(w.m.sys(), egl_bad_match);
    EXPECT_EQ(dispatch::eglSurfaceAttrib(w.m.sys(), 1, plain, 0x3086, 1), 1u);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    // The surface is still looked up, so an attribute call on a handle that names nothing fails
    // whatever the attribute.
    EXPECT_EQ(dispatch::eglSurfaceAttrib(w.m.sys(), 1, 42, 0x3093, 0), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);

    struct row {
        unsigned surface;
        int buffer;
        std::uint32_t error;
    };
    // Release succeeds only for a pbuffer made with texture attributes and for buffer 0x3084. The
    // other rows each break one condition: no texture attributes, another buffer, a window
    // surface, and a handle that names nothing, the last two sharing one error.
    for (const row &r : {row{texture, 0x3084, egl_success}, row{plain, 0x3084, egl_bad_match},
             row{texture, 0x3085, egl_bad_parameter}, row{window, 0x3084, egl_bad_surface},
             row{42, 0x3084, egl_bad_surface}}) {
        SCOPED_TRACE(r.surface);
        EXPECT_EQ(dispatch::eglReleaseTexImage(w.m.sys(), 1, r.surface, r.buffer), r.error == egl_success ? 1u : 0u);
        EXPECT_EQ(w.take_egl_error(), r.error);
    }
}
