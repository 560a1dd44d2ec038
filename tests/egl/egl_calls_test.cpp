// The EGL entry points of configurations, displays, contexts and current state, on a recording
// driver: the twelve configurations through the three configuration calls, context creation by
// config, attributes and share context (the OpenGL ES contexts are the tests' own), and what
// eglMakeCurrent leaves for the queries of current state.

#include <gtest/gtest.h>

#include <vector>

#include "dispatch/libraries/egl/egl_calls.h"
#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

using namespace dispatch;

// Ends the attribute lists given to the calls. config_attributes_decode_the_value also uses it
// twice over: as the value expected for attribute 0x3027 and as an attribute that must be refused.
constexpr int egl_none = 0x3038;

// An OpenGL ES context of a given version that draws nothing.
class fake_es_context final : public egl_context_es_shared {
public:
    // The type comes from the maker that was called, so context_type() tells a test which maker
    // the creation call picked. The namespace goes straight to the base class, where the sharing
    // test compares it as objects.
    fake_es_context(std::uint32_t type, std::shared_ptr<gles_object_namespace> shared)
        : egl_context_es_shared(std::move(shared))
        , type(type) {}
    std::uint32_t context_type() const override { return type; }
    void unbind_buffer(const dispatch::gles_driver_buffer *) override {}
    // Reports success without touching the driver, so the fake adds no draw commands to what the
    // recording driver sees.
    bool prepare_draw(drivers::graphics_driver *, egl_controller *, kernel::process *, std::int32_t, std::int32_t,
        std::uint32_t) override {
        return true;
    }
    std::uint32_t bind_texture(std::uint32_t, std::uint32_t) override { return 0; }

private:
    std::uint32_t type;
};

// googletest builds a new fixture for each test, so contexts, surfaces and replaced makers do not
// carry over from one test to the next. The constructor sets makers for the two OpenGL ES types
// alone; the tests still create contexts of the VG type, which need no maker from here.
struct egl_calls : ::testing::Test {
    egl_calls() {
        for (const std::uint32_t type : {egl_context_type_es1, egl_context_type_es2}) {
            // The type is captured by value because the maker is called long after the loop
            // variable is gone.
            w.egl().set_context_maker(type, [type](std::shared_ptr<gles_object_namespace> shared) {
                // The conversion to the base pointer is spelled out because the lambda's return
                // type is deduced from this expression.
                return std::unique_ptr<egl_context>(std::make_unique<fake_es_context>(type, std::move(shared)));
            });
        }
    }

    system *sys() { return w.m.sys(); }
    // Scratch memory is split by offset: configurations at 0x400, context and choice attributes at
    // 0x600, surface attributes at 0x700, names at 0x800, profiling data at 0x900. Twelve words
    // end at 0x430, well before the next area. A new area must not overlap one that is used in the
    // same call.
    ptr<egl_config_word> config_array() { return ptr<egl_config_word>(w.m.data + 0x400); }
    // Takes the count the call reported, so one comparison checks both the number and the
    // contents. The count must not be negative, since it becomes the vector's size; 0 skips the
    // read and gives an empty vector.
    std::vector<std::uint32_t> configs_written(int count) {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(count));
        if (count > 0) {
            EXPECT_TRUE(w.m.pr->get_memory().read(w.m.data + 0x400, out.data(), static_cast<std::uint32_t>(count * 4)));
        }
        return out;
    }
    // An empty attribute vector is passed as a null pointer, not as a list holding just the end
    // mark. Every non-empty list is written at the same offset, so it holds only until the next
    // one is written there.
    unsigned create(unsigned config, unsigned share = 0, const std::vector<int> &attributes = {}) {
        return eglCreateContext(sys(), 1, config, share,
            attributes.empty() ? ptr<const int>(0) : w.attributes(0x600, attributes));
    }

    egl_world w;
};

