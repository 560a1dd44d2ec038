// The state OpenGL ES contexts share, on a recording driver: the list a context begins with, the
// dirty state a flush turns into commands, the order of a flush's lists, the common entry points
// with their errors, and guest arrays that run into unmapped memory.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "kernel/kernel_obj.h"
#include "support/graphics_command_text.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

// An OpenGL ES context of the tests' own: one texture binding per unit, draws that always work.
class test_es_context : public dispatch::egl_context_es_shared {
public:
    // Left null, shared puts the context in a share group of its own, and the tests still read
    // objects afterwards. Passing another context's objects joins that group, as the share group
    // test does.
    explicit test_es_context(std::uint32_t type = dispatch::egl_context_type_es1,
        std::shared_ptr<dispatch::gles_object_namespace> shared = nullptr)
        : egl_context_es_shared(std::move(shared))
        , type(type) {}

    std::uint32_t context_type() const override { return type; }
    // Keeps the name and not the pointer, because the test reads this list after glDeleteBuffers
    // has deleted the buffer.
    void unbind_buffer(const dispatch::gles_driver_buffer *buffer) override { unbound.push_back(buffer->name); }
    // With a vertex array set, its data is prepared as a version's draw preparation does.
    bool prepare_draw(drivers::graphics_driver *driver, egl_controller *, kernel::process *process,
        std::int32_t first, std::int32_t count, std::uint32_t) override {
        // The range is noted before anything can fail, so draws holds attempts, including a draw
        // that is refused further down. A test that goes on after such a refusal has to clear the
        // list itself.
        draws.push_back({first, count});
        if (!vertex_array) {
            // Without an array the draw succeeds and no guest vertices are read, which lets tests
            // of ranges and list lengths draw without setting up memory.
            return true;
        }
        // These locals are there to satisfy the call and are not read afterwards. What counts is
        // the return value, which decides whether the draw is made, and the vertex bytes that
        // reach the driver at the next flush.
        std::vector<std::uint64_t> buffers;
        std::uint32_t index = 0;
        std::uint64_t offset = 0;
        bool uploaded = false;
        return prepare_vertex_attribute(buffers, driver, process, *vertex_array, first, count, index, offset, uploaded);
    }
    // The binding is stored as a name and looked up again on each call, so no pointer to a deleted
    // texture is kept here.
    dispatch::gles_driver_texture *bound_texture() override {
        return static_cast<dispatch::gles_driver_texture *>(
            objects->get_object(bindings[active_texture_unit], dispatch::gles_object_texture));
    }
    std::uint32_t bind_texture(std::uint32_t target, std::uint32_t name) override {
        auto *texture = static_cast<dispatch::gles_driver_texture *>(
            objects->get_object(name, dispatch::gles_object_texture));
        // A nonzero name needs an existing texture object, unlike glBindBuffer, which creates a
        // buffer for an unknown name. Name 0 passes this check and the next one, and clears the
        // unit's binding.
        if (name && !texture) {
            return dispatch::gl_invalid_operation;
        }
        if (texture) {
            // A nonzero result is the GL error to hand back. A texture that was first bound to one
            // target is refused on another: bound to 0x0DE1 and then to 0x8513, it gives
            // gl_invalid_operation.
            if (const std::uint32_t error = texture->bind_target(target)) {
                return error;
            }
        }
        // Stored after both checks, so a refused bind leaves the unit's earlier texture in place.
        bindings[active_texture_unit] = name;
        return 0;
    }

    std::vector<std::uint32_t> unbound;
    // One name per texture unit, 0 for none. It is indexed by active_texture_unit with no range
    // check here, so the unit has to stay below 8.
    std::uint32_t bindings[8] = {};
    // Empty by default, which makes prepare_draw succeed at once. A test sets it to have client
    // vertices read and uploaded.
    std::optional<dispatch::gles_vertex_array> vertex_array;
    std::vector<std::pair<std::int32_t, std::int32_t>> draws;

private:
    std::uint32_t type;
};

struct gles_world : egl_world {
    // A 240x320 surface of the screen at the scale given, current with a new context.
    explicit gles_world(float scale = 1.0f, std::uint32_t type = dispatch::egl_context_type_es1) {
        auto owned = std::make_unique<dispatch::egl_surface>(nullptr, scr, vec2(240, 320), 0x77, 6);
        // Has to be set before make_current below, since the context records its first list there,
        // with the clip and viewport already multiplied by this scale.
        owned->scale = scale;
        surface = egl().add_surface(std::move(owned));
        auto context = std::make_unique<test_es_context>(type);
        // The controller takes ownership two lines down, so the plain pointer is fetched first. It
        // is valid until the context is destroyed; the share group test does that and leaves ctx
        // alone afterwards.
        ctx = context.get();
        context_handle = egl().add_context(std::move(context));
        // Making the context current already fills the builder with the target and the whole
        // default state. Tests that compare exact lists therefore call clear_builder first.
        EXPECT_TRUE(make_current(context_handle, surface));
    }

    system *sys() { return m.sys(); }
    // Reading the error also resets it, so a second call returns 0 unless something failed in
    // between. With no ES context current it returns gl_invalid_operation instead, however often
    // it is called.
    std::uint32_t error() { return dispatch::glGetError(sys()); }
    // Turns the pending list into text and leaves it in the builder, so two calls in a row see the
    // same commands.
    std::vector<std::string> recorded() { return text_of(ctx->builder); }
    // Takes the pending list and drops it. Nothing is submitted to the driver, and the context's
    // dirty bits stay as they are.
    void clear_builder() { ctx->builder.retrieve_command_list(); }
    // Guest address of an offset into the data chunk. Offsets from 0x4000 on lie in the unmapped
    // page, which the error tests use on purpose.
    std::uint32_t at(std::uint32_t offset) { return m.data + offset; }
    std::vector<std::uint32_t> words(std::uint32_t offset, std::uint32_t count) {
        std::vector<std::uint32_t> out(count);
        // A failed read marks the test as failed but does not stop it; the caller then compares
        // against the zeros the vector was created with.
        EXPECT_TRUE(m.pr->get_memory().read(at(offset), out.data(), count * 4));
        return out;
    }
    // The texts of every command the driver was given, from the index on.
    std::vector<std::string> submitted(std::size_t from = 0) {
        std::vector<std::string> out;
        // Callers note driver.commands.size() before the action they examine and pass it as from,
        // which leaves out whatever setup had already sent.
        for (std::size_t i = from; i < driver.commands.size(); i++) {
            out.push_back(text_of(driver.commands[i]));
        }
        return out;
    }

    std::uint32_t surface = 0;
    std::uint32_t context_handle = 0;
    test_es_context *ctx = nullptr;
};