TEST_F(egl_calls, get_configs_lists_the_twelve_in_order) {
    // Starts at a value no call should report, so the 12 below must have been written by the call.
    int number = -1;
    // With a null array the call reports the full total, and the size of 4 has no effect on it.
    EXPECT_EQ(eglGetConfigs(sys(), 1, ptr<egl_config_word>(0), 4, w.out(number)), 1u);
    EXPECT_EQ(number, 12);
    // Room for 4 gives the first four and a count of 4; room for 40 below gives all twelve and a
    // count of 12.
    EXPECT_EQ(eglGetConfigs(sys(), 1, config_array(), 4, w.out(number)), 1u);
    EXPECT_EQ(configs_written(number), (std::vector<std::uint32_t>{0x22, 0x02, 0x24, 0x04}));
    EXPECT_EQ(eglGetConfigs(sys(), 1, config_array(), 40, w.out(number)), 1u);
    EXPECT_EQ(configs_written(number),
        (std::vector<std::uint32_t>{0x22, 0x02, 0x24, 0x04, 0x26, 0x06, 0x0A, 0x0C, 0x0E, 0x12, 0x14, 0x16}));
    // A size of 0 with a real array reports 0, unlike the null array above, which reports 12.
    EXPECT_EQ(eglGetConfigs(sys(), 1, config_array(), 0, w.out(number)), 1u);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    EXPECT_EQ(eglGetConfigs(sys(), 1, config_array(), 4, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    // An array that leaves mapped memory is refused, not written in part.
    EXPECT_EQ(eglGetConfigs(sys(), 1, ptr<egl_config_word>(0xFFFFFFF8), 12, w.out(number)), 0u);
    // From 0xFFFFFFF8 just 8 bytes remain below the 32-bit limit, while twelve words need 48.
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
}

TEST_F(egl_calls, choose_config_matches_in_list_order) {
    // One attribute list, the room offered for results, and the configurations expected in that
    // order.
    struct request {
        std::vector<int> attributes;
        int config_size;
        std::vector<std::uint32_t> chosen;
    };
    // The second and third requests differ only in room: 12 gives three results, 2 cuts them to
    // the first two. A 0x3020 of 16 acts as a lower bound, since 0x04 and 0x06 are chosen too,
    // while a 0x3025 of 24 keeps out 0x22, which has 16. For 0x3040 one shared bit is enough: 0x0E
    // answers to 4, 0x16 answers to 2, and 7 takes both. The unknown attribute 0x9999 neither
    // fails the call nor rules anything out.
    const request requests[] = {
        {{egl_none}, 12, {0x26, 0x06}},
        {{0x3024, 5, 0x3023, 6, 0x3022, 5, 0x3040, 4, egl_none}, 12, {0x0A, 0x0C, 0x0E}},
        {{0x3024, 5, 0x3023, 6, 0x3022, 5, 0x3040, 4, egl_none}, 2, {0x0A, 0x0C}},
        {{0x3020, 16, 0x3025, 24, egl_none}, 12, {0x02, 0x04, 0x06}},
        {{0x3020, 16, 0x3026, 1, egl_none}, 12, {0x02, 0x04, 0x06}},
        {{0x3020, 24, 0x3040, 2, 0x3033, 4, egl_none}, 12, {0x14, 0x16}},
        {{0x3020, 0, 0x3040, 7, 0x9999, 3, egl_none}, 12, {0x26, 0x06, 0x0E, 0x16}},
        // A surface type without window, pixmap or pbuffer matches nothing.
        {{0x3033, 0x80, egl_none}, 12, {}},
        // The list ends at an attribute 0 as well.
        {{0, 0, 0x3020, 16}, 12, {0x26, 0x06}},
    };
    for (const request &r : requests) {
        int number = -1;
        const ptr<const int> list = w.attributes(0x600, r.attributes);
        EXPECT_EQ(eglChooseConfig(sys(), 1, list, config_array(), r.config_size, w.out(number)), 1u);
        EXPECT_EQ(configs_written(number), r.chosen) << "first attribute 0x" << std::hex << r.attributes[0];
        EXPECT_EQ(eglChooseConfig(sys(), 1, list, ptr<egl_config_word>(0), 0, w.out(number)), 1u);
        // Without an array the count is not cut to the room, so it may exceed the chosen list: the
        // request with room for 2 has three matches.
        EXPECT_GE(number, static_cast<int>(r.chosen.size()));
    }
    int number = 0;
    // A null list is an error here, although a list holding only the end mark is valid and
    // eglCreateContext accepts null.
    EXPECT_EQ(eglChooseConfig(sys(), 1, ptr<const int>(0), config_array(), 12, w.out(number)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_attribute);
    EXPECT_EQ(eglChooseConfig(sys(), 1, w.attributes(0x600, {egl_none}), config_array(), 12, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
}

TEST_F(egl_calls, config_attributes_decode_the_value) {
    struct answer {
        std::uint32_t config;
        int attribute;
        int value;
    };
    // The answers follow from the bits of the configuration value. The low bits 2, 4 and 6 give a
    // 0x3020 of 16, 24 and 32, as 0x22, 0x24 and 0x26 show. Bit 0x20 lowers 0x3025 from 24 to 16
    // and 0x3026 from 8 to 0. Bit 0x08 gives a 0x3040 of 4 and bit 0x10 gives 2; 0x18 has both and
    // answers 4, so 0x08 is decided first. 0x18 is not among the twelve listed, yet it is decoded
    // all the same.
    const answer answers[] = {
        {0x26, 0x3020, 32}, {0x22, 0x3020, 16}, {0x24, 0x3020, 24}, {0x22, 0x3024, 5}, {0x22, 0x3023, 6},
        {0x22, 0x3022, 5}, {0x22, 0x3021, 0}, {0x06, 0x3021, 8}, {0x22, 0x3025, 16}, {0x22, 0x3026, 0},
        {0x02, 0x3025, 24}, {0x02, 0x3026, 8}, {0x0A, 0x3028, 0x0A}, {0x12, 0x3040, 2}, {0x0C, 0x3040, 4},
        {0x04, 0x3042, 1}, {0x18, 0x3040, 4}, {0x02, 0x3027, egl_none}, {0x02, 0x302C, 2048},
        {0x02, 0x302B, 0x400000}, {0x02, 0x3033, 7}, {0x02, 0x303C, 1}, {0x02, 0x303F, 0x308E},
        {0x02, 0x3031, 0}, {0x02, 0x303E, 0},
    };
    for (const answer &a : answers) {
        // Reset for each row, so an expected 0 proves that the call wrote it.
        int value = -1;
        EXPECT_EQ(eglGetConfigAttrib(sys(), 1, a.config, a.attribute, w.out(value)), 1u);
        EXPECT_EQ(value, a.value) << std::hex << "config 0x" << a.config << " attribute 0x" << a.attribute;
    }
    EXPECT_EQ(w.take_egl_error(), egl_success);
    int value = 0;
    // Several of these sit right beside accepted attributes: 0x301F is just below 0x3020, and
    // 0x3041 and 0x3043 enclose 0x3042. A plain range check would let some of them through.
    for (const int refused : {0x3030, egl_none, 0x3041, 0x3043, 0x301F}) {
        EXPECT_EQ(eglGetConfigAttrib(sys(), 1, 0x02, refused, w.out(value)), 0u);
        EXPECT_EQ(w.take_egl_error(), egl_bad_attribute);
    }
    EXPECT_EQ(eglGetConfigAttrib(sys(), 1, 0x02, 0x3020, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
}

TEST_F(egl_calls, context_type_follows_config_and_client_version) {
    struct made {
        std::uint32_t config;
        std::vector<int> attributes;
        std::uint32_t type;
    };
    // With no attributes the configuration decides: 0x02 gives ES 1, 0x0A gives ES 2 and 0x12
    // gives VG. A 0x3098 of 1 or 2 overrides that, even on 0x12.
    const made cases[] = {
        {0x02, {}, egl_context_type_es1},
        {0x02, {0x3098, 2, egl_none}, egl_context_type_es2},
        {0x0A, {}, egl_context_type_es2},
        {0x0A, {0x3098, 1, egl_none}, egl_context_type_es1},
        {0x12, {}, egl_context_type_vg},
        {0x12, {0x3098, 1, egl_none}, egl_context_type_es1},
        {0x12, {0x3098, 2, egl_none}, egl_context_type_es2},
    };
    for (const made &c : cases) {
        // The same API is bound before every case, so the differing types come from the
        // configuration and the attributes alone.
        eglBindAPI(sys(), 0x30A0);
        const unsigned handle = create(c.config, 0, c.attributes);
        // Must stop the test on failure, because the next line dereferences the context behind the
        // handle.
        ASSERT_NE(handle, 0u) << std::hex << c.config;
        EXPECT_EQ(w.egl().get_context(handle)->context_type(), c.type) << std::hex << c.config;
    }
    // The VG context is the real class, not a fake, and 0x16 reaches it as 0x12 does.
    EXPECT_NE(dynamic_cast<gnuVG::Context *>(w.egl().get_context(create(0x16))), nullptr);
    EXPECT_EQ(w.take_egl_error(), egl_success);
}

TEST_F(egl_calls, sharing_needs_the_same_es_version) {
    const unsigned es1 = create(0x02);
    const unsigned es2 = create(0x0A);
    const unsigned vg = create(0x12);
    // Counted after the three valid contexts, so any slot taken by a refused call below shows up
    // as a difference.
    const std::size_t made = w.egl().context_slots();
    struct refusal {
        std::uint32_t config;
        unsigned share;
        std::uint32_t error;
    };
    // The error depends on what the share handle names. Another ES version is a bad match, and so
    // is VG shared with VG. Mixing ES and VG, in either direction, is a bad context, as is 40,
    // which names no context at all.
    const refusal refusals[] = {
        {0x02, es2, egl_bad_match},
        {0x0A, es1, egl_bad_match},
        {0x02, vg, egl_bad_context},
        {0x12, es1, egl_bad_context},
        {0x12, vg, egl_bad_match},
        {0x02, 40, egl_bad_context},
    };
    for (const refusal &r : refusals) {
        EXPECT_EQ(create(r.config, r.share), 0u) << std::hex << r.config << " sharing " << r.share;
        EXPECT_EQ(w.take_egl_error(), r.error) << std::hex << r.config << " sharing " << r.share;
    }
    // No context was made by the refused calls.
    EXPECT_EQ(w.egl().context_slots(), made);
    // Configuration 0x06 differs from the 0x02 of es1, but both make ES 1 contexts, so sharing is
    // allowed: the version counts, not the configuration. Equal objects pointers mean one common
    // namespace.
    const unsigned second = create(0x06, es1);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(dynamic_cast<egl_context_es_shared *>(w.egl().get_context(second))->objects,
        dynamic_cast<egl_context_es_shared *>(w.egl().get_context(es1))->objects);
    // The counterpart: the same configuration without a share handle gets a namespace of its own.
    EXPECT_NE(dynamic_cast<egl_context_es_shared *>(w.egl().get_context(create(0x06)))->objects,
        dynamic_cast<egl_context_es_shared *>(w.egl().get_context(es1))->objects);
}

TEST_F(egl_calls, a_type_without_maker_is_a_bad_config) {
    // Clears the maker that the fixture set. 0x0A defaults to ES 2, so creation finds the
    // configuration but nothing to build the context with.
    w.egl().set_context_maker(egl_context_type_es2, nullptr);
    EXPECT_EQ(create(0x0A), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_config);
}

TEST_F(egl_calls, make_current_and_the_current_state) {
    const unsigned ctx = create(0x02);
    const unsigned surface = eglCreatePbufferSurface(sys(), 1, 0x02, w.attributes(0x700, {0x3057, 8, 0x3056, 4, egl_none}));
    ASSERT_NE(surface, 0u);
    EXPECT_EQ(eglGetCurrentContext(sys()), 0u);
    EXPECT_EQ(eglGetCurrentSurface(sys(), 0x3059), 0u);
    // The swap interval is tried at three stages: no current context gives a bad context, a
    // context without surfaces gives a bad surface, and a context with surfaces succeeds.
    EXPECT_EQ(eglSwapInterval(sys(), 1, 1), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_context);

    // Without surfaces: current, nothing bound.
    const std::size_t commands = w.egl().get_context(ctx)->builder.size();
    // The builder's size was taken just before, so the comparison below shows that becoming
    // current without surfaces queues no command.
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, ctx), 1u);
    EXPECT_EQ(eglGetCurrentContext(sys()), ctx);
    // The current display is reported through the bound surface: still 0 here with a context
    // current, and 1 once a surface is bound.
    EXPECT_EQ(eglGetCurrentDisplay(sys()), 0u);
    EXPECT_EQ(eglSwapInterval(sys(), 1, 1), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);
    EXPECT_EQ(w.egl().get_context(ctx)->builder.size(), commands);

    EXPECT_EQ(eglMakeCurrent(sys(), 1, surface, surface, ctx), 1u);
    EXPECT_EQ(eglGetCurrentSurface(sys(), 0x3059), surface);
    EXPECT_EQ(eglGetCurrentSurface(sys(), 0x305A), surface);
    EXPECT_EQ(eglGetCurrentDisplay(sys()), 1u);
    EXPECT_EQ(eglSwapInterval(sys(), 1, 0), 1u);
    // The link runs both ways: the surface also points back to the context that has it current.
    EXPECT_EQ(w.egl().get_surface(surface)->current_context, w.egl().get_context(ctx));
    // 0x3000 is neither of the two selectors used above, so it is refused rather than answered as
    // no surface.
    EXPECT_EQ(eglGetCurrentSurface(sys(), 0x3000), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);

    // Surfaces without a context are a mismatch, which changes nothing.
    EXPECT_EQ(eglMakeCurrent(sys(), 1, surface, surface, 0), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_match);
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, surface, 0), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_match);
    EXPECT_EQ(eglGetCurrentContext(sys()), ctx);

    // A surface destroyed while in use goes when the context moves off it.
    EXPECT_EQ(eglDestroySurface(sys(), 1, surface), 1u);
    EXPECT_EQ(w.egl().get_surface(surface), nullptr);
    EXPECT_NE(w.egl().snapshot_identity().back(), 0u) << "still in its slot";
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, ctx), 1u);
    EXPECT_EQ(w.egl().snapshot_identity().back(), 0u);

    // A handle that names nothing releases like context 0.
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, 77), 1u);
    EXPECT_EQ(eglGetCurrentContext(sys()), 0u);
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, ctx), 1u);
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, 0), 1u);
    EXPECT_EQ(eglGetCurrentContext(sys()), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    // Destroying a handle that names no context still answers 1.
    EXPECT_EQ(eglDestroyContext(sys(), 1, 99), 1u);
}

// A destroyed surface's handle names nothing for every later call, while the context that has it
// current draws on into it; eglMakeCurrent with that handle is EGL_BAD_SURFACE and changes
// nothing, and the surface goes when the context that used it lets it go, never before.
TEST_F(egl_calls, a_destroyed_surface_names_nothing_and_lives_until_its_context_lets_it_go) {
    const unsigned first = create(0x02);
    const unsigned second = create(0x02);
    const unsigned surface = eglCreatePbufferSurface(sys(), 1, 0x02, w.attributes(0x700, {0x3057, 8, 0x3056, 4, egl_none}));
    ASSERT_NE(surface, 0u);
    // Saved now because the handle no longer leads to the surface once it is destroyed, and the
    // checks on the driver need the bitmap.
    const drivers::handle bitmap = w.egl().get_surface(surface)->bitmap;
    ASSERT_EQ(eglMakeCurrent(sys(), 1, surface, surface, first), 1u);
    egl_context *using_it = w.egl().get_context(first);
    // Kept to compare addresses only. It must not be dereferenced after the context lets go, since
    // the surface is gone by then.
    egl_surface *pending = using_it->draw_surface;
    EXPECT_EQ(eglDestroySurface(sys(), 1, surface), 1u);
    EXPECT_EQ(w.egl().get_surface(surface), nullptr);
    EXPECT_EQ(using_it->draw_surface, pending);
    EXPECT_EQ(eglSwapBuffers(sys(), 1, surface), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);
    int value = 0;
    EXPECT_EQ(eglQuerySurface(sys(), 1, surface, 0x3057, w.out(value)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_surface);
    // A second destruction also answers 1, and it must not free the bitmap that the first context
    // still draws into.
    EXPECT_EQ(eglDestroySurface(sys(), 1, surface), 1u);
    EXPECT_TRUE(w.driver.destroyed().empty());

    // Made current with the handle, the second context would draw into whatever the driver
    // has bound: refused, and the first stays current on the surface.
    for (const auto &[draw, read] : {std::pair{surface, surface}, std::pair{surface, 0u}, std::pair{0u, surface},
             std::pair{0u, 77u}}) {
        // The destroyed handle is tried in both positions and in each one alone; 77 never named a
        // surface and gets the same error.
        EXPECT_EQ(eglMakeCurrent(sys(), 1, draw, read, second), 0u);
        EXPECT_EQ(w.take_egl_error(), egl_bad_surface);
        EXPECT_EQ(eglGetCurrentContext(sys()), first);
        EXPECT_EQ(using_it->draw_surface, pending);
    }
    EXPECT_TRUE(w.driver.destroyed().empty());
    // The release of the first context frees the surface.
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, second), 1u);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    EXPECT_EQ(eglGetCurrentContext(sys()), second);
    egl_context *next = w.egl().get_context(second);
    EXPECT_EQ(next->draw_surface, nullptr);
    EXPECT_EQ(next->read_surface, nullptr);
    EXPECT_EQ(using_it->draw_surface, nullptr);
    EXPECT_EQ(w.driver.destroyed(), std::vector<drivers::handle>{bitmap});
    // Nothing binds the freed bitmap after its destruction.
    bool freed = false;
    for (const drivers::graphics_command &c : w.driver.commands) {
        // The flag stays set once the destruction of this bitmap is met, so commands before it are
        // ignored and any bitmap bind after it fails. The opcode is tested first because the
        // payload may be read as a handle only for a matching command.
        freed = freed || (c.opcode == drivers::opcode_destroy_bitmap &&
                             drivers::read_payload<drivers::payload::handle_arg>(c).object == bitmap);
        if (freed && c.opcode == drivers::opcode_bind_bitmap) {
            ADD_FAILURE() << "a bitmap bound after the destroyed surface's was freed";
        }
    }
    // Releasing the second context, which had no surface, must not destroy the bitmap again: the
    // list still has one entry.
    EXPECT_EQ(eglMakeCurrent(sys(), 1, 0, 0, 0), 1u);
    EXPECT_EQ(w.driver.destroyed(), std::vector<drivers::handle>{bitmap});
}