// The list begin_command_list records for the defaults, after the target and before the
// viewport and scissor box.
const std::vector<std::string> default_state = {
    "cull 1",
    "front 1",
    "colour_mask 15",
    "stencil_mask 2 4294967295",
    "stencil_mask 1 4294967295",
    "blend_colour 0.00,0.00,0.00,0.00",
    "depth_func 1",
    "depth_mask 4294967295",
    "blend 0,0,0,1,0,1",
    "line_width 1.00",
    "depth_bias 0.00,0.00,1.00,0.00",
    "depth_range 0.00,1.00,0.00,0.00",
    "stencil_func 2 7 0 4294967295",
    "stencil_func 1 7 0 4294967295",
    "stencil_op 2 0,0,0",
    "stencil_op 1 0,0,0",
    "feature 3 off",
    "feature 2 off",
    "feature 4 off",
    "feature 0 off",
    "feature 11 off",
    "feature 5 off",
    "feature 6 off",
    "feature 7 off",
    "feature 8 off",
    "feature 9 off",
    "feature 10 off",
    "feature 1 off",
};

}  // namespace

TEST(gles_context_test, a_new_list_binds_the_target_then_records_the_whole_state) {
    gles_world w(2.0f);
    std::vector<std::string> expected = {"opcode 18"};
    expected.insert(expected.end(), default_state.begin(), default_state.end());
    // The full surface at scale 2, heights negated; display mode 12 forces alpha to one.
    expected.insert(expected.end(), {"clip 0,0,480,-640", "viewport 0,0,480,-640", "swizzle 119 0,1,2,5"});
    // eglMakeCurrent binds the target once more after the context heard of its surfaces.
    expected.push_back("opcode 18");
    // The whole list is compared in order, so adding, dropping or moving a command in
    // begin_command_list shows up here.
    EXPECT_EQ(w.recorded(), expected);
    // The -1 sizes were replaced by the surface's.
    std::int32_t viewport[4] = {};
    // The query answers with 240 by 320, the surface's size before scaling. The factor 2 and the
    // negated height exist in the driver's commands and are hidden from the guest.
    dispatch::glGetIntegerv(w.sys(), 0x0BA2, ptr<int>(w.at(0)));
    std::memcpy(viewport, w.words(0, 4).data(), 16);
    EXPECT_EQ(std::vector<std::int32_t>(viewport, viewport + 4), (std::vector<std::int32_t>{0, 0, 240, 320}));
}

TEST(gles_context_test, alpha_is_forced_to_one_only_on_display_modes_without_alpha) {
    for (const std::int32_t mode : {8, 11, 12, 10, 13, 14}) {
        SCOPED_TRACE(mode);
        gles_world w;
        // The world's first list was recorded under the surface's earlier mode. After the change
        // that list is dropped and a new one begun, so the check sees what this mode produces.
        w.scr->display_mode = mode;
        w.clear_builder();
        w.ctx->begin_command_list();
        const std::vector<std::string> list = w.recorded();
        // Called directly, begin_command_list leaves the swizzle as the last command when it
        // records one. The second target binding seen in the previous test comes from making the
        // context current and is absent here.
        const bool forced = list.back() == "swizzle 119 0,1,2,5";
        EXPECT_EQ(forced, mode == 8 || mode == 11 || mode == 12);
    }
}

TEST(gles_context_test, a_flush_sends_only_the_dirty_state_scaled_to_the_surface) {
    gles_world w(1.5f);
    w.clear_builder();
    // At scale 1.5 the position 10,20 becomes 15,30 and the size 100x50 becomes 150 by -75, with
    // the height negated.
    dispatch::glViewport(w.sys(), 10, 20, 100, 50);
    dispatch::glCullFace(w.sys(), 0x0408);
    dispatch::glDepthFunc(w.sys(), 0x0203);
    dispatch::glBlendColor(w.sys(), 0.5f, 0.25f, 0.0f, 1.0f);
    // Equal to the stored values: no bit.
    dispatch::glDepthMask(w.sys(), 0xFFFFFFFF);
    dispatch::glStencilFunc(w.sys(), 0x0207, 0, 0xFFFFFFFF);
    w.ctx->flush_state_changes();
    // The commands come out in the flush's own order, not in the order of the calls: cull stands
    // first although glViewport was called before glCullFace. The depth mask and stencil function
    // are missing because their values did not change.
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{
                                "cull 3", "viewport 15,30,150,-75", "depth_func 2", "blend_colour 0.50,0.25,0.00,1.00"}));
    EXPECT_EQ(w.ctx->dirty, 0u);
    w.clear_builder();
    // The first flush cleared the dirty bits, so a second one with no call in between has nothing
    // to record.
    w.ctx->flush_state_changes();
    EXPECT_TRUE(w.recorded().empty());
}

TEST(gles_context_test, a_viewport_set_without_a_draw_surface_waits_for_one) {
    gles_world w;
    ASSERT_TRUE(w.egl().make_current(w.thread_id(), w.context_handle, nullptr, nullptr));
    // The viewport needs the draw surface's scale before it can be turned into a command. With
    // this pointer null the flush has to leave it pending.
    w.ctx->draw_surface = nullptr;
    w.ctx->read_surface = nullptr;
    w.clear_builder();
    dispatch::glViewport(w.sys(), 1, 2, 3, 4);
    dispatch::glCullFace(w.sys(), 0x0404);
    w.ctx->flush_state_changes();
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{"cull 2"}));
    // The cull bit was sent and cleared while the viewport bit stays set. Clearing the whole mask
    // at the first flush would lose the guest's viewport.
    EXPECT_EQ(w.ctx->dirty, dispatch::gles_dirty_viewport);
    w.ctx->draw_surface = w.egl().get_surface(w.surface);
    w.ctx->flush_state_changes();
    // The builder was not cleared since the first flush, so "cull 2" still stands at the front and
    // the late viewport is looked for at the end.
    EXPECT_EQ(w.recorded().back(), "viewport 1,2,3,-4");
    EXPECT_EQ(w.ctx->dirty, 0u);
}