TEST_F(egl_calls, displays_strings_and_addresses) {
    EXPECT_EQ(eglGetDisplay(sys(), 0), 1u);
    // An unknown display answers 0 without raising an error, as the next check shows.
    EXPECT_EQ(eglGetDisplay(sys(), 5), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    int major = 0;
    int minor = 0;
    // The second result gets an offset of its own, so the two numbers do not land on the same
    // word.
    EXPECT_EQ(eglInitialize(sys(), 1, w.out(major), w.out(minor, 0xA04)), 1u);
    // Checks both numbers at once: 1 and 4 give 14.
    EXPECT_EQ(major * 10 + minor, 14);
    EXPECT_EQ(eglInitialize(sys(), 1, {}, {}), 1u);
    EXPECT_EQ(eglTerminate(sys(), 1), 1u);

    for (const unsigned name : {0x3053u, 0x3054u, 0x3055u, 0x308Du}) {
        const unsigned address = eglQueryString(sys(), 1, name);
        // Checked apart from the comparison below, which would also hold if both sides were 0.
        EXPECT_NE(address, 0u);
        EXPECT_EQ(address, w.m.d->get_static_string(name));
    }
    EXPECT_EQ(eglQueryString(sys(), 1, 0x3056), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);

    // Copies the terminating zero as well. Each call overwrites the same bytes, so a returned
    // pointer serves only the call it is passed to.
    const auto name = [&](const char *text) {
        w.write(0x800, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
        return ptr<const char>(w.m.data + 0x800);
    };
    const unsigned draw_arrays = eglGetProcAddress(sys(), name("glDrawArrays"));
    EXPECT_NE(draw_arrays, 0u);
    // Asking again for the same name must give the same address.
    EXPECT_EQ(eglGetProcAddress(sys(), name("glDrawArrays")), draw_arrays);
    EXPECT_NE(eglGetProcAddress(sys(), name("eglSwapBuffers")), 0u);
    // A vg name answers 0 just like an unknown name or a null one, and none of the three leaves an
    // error.
    EXPECT_EQ(eglGetProcAddress(sys(), name("vgFlush")), 0u);
    EXPECT_EQ(eglGetProcAddress(sys(), name("glNoSuchCall")), 0u);
    EXPECT_EQ(eglGetProcAddress(sys(), ptr<const char>(0)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_success);
}

TEST_F(egl_calls, profiling_data) {
    int count = 0;
    const ptr<int> data(w.m.data + 0x900);
    EXPECT_EQ(eglQueryProfilingDataNOK(sys(), 1, 3, data, 4, w.out(count)), 1u);
    EXPECT_EQ(count, 4);
    std::int32_t values[4] = {};
    ASSERT_TRUE(w.m.pr->get_memory().read(data.address, values, sizeof(values)));
    EXPECT_EQ(std::vector<std::int32_t>(values, values + 4), (std::vector<std::int32_t>{0x3070, 0x04000000, 0x3071, 0}));
    // Cleared so that the 4 expected next comes from the following call, not the previous one.
    count = 0;
    // A null array with size 0 succeeds and still reports 4, so a caller can learn the size before
    // providing room.
    EXPECT_EQ(eglQueryProfilingDataNOK(sys(), 1, 1, ptr<int>(0), 0, w.out(count)), 1u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(w.take_egl_error(), egl_success);
    // Room for 3 of the 4 values is refused outright, whereas eglGetConfigs cuts its list to the
    // room given.
    EXPECT_EQ(eglQueryProfilingDataNOK(sys(), 1, 3, data, 3, w.out(count)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    EXPECT_EQ(eglQueryProfilingDataNOK(sys(), 1, 4, data, 4, w.out(count)), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
    EXPECT_EQ(eglQueryProfilingDataNOK(sys(), 1, 3, data, 4, {}), 0u);
    EXPECT_EQ(w.take_egl_error(), egl_bad_parameter);
}

}  // namespace

}  // namespace ulmaro::test