TEST(gles_context_test, blending_stays_off_in_the_driver_under_the_logic_operation) {
    gles_world w;
    // The bit is set straight in the context, without an entry point and without recording a
    // command, so the list below holds what glEnable itself produced.
    w.ctx->capabilities |= dispatch::gles_cap_color_logic_op;
    w.clear_builder();
    dispatch::glEnable(w.sys(), 0x0BE2);
    // No flush is called here: glEnable records its feature command at once and does not wait in
    // the dirty state. The guest's capability is kept as enabled, and the driver is told off.
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{"feature 3 off"}));
    EXPECT_EQ(dispatch::glIsEnabled(w.sys(), 0x0BE2), 1);
    w.clear_builder();
    // A rebuilt list has to follow the same rule. If it copied the guest's capability bit
    // directly, blending would come on in the driver at the start of the next list.
    w.ctx->begin_command_list();
    const std::vector<std::string> list = w.recorded();
    EXPECT_NE(std::find(list.begin(), list.end(), "feature 3 off"), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), "feature 3 on"), list.end());
    // Widened before the complement is taken. Complementing a 32-bit unsigned value and widening
    // it afterwards would give a mask with a zero upper half, clearing capabilities stored there.
    w.ctx->capabilities &= ~std::uint64_t{dispatch::gles_cap_color_logic_op};
    w.clear_builder();
    // Blending is already enabled for the guest, yet the call records the feature again. That is
    // how the driver learns that the logic operation no longer holds it off.
    dispatch::glEnable(w.sys(), 0x0BE2);
    dispatch::glEnable(w.sys(), 0x0C11);
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{"feature 3 on", "feature 2 on"}));
    EXPECT_EQ(dispatch::glIsEnabled(w.sys(), 0x0C11), 1);
    // The target that glBindTexture takes is no capability to the shared glEnable, which answers
    // with gl_invalid_enum.
    dispatch::glEnable(w.sys(), 0x0DE1);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
}

TEST(gles_context_test, flush_submits_the_uploads_before_the_drawing_list) {
    gles_world w;
    w.ctx->vertex_pool.set_buffer_size(0x1000);
    const std::uint8_t piece[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint64_t offset = 0;
    const std::uint64_t buffer = w.ctx->vertex_pool.allocate(&w.driver, piece, sizeof(piece), &offset);
    ASSERT_NE(buffer, 0u);
    dispatch::glCullFace(w.sys(), 0x0404);
    // Taken after the allocation. That buffer_data still appears behind this index shows that the
    // bytes wait in the pool until the flush.
    const std::size_t from = w.driver.commands.size();
    dispatch::glFlush(w.sys());
    const std::vector<std::string> sent = w.submitted(from);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "buffer_data " + std::to_string(buffer) + " 0 8");
    // The builder was not cleared in this test, so the drawing list still begins with the target
    // bound when the context became current. The upload has to precede it, as the draws in that
    // list read the uploaded bytes.
    EXPECT_EQ(sent[1], "opcode 18");
    // The pending state closes the list; the next one begins with the target and the state.
    EXPECT_EQ(sent.back(), "cull 2");
    EXPECT_EQ(w.recorded().front(), "opcode 18");
    // The new list holds no vertex layout command, and the flag marks that the layout has to be
    // given again.
    EXPECT_TRUE(w.ctx->vertex_layout_changed);
}

TEST(gles_context_test, names_are_reused_lowest_first_and_deletion_skips_other_names) {
    gles_world w;
    dispatch::glGenTextures(w.sys(), 3, ptr<unsigned>(w.at(0)));
    EXPECT_EQ(w.words(0, 3), (std::vector<std::uint32_t>{1, 2, 3}));
    // Name 2 exists and 99 was not generated. The unknown name must not keep 2 from being deleted.
    const std::uint32_t second[2] = {2, 99};
    w.write(0x40, second, 8);
    dispatch::glDeleteTextures(w.sys(), 2, ptr<const unsigned>(w.at(0x40)));
    EXPECT_FALSE(dispatch::glIsTexture(w.sys(), 2));
    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0x20)));
    // Names 1 and 3 are still taken, so the gap at 2 is filled before 4 is handed out.
    EXPECT_EQ(w.words(0x20, 1)[0], 2u);

    dispatch::glGenBuffers(w.sys(), 2, ptr<unsigned>(w.at(0x80)));
    // Counting starts at 1 although textures 1, 2 and 3 exist: buffers and textures have separate
    // names.
    EXPECT_EQ(w.words(0x80, 2), (std::vector<std::uint32_t>{1, 2}));
    // Generating reserves a name without making a buffer. The object comes into being at the first
    // bind, which also works for a name like 7 that glGenBuffers did not return.
    EXPECT_FALSE(dispatch::glIsBuffer(w.sys(), 1));
    dispatch::glBindBuffer(w.sys(), 0x8893, 1);
    EXPECT_TRUE(dispatch::glIsBuffer(w.sys(), 1));
    dispatch::glBindBuffer(w.sys(), 0x8892, 7);
    EXPECT_TRUE(dispatch::glIsBuffer(w.sys(), 7));
    dispatch::glBindBuffer(w.sys(), 0x1234, 1);
    // Besides checking the bad target, this read resets the error, so the check at the end of the
    // test covers the calls from here on.
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    dispatch::glDeleteBuffers(w.sys(), 1, ptr<const unsigned>(w.at(0x80)));
    // Deleting a bound buffer has to clear the context's own binding and also reach unbind_buffer,
    // through which a version drops the references it keeps itself.
    EXPECT_FALSE(w.ctx->element_array_buffer_binding);
    EXPECT_EQ(w.ctx->unbound, (std::vector<std::uint32_t>{1}));
    dispatch::glGenBuffers(w.sys(), 1, ptr<unsigned>(w.at(0xC0)));
    // Buffer 7 still exists, but the lowest free name is 1 again after the deletion.
    EXPECT_EQ(w.words(0xC0, 1)[0], 1u);
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles_context_test, arrays_reaching_unmapped_memory_are_invalid_and_change_nothing) {
    gles_world w;
    // The data chunk ends at 0x4000; the page after it is not mapped.
    const std::uint32_t last = w.at(0x4000 - 4);
    ASSERT_FALSE(w.m.pr->get_memory().accessible(w.at(0x4000), 4, mem::permission_read));
    // Two names need 8 bytes and 4 are mapped. The first would fit, but the array is checked whole
    // before an object is made, so the namespace stays empty.
    dispatch::glGenTextures(w.sys(), 2, ptr<unsigned>(last));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    EXPECT_TRUE(w.ctx->objects->objects().empty());
    // 0x40000000 names of 4 bytes make 0x100000000 bytes, which is 0 in 32 bits. A size computed
    // in 32 bits would look like an empty range that fits.
    dispatch::glGenBuffers(w.sys(), 0x40000000, ptr<unsigned>(w.at(0)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    EXPECT_TRUE(w.ctx->objects->buffers().empty());

    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    const std::uint32_t one = 1;
    // The last mapped word holds the valid name 1 and the second name lies in the unmapped page.
    // Deleting while reading would lose texture 1 before the failure is noticed.
    w.write(0x4000 - 4, &one, 4);
    dispatch::glDeleteTextures(w.sys(), 2, ptr<const unsigned>(last));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    EXPECT_TRUE(dispatch::glIsTexture(w.sys(), 1));
    dispatch::glDeleteTextures(w.sys(), -1, ptr<const unsigned>(w.at(0)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);

    // Sixteen bytes of the compressed-format list do not fit in the last four.
    dispatch::glGetIntegerv(w.sys(), 0x86A3, ptr<int>(last));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // The word still holds the 1 written above, so the refused query left no partial answer in
    // guest memory.
    EXPECT_EQ(w.words(0x4000 - 4, 1)[0], 1u);
    // Four booleans take one byte each and just fill the last four bytes, while the same address
    // was too close to the end for the integer list.
    dispatch::glGetBooleanv(w.sys(), 0x0C23, ptr<unsigned char>(last));
    EXPECT_EQ(w.error(), 0u);
    // A null destination is reported as gl_invalid_value, like an unmapped one.
    dispatch::glGetIntegerv(w.sys(), 0x0BA2, ptr<int>(0));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
}

TEST(gles_context_test, setters_check_their_arguments_and_the_last_error_wins) {
    gles_world w;
    struct check {
        const char *what;
        void (*call)(system *);
        std::uint32_t error;
    };
    // Rows run in order on one context, so accepted values carry over to later rows. The two
    // alignment rows fix the order of checks: 3 under a bad name is an invalid value and 4 an
    // invalid enum, so the value is tested before the name.
    const check checks[] = {
        {"cull face of a wrong mode", [](system *s) { dispatch::glCullFace(s, 0x1234); }, dispatch::gl_invalid_value},
        {"front face of a wrong mode", [](system *s) { dispatch::glFrontFace(s, 0x1234); }, dispatch::gl_invalid_value},
        {"GL_MIN", [](system *s) { dispatch::glBlendEquation(s, 0x8007); }, dispatch::gl_invalid_enum},
        {"a bad alpha factor", [](system *s) { dispatch::glBlendFuncSeparate(s, 0x0302, 0x0302, 0x1234, 0); },
            dispatch::gl_invalid_enum},
        {"alignment 3 under a bad name", [](system *s) { dispatch::glPixelStorei(s, 0x1234, 3); },
            dispatch::gl_invalid_value},
        {"alignment 4 under a bad name", [](system *s) { dispatch::glPixelStorei(s, 0x1234, 4); },
            dispatch::gl_invalid_enum},
        {"unit 3 on ES 1.1", [](system *s) { dispatch::glActiveTexture(s, 0x84C3); }, dispatch::gl_invalid_enum},
        {"a negative line width", [](system *s) { dispatch::glLineWidth(s, -1.0f); }, dispatch::gl_invalid_value},
        {"line width 0", [](system *s) { dispatch::glLineWidth(s, 0.0f); }, 0},
        {"a bad stencil face", [](system *s) { dispatch::glStencilMaskSeparate(s, 0x1234, 1); },
            dispatch::gl_invalid_enum},
        {"a bad stencil operation", [](system *s) { dispatch::glStencilOp(s, 0x1E00, 0x1234, 0x1E00); },
            dispatch::gl_invalid_enum},
        {"a bad depth function", [](system *s) { dispatch::glDepthFunc(s, 0x0208); }, dispatch::gl_invalid_enum},
        {"a cube map parameter", [](system *s) { dispatch::glTexParameteri(s, 0x8513, 0x2801, 0x2600); },
            dispatch::gl_invalid_enum},
        {"an unknown string", [](system *s) { dispatch::glGetString(s, 0x1234); }, dispatch::gl_invalid_enum},
    };
    // Reading the error in each pass resets it, so a row expecting 0 is not disturbed by the
    // failure of the row before.
    for (const check &c : checks) {
        SCOPED_TRACE(c.what);
        c.call(w.sys());
        EXPECT_EQ(w.error(), c.error);
    }
    EXPECT_EQ(w.ctx->cull_face, 1);
    // The refused glBlendFuncSeparate had three acceptable factors and one bad one. The first is
    // still 0, which shows that the factors are checked together before one is stored.
    EXPECT_EQ(w.ctx->blend_factors[0], 0u);
    // Width 0 was accepted and replaced the default of 1, while the -1 before it was refused.
    EXPECT_EQ(w.ctx->line_width, 0.0f);
    // Two failures without a read in between: the invalid value of the first is overwritten by the
    // invalid enum of the second, and one read empties the record.
    dispatch::glCullFace(w.sys(), 0x1234);
    dispatch::glBlendEquation(w.sys(), 0x8008);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles_context_test, queries_answer_in_all_four_kinds) {
    gles_world w;
    // These calls give the state values whose conversions differ between the kinds: an enum,
    // colour fractions, and offsets that end in a half.
    dispatch::glCullFace(w.sys(), 0x0408);
    dispatch::glClearColor(w.sys(), 0.5f, 1.0f, 0.0f, 0.25f);
    dispatch::glPolygonOffset(w.sys(), 2.5f, -1.5f);
    struct query {
        std::uint32_t pname;
        std::uint32_t kind;
        std::vector<std::uint32_t> expected;
    };
    // Expected answers are raw 32-bit words. Colour 0.5 becomes 127 as an integer (0.5 * 255 cut
    // down) and 0x8000 as fixed point. The offsets 2.5 and -1.5 round to 3 and -2. The enum 0x0408
    // stays as it is in fixed point, while the number 15 becomes 15 * 65536 = 0xF0000.
    const query queries[] = {
        {0x0B45, dispatch::gles_query_integer, {0x0408}},
        {0x0B45, dispatch::gles_query_fixed, {0x0408}},
        {0x0B70, dispatch::gles_query_integer, {0, 2147483647}},
        {0x0B70, dispatch::gles_query_fixed, {0, 0x10000}},
        {0x0B70, dispatch::gles_query_float, {0, 0x3F800000}},
        {0x0D3A, dispatch::gles_query_float, {0x45800000, 0x45800000}},
        {0x0C22, dispatch::gles_query_integer, {127, 255, 0, 63}},
        {0x0C22, dispatch::gles_query_fixed, {0x8000, 0x10000, 0, 0x4000}},
        {0x8038, dispatch::gles_query_integer, {3}},
        {0x2A00, dispatch::gles_query_integer, {static_cast<std::uint32_t>(-2)}},
        {0x0B72, dispatch::gles_query_fixed, {0x10000}},
        {0x86A2, dispatch::gles_query_fixed, {0xF0000}},
        {0x86A2, dispatch::gles_query_integer, {15}},
        {0x84E0, dispatch::gles_query_integer, {0x84C0}},
        {0x0B44, dispatch::gles_query_fixed, {0}},
    };
    for (const query &q : queries) {
        SCOPED_TRACE(q.pname);
        SCOPED_TRACE(q.kind);
        const ptr<int> out(w.at(0x200));
        switch (q.kind) {
        case dispatch::gles_query_integer:
            dispatch::glGetIntegerv(w.sys(), q.pname, out);
            break;
        case dispatch::gles_query_float:
            // The same guest address is used for each kind. Floats are compared by their bits, so
            // 1.0 is expected as 0x3F800000 and 4096.0 as 0x45800000.
            dispatch::glGetFloatv(w.sys(), q.pname, ptr<float>(out.address));
            break;
        default:
            dispatch::glGetFixedv(w.sys(), q.pname, out);
            break;
        }
        EXPECT_EQ(w.words(0x200, static_cast<std::uint32_t>(q.expected.size())), q.expected);
        EXPECT_EQ(w.error(), 0u);
    }
    // Filled with 9, which is no valid answer, so a byte that was not read back fails the
    // comparison.
    std::uint8_t flags[4] = {9, 9, 9, 9};
    // A nonzero argument counts as true: the 7 is read back as 1.
    dispatch::glColorMask(w.sys(), 1, 0, 7, 0);
    dispatch::glGetBooleanv(w.sys(), 0x0C23, ptr<unsigned char>(w.at(0x300)));
    ASSERT_TRUE(w.m.pr->get_memory().read(w.at(0x300), flags, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(flags, flags + 4), (std::vector<std::uint8_t>{1, 0, 1, 0}));
    dispatch::glGetIntegerv(w.sys(), 0x1234, ptr<int>(w.at(0x200)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
}

TEST(gles_context_test, a_sampler_change_reaches_the_driver_once_at_the_next_flush) {
    gles_world w;
    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    dispatch::glBindTexture(w.sys(), 0x0DE1, 1);
    auto *texture = w.ctx->bound_texture();
    ASSERT_NE(texture, nullptr);
    // Given by hand, since no image was specified for this texture. 0x55 is the 85 in the recorded
    // filter command.
    texture->driver_handle = 0x55;
    w.clear_builder();
    dispatch::glTexParameteri(w.sys(), 0x0DE1, 0x2801, 0x2600);
    // The fixed-point variant takes the enum unscaled, so it stores the value the call above
    // already set. The two calls together yield one filter command.
    dispatch::glTexParameterx(w.sys(), 0x0DE1, 0x2801, 0x2600);
    w.ctx->flush_state_changes();
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{"filter 85 min 1"}));
    w.clear_builder();
    // The value equals the stored one, so the sampler is not marked as changed and the flush
    // records nothing.
    dispatch::glTexParameteri(w.sys(), 0x0DE1, 0x2801, 0x2600);
    w.ctx->flush_state_changes();
    EXPECT_TRUE(w.recorded().empty());
    dispatch::glGetTexParameteriv(w.sys(), 0x0DE1, 0x2801, ptr<int>(w.at(0x10)));
    EXPECT_EQ(w.words(0x10, 1)[0], 0x2600u);
    dispatch::glGetTexParameteriv(w.sys(), 0x0DE1, 0x84FE, ptr<int>(w.at(0x10)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    // Texture 1 took the target 0x0DE1 at its first bind and cannot move to another one.
    dispatch::glBindTexture(w.sys(), 0x8513, 1);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
}

TEST(gles_context_test, an_openvg_context_is_no_es_context) {
    gles_world w;
    auto vg = std::make_unique<test_context>(nullptr, dispatch::egl_context_type_vg);
    const std::uint32_t handle = w.egl().add_context(std::move(vg));
    ASSERT_TRUE(w.egl().make_current(w.thread_id(), handle, nullptr, nullptr));
    // The cast to an ES context is refused by type, so the entry points see no context, although
    // one is current on the thread.
    EXPECT_EQ(dispatch::current_es_context(w.sys()), nullptr);
    // There is no ES context to hold an error, so glGetError returns this code itself. Reading
    // does not reset it, and the later checks see the same answer whatever was called before.
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
    dispatch::glCullFace(w.sys(), 0x0404);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
}

TEST(gles_context_test, the_last_context_of_a_share_group_frees_its_objects) {
    gles_world w;
    // Handing over the first context's objects makes both contexts members of one share group.
    auto second = std::make_unique<test_es_context>(dispatch::egl_context_type_es1, w.ctx->objects);
    test_es_context *other = second.get();
    const std::uint32_t other_handle = w.egl().add_context(std::move(second));
    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    // The texture was generated through the first context and is found through the second, so the
    // namespace is shared and not copied.
    EXPECT_NE(other->objects->get_object(1, dispatch::gles_object_texture), nullptr);
    // A nonzero handle gives the group something to release in the driver. 0x66 is the 102 in the
    // commands expected at the end.
    other->objects->get_object(1)->driver_handle = 0x66;

    const std::size_t from = w.driver.commands.size();
    w.egl().destroy_context(other_handle);
    // The first context still uses the objects, so destroying the other one must send nothing.
    EXPECT_TRUE(w.submitted(from).empty());
    // The thread lets go of the context before it is destroyed. The index later is taken after
    // this, so commands sent by the switch are not counted.
    ASSERT_TRUE(w.egl().make_current(w.thread_id(), 0));
    const std::size_t later = w.driver.commands.size();
    w.egl().destroy_context(w.context_handle);
    // The texture's handle is let go in the last context's list and kept for the next texture.
    EXPECT_EQ(w.submitted(later), (std::vector<std::string>{"filter 102 min 3", "filter 102 mag 0", "wrap 102 0 1",
                                      "wrap 102 1 1", "swizzle 102 0,1,2,3"}));
    // The handle was put back to default sampler and swizzle settings and stored as a spare
    // instead of being destroyed, which is what lets a new texture take it over.
    EXPECT_EQ(w.egl().retirement.spares(dispatch::egl_retirement::spare_texture_2d), 1u);
}

TEST(gles_context_test, serialize_round_trips_the_shared_state) {
    gles_world w;
    dispatch::glViewport(w.sys(), 1, 2, 3, 4);
    dispatch::glBlendColor(w.sys(), 0.1f, 0.2f, 0.3f, 0.4f);
    // Sets the operations of both faces; the check below reads the back face's copy.
    dispatch::glStencilOp(w.sys(), 0x1E01, 0x1E02, 0x1E03);
    kernel::state_archive archive;
    w.ctx->serialize(archive);
    // Never made current and given no surface, so the values it holds afterwards come from its
    // defaults or from the archive.
    test_es_context copy;
    archive.loading = true;
    copy.serialize(archive);
    // Loading has to consume as many bytes as saving wrote. A field added to one direction and not
    // to the other would shift what follows it.
    EXPECT_EQ(archive.byte_position, archive.bytes.size());
    EXPECT_EQ(copy.viewport, rect(1, 2, 3, 4));
    EXPECT_EQ(copy.blend_colour[3], 0.4f);
    EXPECT_EQ(copy.stencil_depth_pass_back, 0x1E03u);
    // The setters above were not flushed, so their dirty bits are part of the saved state. Without
    // them a loaded context would not send its viewport, blend colour and stencil operations to
    // the driver.
    EXPECT_EQ(copy.dirty, w.ctx->dirty);
    EXPECT_TRUE(copy.vertex_layout_changed);
}

TEST(gles_context_test, images_take_retired_handles_and_check_their_pixels_whole) {
    gles_world w;
    dispatch::glGenTextures(w.sys(), 2, ptr<unsigned>(w.at(0)));
    dispatch::glBindTexture(w.sys(), 0x0DE1, 1);
    // 3x2 RGB bytes at alignment 4: rows of 9 bytes padded to 12, the last unpadded: 21 bytes.
    EXPECT_EQ(dispatch::gles_image_size(3, 3, 2, 4), 21u);
    dispatch::glTexImage2D(w.sys(), 0x0DE1, 0, 0x1907, 3, 2, 0, 0x1907, 0x1401, ptr<const void>(w.at(0x100)));
    EXPECT_EQ(w.error(), 0u);
    const drivers::handle first = w.ctx->bound_texture()->driver_handle;
    ASSERT_NE(first, 0u);
    // The new driver texture gets the whole sampler state, then the swizzle of RGB.
    EXPECT_EQ(w.recorded().back(), "swizzle " + std::to_string(first) + " 0,1,2,5");

    // Pixels that run past the data chunk: nothing is specified.
    dispatch::glBindTexture(w.sys(), 0x0DE1, 2);
    // A 2x2 image of four bytes per pixel needs 16 bytes and 8 are mapped.
    dispatch::glTexImage2D(w.sys(), 0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, ptr<const void>(w.at(0x4000 - 8)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // The pixels are checked before a driver texture is taken, so the failed call leaves the
    // texture without a handle.
    EXPECT_EQ(w.ctx->bound_texture()->driver_handle, 0u);

    // A deleted 2D texture's handle is the next new 2D texture's.
    const std::uint32_t one = 1;
    w.write(0x40, &one, 4);
    // Deletes texture 1 while texture 2 is the bound one. The handle goes to the spares, and the
    // next image given to texture 2 picks it up.
    dispatch::glDeleteTextures(w.sys(), 1, ptr<const unsigned>(w.at(0x40)));
    w.clear_builder();
    // A null pointer is valid here: the storage is specified without contents, recorded as "no
    // data".
    dispatch::glTexImage2D(w.sys(), 0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, ptr<const void>(0));
    EXPECT_EQ(w.ctx->bound_texture()->driver_handle, first);
    EXPECT_EQ(w.recorded().front(), "texture " + std::to_string(first) + " kind 2 level 0 format 8,8,1 size 2x2 bytes 0 no data");

    struct bad_image {
        const char *what;
        int level, internal_format, width;
        unsigned format, type;
        std::uint32_t error;
    };
    // Each row has one thing wrong and passes null pixels, so the error comes from the arguments
    // and not from guest memory. The 2x2 image specified above has to survive the refusals, since
    // the partial updates below rely on it.
    const bad_image bad[] = {
        {"level 11", 11, 0x1908, 2, 0x1908, 0x1401, dispatch::gl_invalid_value},
        {"width 4097", 0, 0x1908, 4097, 0x1908, 0x1401, dispatch::gl_invalid_value},
        {"formats that differ", 0, 0x1907, 2, 0x1908, 0x1401, dispatch::gl_invalid_operation},
        {"an unknown format", 0, 0x1234, 2, 0x1234, 0x1401, dispatch::gl_invalid_enum},
        {"5_6_5 with RGBA", 0, 0x1908, 2, 0x1908, 0x8363, dispatch::gl_invalid_operation},
        {"an unknown type", 0, 0x1908, 2, 0x1908, 0x1406, dispatch::gl_invalid_enum},
    };
    for (const bad_image &b : bad) {
        SCOPED_TRACE(b.what);
        dispatch::glTexImage2D(w.sys(), 0x0DE1, b.level, b.internal_format, b.width, 2, 0, b.format, b.type,
            ptr<const void>(0));
        EXPECT_EQ(w.error(), b.error);
    }
    // The region starts at 1 and is 2 wide, reaching 3 in an image of width 2.
    dispatch::glTexSubImage2D(w.sys(), 0x0DE1, 0, 1, 1, 2, 2, 0x1908, 0x1401, ptr<const void>(w.at(0)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // The region fits exactly, but its format is not the one the image was specified with.
    dispatch::glTexSubImage2D(w.sys(), 0x0DE1, 0, 0, 0, 2, 2, 0x1907, 0x1401, ptr<const void>(w.at(0)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
    const std::size_t uploads = w.driver.uploads.size();
    // One column at x = 1, two rows high, ends at the image's edge. It carries 1 * 2 * 4 = 8
    // bytes, the size checked after the flush.
    dispatch::glTexSubImage2D(w.sys(), 0x0DE1, 0, 1, 0, 1, 2, 0x1908, 0x1401, ptr<const void>(w.at(0x100)));
    EXPECT_EQ(w.error(), 0u);
    // The update sits in the pending list until it is submitted, so the driver's upload count
    // changes here.
    dispatch::glFlush(w.sys());
    ASSERT_EQ(w.driver.uploads.size(), uploads + 1);
    EXPECT_EQ(w.driver.uploads.back().pixels.size(), 8u);
}

TEST(gles_context_test, a_pbuffer_bound_as_texture_is_copied_into_the_bound_texture) {
    gles_world w;
    const std::vector<int> attributes = {0x3057, 64, 0x3056, 32, 0x3080, 0x305E, 0x3081, 0x305F, 0x3038};
    const std::uint32_t pbuffer =
        dispatch::eglCreatePbufferSurface(w.sys(), 1, 6, w.attributes(0x600, attributes));
    ASSERT_NE(pbuffer, 0u);
    // Makes the pbuffer's bitmap larger than its guest size, so the copy below has to treat source
    // and destination differently.
    w.egl().get_surface(pbuffer)->scale = 2.0f;
    // No texture bound: nothing happens.
    w.clear_builder();
    EXPECT_EQ(dispatch::eglBindTexImage(w.sys(), 1, pbuffer, 0x3084), 1u);
    EXPECT_TRUE(w.recorded().empty());
    EXPECT_EQ(dispatch::eglBindTexImage(w.sys(), 1, pbuffer, 0x3085), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    // The world's own surface belongs to the screen and is no pbuffer, so it cannot be bound as a
    // texture.
    EXPECT_EQ(dispatch::eglBindTexImage(w.sys(), 1, w.surface, 0x3084), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);

    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    dispatch::glBindTexture(w.sys(), 0x0DE1, 1);
    // Asks for mipmaps to follow the image; this is why the copy below is followed by a mipmap
    // command.
    dispatch::glTexParameteri(w.sys(), 0x0DE1, 0x8191, 1);
    w.clear_builder();
    EXPECT_EQ(dispatch::eglBindTexImage(w.sys(), 1, pbuffer, 0x3084), 1u);
    dispatch::gles_driver_texture *texture = w.ctx->bound_texture();
    ASSERT_NE(texture->driver_handle, 0u);
    // The guest sees the unscaled 64 by 32 as the texture's size.
    EXPECT_EQ(texture->size, vec2(64, 32));
    const std::string handle = std::to_string(texture->driver_handle);
    const std::string bitmap = std::to_string(w.egl().get_surface(pbuffer)->bitmap);
    const std::vector<std::string> list = w.recorded();
    ASSERT_GE(list.size(), 2u);
    // The source rectangle is in bitmap pixels, 64 * 2 by 32 * 2, and the destination in texture
    // pixels. Mixing the two up would copy a quarter of the picture.
    EXPECT_EQ(list[list.size() - 2], "copy " + bitmap + " to " + handle + " 2,0 from 0,0,128,64 to 0,0,64,32");
    EXPECT_EQ(list.back(), "mipmap " + handle);
    EXPECT_TRUE(texture->mipmaps_generated);
}

TEST(gles_context_test, indexed_draws_upload_only_the_vertices_their_indices_name) {
    struct indexed_case {
        std::vector<std::uint16_t> indices;
        std::pair<std::int32_t, std::int32_t> range;
        std::vector<std::uint16_t> drawn;
    };
    // Indices 300 to 302 give a range that starts at 300, and are rewritten relative to it as 0 to
    // 2. For 5 to 7 the range starts at 0 and spans 8 vertices, so the indices go out unchanged.
    const indexed_case cases[] = {
        {{300, 301, 302}, {300, 3}, {0, 1, 2}},
        {{5, 6, 7}, {0, 8}, {5, 6, 7}},
    };
    for (const indexed_case &c : cases) {
        gles_world w;
        // 400 vertices of two floats from 0x1000, each vertex's first float its number.
        std::vector<float> vertices(800);
        for (int i = 0; i < 400; i++) {
            vertices[2 * i] = static_cast<float>(i);
        }
        w.write(0x1000, vertices.data(), 3200);
        dispatch::gles_vertex_array array;
        // Two floats at stride 0 are tightly packed, 8 bytes to a vertex, which is the factor in
        // the size check below.
        ASSERT_TRUE(array.assign(2, 0x1406, 0, w.at(0x1000), {}));
        w.ctx->vertex_array = array;
        w.write(0x100, c.indices.data(), 6);
        const std::size_t from = w.driver.buffer_uploads.size();
        dispatch::glDrawElements(w.sys(), 4, 3, 0x1403, w.at(0x100));
        EXPECT_EQ(w.error(), 0u);
        ASSERT_EQ(w.ctx->draws.size(), 1u);
        EXPECT_EQ(w.ctx->draws[0], c.range);
        dispatch::glFlush(w.sys());
        // The index pool's upload follows the vertex pool's.
        ASSERT_EQ(w.driver.buffer_uploads.size(), from + 2);
        const auto &uploaded = w.driver.buffer_uploads[from].bytes;
        // Range 300,3 uploads 24 bytes and range 0,8 uploads 64, far less than the 3200 bytes of
        // the whole array.
        ASSERT_EQ(uploaded.size(), static_cast<std::size_t>(c.range.second) * 8);
        float first_vertex = 0;
        std::memcpy(&first_vertex, uploaded.data(), 4);
        // A vertex carries its own number, so the first float uploaded tells where the copy began:
        // 300 in the first case, 0 in the second.
        EXPECT_EQ(first_vertex, static_cast<float>(c.range.first));
        const auto &indices = w.driver.buffer_uploads[from + 1].bytes;
        // The upload may be longer than the three indices, so its size is a lower bound and the
        // first six bytes are compared.
        ASSERT_GE(indices.size(), 6u);
        std::vector<std::uint16_t> drawn(3);
        std::memcpy(drawn.data(), indices.data(), 6);
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST(gles_context_test, draws_and_buffers_refuse_what_they_cannot_read_or_name) {
    gles_world w;
    dispatch::glDrawElements(w.sys(), 4, 3, 0x1405, w.at(0x100));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    dispatch::glDrawArrays(w.sys(), 7, 0, 3);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    dispatch::glDrawArrays(w.sys(), 4, 0, -1);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // Client indices running into the unmapped page.
    dispatch::glDrawElements(w.sys(), 4, 3, 0x1403, w.at(0x4000 - 4));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
    // Covers the four refusals above: they are turned down before prepare_draw is reached, as it
    // would have noted them.
    EXPECT_TRUE(w.ctx->draws.empty());
    // A client array whose vertices run into it: the draw is not made.
    dispatch::gles_vertex_array array;
    // A vertex here is four floats, 16 bytes, so the 32 bytes left in the chunk hold two of them.
    // The draw of three needs 48.
    ASSERT_TRUE(array.assign(4, 0x1406, 0, w.at(0x4000 - 32), {}));
    w.ctx->vertex_array = array;
    w.clear_builder();
    dispatch::glDrawArrays(w.sys(), 4, 0, 3);
    EXPECT_TRUE(w.recorded().empty());
    // prepare_draw noted the attempt before it failed. It is removed so that the count at the end
    // of the test is that of the last draw.
    w.ctx->draws.clear();

    // No buffer is bound to this target yet, so there is nothing to give storage to.
    dispatch::glBufferData(w.sys(), 0x8892, 4, ptr<const void>(0), 0x88E4);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);
    dispatch::glBindBuffer(w.sys(), 0x8893, 1);
    dispatch::glBufferData(w.sys(), 0x8893, 4, ptr<const void>(0), 0x88E0);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);
    dispatch::glBufferData(w.sys(), 0x8893, 8, ptr<const void>(w.at(0x4000 - 4)), 0x88E4);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    const std::uint16_t indices[4] = {1, 9, 4, 2};
    w.write(0x100, indices, 8);
    dispatch::glBufferData(w.sys(), 0x8893, 8, ptr<const void>(w.at(0x100)), 0x88E4);
    EXPECT_EQ(w.error(), 0u);
    // Writing 4 bytes at offset 6 ends at 10, beyond the buffer's 8.
    dispatch::glBufferSubData(w.sys(), 0x8893, 6, 4, ptr<const void>(w.at(0x100)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // The shadow gives the range of a draw from the buffer.
    w.ctx->vertex_array.reset();
    // With a buffer bound to 0x8893 the last argument is an offset into it and not a guest
    // address, so 0 is valid here.
    dispatch::glDrawElements(w.sys(), 4, 4, 0x1403, 0);
    ASSERT_EQ(w.ctx->draws.size(), 1u);
    // The indices 1, 9, 4 and 2 have the maximum 9. The range starts at 0, so it covers 9 + 1 = 10
    // vertices.
    EXPECT_EQ(w.ctx->draws.back(), (std::pair<std::int32_t, std::int32_t>{0, 10}));
}

TEST(gles_context_test, clears_send_their_values_and_the_list_is_cut_at_twelve_thousand) {
    gles_world w;
    w.clear_builder();
    // A mask without bits records no command at all.
    dispatch::glClear(w.sys(), 0);
    EXPECT_TRUE(w.recorded().empty());
    dispatch::glClearStencil(w.sys(), 255);
    dispatch::glClear(w.sys(), 0x400);
    ASSERT_EQ(w.recorded().size(), 1u);
    const auto p = drivers::read_payload<drivers::payload::clear>(w.ctx->builder.commands()[0]);
    // The driver takes the stencil value as a fraction of 255, so 255 arrives as 1.0.
    EXPECT_EQ(p.stencil, 1.0f);
    EXPECT_EQ(p.clear_bits, 4u);

    const std::size_t sent = w.driver.commands.size();
    // Fills the list to just under the threshold. Each pass has to add to the builder or the loop
    // would not end, so these draws must be accepted ones.
    while (w.ctx->builder.size() < dispatch::egl_context_es_shared::flush_threshold - 1) {
        dispatch::glDrawArrays(w.sys(), 4, 0, 3);
    }
    // Nothing was submitted while the list grew; the next draw is the one that crosses the
    // threshold.
    EXPECT_EQ(w.driver.commands.size(), sent);
    dispatch::glDrawArrays(w.sys(), 4, 0, 3);
    EXPECT_GE(w.driver.commands.size(), sent + dispatch::egl_context_es_shared::flush_threshold);
    // After the cut the builder holds a freshly begun list, the target and the default state, some
    // thirty commands.
    EXPECT_LT(w.ctx->builder.size(), 100u);
}

TEST(gles_context_test, paletted_images_expand_by_their_index_nibbles_and_need_their_exact_size) {
    // PALETTE4_RGB8: 16 entries of 3 bytes, entry i = (i, 2i, 3i); then 2x2 indices 0x12, 0x3F.
    std::vector<std::uint8_t> data(48);
    for (int i = 0; i < 16; i++) {
        data[3 * i] = static_cast<std::uint8_t>(i);
        data[3 * i + 1] = static_cast<std::uint8_t>(2 * i);
        data[3 * i + 2] = static_cast<std::uint8_t>(3 * i);
    }
    data.push_back(0x12);
    data.push_back(0x3F);
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> sizes;
    std::uint16_t format = 0;
    std::uint16_t type = 0;
    // The size passed is exact: 48 bytes of palette and 2 of indices.
    ASSERT_TRUE(dispatch::decode_paletted_texture(out, sizes, data.data(), 50, 2, 2, 0x8B90, 1, format, type));
    // The high nibble comes first: 0x12 gives entries 1 and 2, and 0x3F gives 3 and 15. Entry 15
    // is (15, 30, 45).
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 2, 4, 6, 3, 6, 9, 15, 30, 45}));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{12}));
    // One byte too few and one too many are both refused, unlike ETC1 below, where a surplus is
    // cut off.
    for (const std::uint32_t size : {49u, 51u}) {
        EXPECT_FALSE(dispatch::decode_paletted_texture(out, sizes, data.data(), size, 2, 2, 0x8B90, 1, format, type));
    }

    gles_world w;
    dispatch::glGenTextures(w.sys(), 1, ptr<unsigned>(w.at(0)));
    dispatch::glBindTexture(w.sys(), 0x0DE1, 1);
    w.write(0x200, data.data(), 50);
    dispatch::glCompressedTexImage2D(w.sys(), 0x0DE1, 0, 0x8B90, 2, 2, 0, 49, ptr<const void>(w.at(0x200)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    // A 4x4 PALETTE8_RGBA8 image with level -1: levels 0 (4x4) and 1 (2x2), 1024 + 16 + 4 bytes.
    std::vector<std::uint8_t> two_levels(1024 + 16 + 4, 1);
    w.write(0x400, two_levels.data(), static_cast<std::uint32_t>(two_levels.size()));
    // The negative level counts the further mipmaps in the data: -1 means level 0 and one more.
    // The sizes are 256 * 4 for the palette, then one index byte per pixel, 16 and 4.
    dispatch::glCompressedTexImage2D(w.sys(), 0x0DE1, -1, 0x8B96, 4, 4, 0, 1044, ptr<const void>(w.at(0x400)));
    EXPECT_EQ(w.error(), 0u);
    dispatch::gles_driver_texture *texture = w.ctx->bound_texture();
    ASSERT_EQ(texture->images.size(), 2u);
    EXPECT_EQ(texture->images.at({0x0DE1, 1}).size, vec2(2, 2));
    dispatch::glCopyTexSubImage2D(w.sys(), 0x0DE1, 0, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(w.error(), dispatch::gl_invalid_operation);

    // ETC1 of 8x8 needs four 8-byte blocks: one byte less is refused, more is cut.
    dispatch::glCompressedTexImage2D(w.sys(), 0x0DE1, 0, 0x8D64, 8, 8, 0, 31, ptr<const void>(w.at(0x400)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_value);
    w.clear_builder();
    // The four blocks need 32 bytes, so of the 4000 offered the driver command carries 32. The
    // guest range still has to be readable, which it is inside the data chunk.
    dispatch::glCompressedTexImage2D(w.sys(), 0x0DE1, 0, 0x8D64, 8, 8, 0, 4000, ptr<const void>(w.at(0x400)));
    EXPECT_EQ(w.error(), 0u);
    EXPECT_EQ(w.recorded().front(), "texture " + std::to_string(texture->driver_handle) +
                                        " kind 2 level 0 format 17,17,0 size 8x8 bytes 32");
    dispatch::glCompressedTexImage2D(w.sys(), 0x0DE1, 0, 0x1234, 8, 8, 0, 32, ptr<const void>(w.at(0x400)));
    EXPECT_EQ(w.error(), dispatch::gl_invalid_enum);

    w.clear_builder();
    dispatch::glGenerateMipmap(w.sys(), 0x0DE1);
    // The first call marks the mipmaps as generated, and with no new image in between the second
    // records nothing.
    dispatch::glGenerateMipmap(w.sys(), 0x0DE1);
    EXPECT_EQ(w.recorded(), (std::vector<std::string>{"mipmap " + std::to_string(texture->driver_handle)}));
}

}  // namespace ulmaro::test
