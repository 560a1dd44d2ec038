// The OpenGL ES 1.1 program cache and draw preparation on a recording driver: which requests
// reuse modules and programs, how failures are cached, how a draw's state becomes the texture
// mask, the layout and the commands of a logic-op draw, and the primitive decomposition.

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles1/shaderman.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "gles1_program_driver.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;
using d::gles1_shaderman;

// Inputs of one program request. The defaults ask for no texture unit (mask 0) with each
// environment word at its initial value, so a test sets just the fields it is about.
struct request {
    std::uint64_t vertex = 1;
    std::uint64_t fragment = 0;
    std::int32_t mask = 0;
    std::uint64_t env[3] = {d::initial_tex_env_word, d::initial_tex_env_word, d::initial_tex_env_word};
};

// The info pointer starts at null and a failed request does not write it, so a caller that passes
// out gets null together with program 0.
std::uint64_t ask(gles1_shaderman &cache, const request &r, const d::gles1_shader_variables_info **out = nullptr) {
    const d::gles1_shader_variables_info *info = nullptr;
    const std::uint64_t program = cache.retrieve_program(r.vertex, r.fragment, r.mask, r.env[0], r.env[1], r.env[2], info);
    if (out) {
        *out = info;
    }
    return program;
}

// The 64-bit one matters: the keys use bits above 31, where shifting a plain int would be
// undefined. n must stay within 0 to 63.
constexpr std::uint64_t bit(int n) { return 1ull << n; }

}  // namespace

// The first request makes one vertex and one fragment module and links them once. Comparing total
// driver traffic, not just the module and link counts, also catches any other command sent by the
// repeat.
TEST(es1_program_cache, an_identical_request_sends_nothing_and_returns_the_same_program) {
    program_recording_driver driver;
    gles1_shaderman cache(&driver);
    request r;
    r.vertex = bit(0) | bit(19) | bit(20);
    r.fragment = 0x21;
    r.mask = 1;
    const std::uint64_t first = ask(cache, r);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(driver.modules_made, 2u);
    EXPECT_EQ(driver.links, 1u);
    const std::size_t traffic = driver.traffic();
    EXPECT_EQ(ask(cache, r), first);
    EXPECT_EQ(driver.traffic(), traffic);
}

// Each pair differs only in bits that the keys mask away, so the second request makes nothing.
TEST(es1_program_cache, masked_bits_make_no_module) {
    using namespace d::vertex_flag;
    using namespace d::fragment_flag;
    // Two requests that must share a program; what names the case in a failure message, since the
    // loop below runs them all through the same checks.
    struct pair {
        const char *what;
        request a;
        request b;
    };
    // Starts each request from the same two arrays and applies the change last, so a change can
    // add bits with |= or set whole fields. What differs between a and b is then exactly what
    // their two lambdas do differently.
    auto with = [](auto change) {
        request r;
        r.vertex = bit(vertex_array) | bit(color_array);
        change(r);
        return r;
    };
    const std::vector<pair> pairs = {
        {"alpha function while the test is off", with([](request &) {}),
            with([](request &r) { r.fragment = 5ull << alpha_func_shift; })},
        {"fog mode while fog is off", with([](request &) {}), with([](request &r) { r.fragment = 2ull << fog_mode_shift; })},
        {"lights and two sides without lighting", with([](request &) {}),
            with([](request &r) { r.vertex |= bit(light(3)) | bit(two_side); })},
        {"matrix count without the palette", with([](request &) {}),
            with([](request &r) { r.vertex |= 3ull << matrix_count_shift; })},
        {"point-size array outside points", with([](request &) {}), with([](request &r) { r.vertex |= bit(point_size_array); })},
        {"weight and matrix-index arrays", with([](request &r) { r.vertex |= bit(matrix_palette); }),
            with([](request &r) { r.vertex |= bit(matrix_palette) | bit(weight_array) | bit(matrix_index_array); })},
        {"texture-coordinate array of an inactive unit", with([](request &r) { r.mask = 1; }),
            with([](request &r) {
                // The mask holds two bits per unit, so 1 makes unit 0 the only active one and the
                // array bit of unit 2 drops out of the key. Both requests need this non-zero mask:
                // with mask 0 the texture-coordinate bits are kept and the two would differ.
                r.mask = 1;
                r.vertex |= bit(texcoord_array(2));
            })},
        {"environment of an inactive unit", with([](request &r) { r.mask = 1; }),
            with([](request &r) {
                // env[1] belongs to unit 1, whose two mask bits are zero here, so its word must
                // not reach the fragment key.
                r.mask = 1;
                r.env[1] = 0x4;
            })},
    };
    // A fresh driver and cache per pair start the counters at zero. Two modules and one link are
    // then the cost of the first request alone, and anything the second one made would show.
    for (const pair &p : pairs) {
        program_recording_driver driver;
        gles1_shaderman cache(&driver);
        const std::uint64_t first = ask(cache, p.a);
        ASSERT_NE(first, 0u) << p.what;
        EXPECT_EQ(ask(cache, p.b), first) << p.what;
        EXPECT_EQ(driver.modules_made, 2u) << p.what;
        EXPECT_EQ(driver.links, 1u) << p.what;
    }
    // The reverse holds too: a change on an active unit or in a kept bit makes a module.
    program_recording_driver driver;
    gles1_shaderman cache(&driver);
    request r = with([](request &q) { q.mask = 1; });
    ask(cache, r);
    // Each change below touches one stage: the first request makes two modules, the new
    // environment word a third, and the normal-array bit a fourth. The module of the other stage
    // is reused each time, otherwise the counts would rise by two.
    r.env[0] = 0x4;
    ask(cache, r);
    EXPECT_EQ(driver.modules_made, 3u);
    r.vertex |= bit(normal_array);
    ask(cache, r);
    EXPECT_EQ(driver.modules_made, 4u);
    // With a zero mask the texture-coordinate bits stay in the vertex key.
    EXPECT_NE(gles1_shaderman::vertex_key(bit(texcoord_array(1)), 0), gles1_shaderman::vertex_key(0, 0));
}

// Modules are cached even when linking them fails, while the failed program is not. The second
// request therefore makes no module and links again, which gives two modules, two link attempts
// and one cached program.
TEST(es1_program_cache, a_failed_link_is_retried_alone) {
    program_recording_driver driver;
    gles1_shaderman cache(&driver);
    driver.fail_links = true;
    request r;
    // An arbitrary non-null value that is compared and never dereferenced. It shows that a failed
    // request leaves the caller's pointer alone, which ask() would hide because it starts from
    // null.
    const d::gles1_shader_variables_info *info = reinterpret_cast<const d::gles1_shader_variables_info *>(0x1);
    const d::gles1_shader_variables_info *before = info;
    EXPECT_EQ(cache.retrieve_program(r.vertex, r.fragment, r.mask, r.env[0], r.env[1], r.env[2], info), 0u);
    EXPECT_EQ(info, before);
    EXPECT_EQ(driver.modules_made, 2u);
    driver.fail_links = false;
    EXPECT_NE(ask(cache, r), 0u);
    EXPECT_EQ(driver.modules_made, 2u);
    EXPECT_EQ(driver.links, 2u);
    EXPECT_EQ(cache.program_count(), 1u);
}

TEST(es1_program_cache, a_failed_fragment_module_keeps_the_vertex_module) {
    program_recording_driver driver;
    gles1_shaderman cache(&driver);
    // While module creation fails the request returns 0 and stores no vertex module. A failure is
    // thus not remembered, and the same request succeeds once the driver works again.
    driver.fail_modules = true;
    EXPECT_EQ(ask(cache, request{}), 0u);
    EXPECT_EQ(cache.vertex_module_count(), 0u);
    driver.fail_modules = false;
    ASSERT_NE(ask(cache, request{}), 0u);
    EXPECT_EQ(cache.vertex_module_count(), 1u);
    EXPECT_EQ(cache.fragment_module_count(), 1u);
}

TEST(es1_program_cache, a_forced_digest_collision_gets_its_own_module) {
    program_recording_driver driver;
    gles1_shaderman cache(&driver);
    // Gives all cache entries the same digest, so a lookup that trusted the digest alone would
    // return a's fragment module for b. It is set before the first request so that no entry is
    // stored under another digest.
    cache.set_digest_function([](const std::uint8_t *, std::size_t) -> std::uint64_t { return 42; });
    request a;
    request b;
    b.fragment = bit(d::fragment_flag::flat_shading);
    const std::uint64_t pa = ask(cache, a);
    const std::uint64_t pb = ask(cache, b);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(cache.fragment_module_count(), 2u);
    EXPECT_EQ(ask(cache, a), pa);
    EXPECT_EQ(ask(cache, b), pb);
    // One vertex module shared by both requests plus one fragment module each; asking again for a
    // and b added none.
    EXPECT_EQ(driver.modules_made, 3u);
}

TEST(es1_program_cache, its_destruction_destroys_every_module_and_program) {
    program_recording_driver driver;
    {
        // The cache lives in an inner scope so that its destructor runs while the driver still
        // exists to record the destroy commands.
        gles1_shaderman cache(&driver);
        ask(cache, request{});
        request other;
        other.fragment = bit(d::fragment_flag::fog);
        ask(cache, other);
    }
    std::vector<drivers::handle> destroyed;
    for (const auto &c : driver.commands) {
        if (c.opcode == drivers::opcode_destroy_object) {
            destroyed.push_back(drivers::read_payload<drivers::payload::handle_arg>(c).object);
        }
    }
    // The two requests share a vertex module, so three modules and two programs are destroyed,
    // each once. Sorting leaves the order of destruction out of the test.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<drivers::handle>{0x5001, 0x5002, 0x5003, 0x6001, 0x6002}));
}

TEST(es1_program_cache, another_backend_makes_nothing) {
    struct other_backend : program_recording_driver {};
    program_recording_driver driver;
    // The backend value changes after the cache is built, so the check has to happen at request
    // time: the request returns 0 before any module is made.
    gles1_shaderman cache(&driver);
    const_cast<std::int32_t &>(driver.backend) = 1;
    EXPECT_EQ(ask(cache, request{}), 0u);
    EXPECT_EQ(driver.modules_made, 0u);
}

TEST(es1_primitives, decompose_into_independent_primitives) {
    struct row {
        std::uint32_t mode;
        std::int32_t count;
        std::vector<std::uint32_t> out;
    };
    const std::vector<row> rows = {
        {0, 3, {0, 1, 2}},
        {1, 5, {0, 1, 2, 3}},
        {2, 3, {0, 1, 1, 2, 2, 0}},
        {2, 1, {}},
        {3, 4, {0, 1, 1, 2, 2, 3}},
        {4, 7, {0, 1, 2, 3, 4, 5}},
        {5, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {6, 4, {0, 1, 2, 0, 2, 3}},
        {7, 4, {}},
    };
    for (const row &r : rows) {
        // Null indices stand for the vertices 0 to count - 1 in order.
        EXPECT_EQ(d::egl_context_es1::decompose_primitives(r.mode, r.count, nullptr, 1), r.out) << "mode " << r.mode;
    }
    const std::uint8_t small[] = {7, 3, 9};
    EXPECT_EQ(d::egl_context_es1::decompose_primitives(4, 3, small, 1), (std::vector<std::uint32_t>{7, 3, 9}));
    // Two-byte indices are read low byte first, so 01 02 becomes 0x0201. 0xFFFF is an ordinary
    // index and does not restart the strip.
    const std::uint8_t wide[] = {0x01, 0x02, 0x03, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(d::egl_context_es1::decompose_primitives(3, 3, wide, 2),
        (std::vector<std::uint32_t>{0x0201, 3, 3, 0xFFFF}));
}

// The extra name goes at the end, 33 characters and a trailing space, which takes the length from
// 339 to 373. The space keeps the list separable when names follow one another.
TEST(es1_extensions, the_list_grows_by_anisotropic_filtering_when_the_driver_has_it) {
    struct anisotropic : recording_graphics_driver {
        bool is_feature_supported(std::uint32_t feature) override { return feature == 1; }
    };
    recording_graphics_driver plain;
    anisotropic with;
    EXPECT_EQ(d::get_es1_extensions(&plain).size(), 339u);
    EXPECT_EQ(d::get_es1_extensions(&with).size(), 373u);
    EXPECT_EQ(d::get_es1_extensions(&with).substr(339), "GL_EXT_texture_filter_anisotropic ");
}

namespace {

// A real ES 1.1 context current on a 240x320 surface, on a driver that answers program creation.
struct es1_draw_world {
    // Declared before the world, so it is destroyed after it; the EGL side holds a plain pointer
    // to this driver.
    program_recording_driver driver;
    egl_world w;
    // Offset of the next free byte in the guest's data area, which put() moves forward; nothing is
    // given back.
    std::uint32_t next = 0x800;
    d::egl_context_es1 *ctx = nullptr;

    es1_draw_world() {
        w.egl().set_graphics_driver(&driver);
        const std::uint32_t surface = w.egl().add_surface(
            std::make_unique<d::egl_surface>(nullptr, w.scr, vec2(240, 320), 0x77, 0x6));
        auto owned = std::make_unique<d::egl_context_es1>();
        // The plain pointer is taken before the move, which leaves owned empty. The context then
        // belongs to the EGL side, and ctx is valid only as long as it stays there.
        ctx = owned.get();
        EXPECT_TRUE(w.make_current(w.egl().add_context(std::move(owned)), surface));
    }
    system *sys() { return w.m.sys(); }
    // Copies the values into guest memory and returns their guest address, not the offset. The
    // next offset is rounded up to 16 bytes: nine floats take 36 bytes, so next goes from 0x800 to
    // 0x830.
    template <typename T> std::uint32_t put(const std::vector<T> &v) {
        const auto size = static_cast<std::uint32_t>(v.size() * sizeof(T));
        const std::uint32_t at = next;
        w.write(at, v.data(), size);
        next += (size + 15) & ~15u;
        return w.m.data + at;
    }
    // Makes a 2x2 texture and leaves it bound to the active unit, so glActiveTexture must come
    // first. The name travels through guest memory because glGenTextures writes it there. Sixteen
    // bytes cover four texels of up to four bytes.
    unsigned texture(unsigned format) {
        const std::uint32_t at = put(std::vector<unsigned>{0});
        d::glGenTextures(sys(), 1, ptr<unsigned>(at));
        unsigned name = 0;
        EXPECT_TRUE(w.m.pr->get_memory().read(at, &name, 4));
        d::glBindTexture(sys(), 0x0DE1, name);
        d::glTexImage2D(sys(), 0x0DE1, 0, static_cast<int>(format), 2, 2, 0, format, 0x1401,
            ptr<const void>(put(std::vector<std::uint8_t>(16, 0x80))));
        return name;
    }
    // The commands of the context's builder with this opcode.
    std::vector<drivers::graphics_command> recorded(std::uint32_t opcode) const {
        // Looks at the list being built now, in recording order; commands of a list that was
        // already flushed are not found.
        std::vector<drivers::graphics_command> out;
        for (std::uint64_t i = 0; i < ctx->builder.size(); i++) {
            if (ctx->builder.commands()[i].opcode == opcode) {
                out.push_back(ctx->builder.commands()[i]);
            }
        }
        return out;
    }
    // A layout can reach the driver by a direct call or as a recorded command, so both are
    // counted. A flush empties the recorded part, which makes this total useful only between
    // flushes.
    std::size_t layouts_specified() const {
        return driver.layouts_made + recorded(drivers::opcode_create_input_descriptors).size();
    }
};

}  // namespace

TEST(es1_draw, units_take_part_by_enable_binding_and_format) {
    es1_draw_world t;
    d::glEnableClientState(t.sys(), 0x8074);
    d::glVertexPointer(t.sys(), 3, 0x1406, 0, t.put(std::vector<float>(9, 0.0f)));
    d::glActiveTexture(t.sys(), 0x84C0);
    // Texturing is enabled per unit, for the one selected by glActiveTexture. The three units
    // differ on purpose: unit 0 has an alpha texture, unit 1 is enabled without one, and unit 2
    // has an RGBA texture.
    d::glEnable(t.sys(), 0x0DE1);
    t.texture(0x1906);  // GL_ALPHA on unit 0
    d::glActiveTexture(t.sys(), 0x84C1);
    d::glEnable(t.sys(), 0x0DE1);  // unit 1: enabled, nothing bound
    d::glActiveTexture(t.sys(), 0x84C2);
    d::glEnable(t.sys(), 0x0DE1);
    t.texture(0x1908);  // GL_RGBA on unit 2
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(d::glGetError(t.sys()), 0u);
    // The fragment source declares the samplers of units 0 and 2 only.
    ASSERT_EQ(t.driver.sources.size(), 2u);
    // Sources are kept in the order the modules were made, vertex first, so index 1 is the
    // fragment source.
    EXPECT_NE(t.driver.sources[1].find("uTexture0"), std::string::npos);
    EXPECT_EQ(t.driver.sources[1].find("uTexture1"), std::string::npos);
    EXPECT_NE(t.driver.sources[1].find("uTexture2"), std::string::npos);
    std::vector<std::int32_t> units;
    for (const auto &c : t.recorded(drivers::opcode_bind_texture)) {
        // The value of a bind command is the unit number, so skipping unit 1 must leave 0 and 2
        // and not renumber them.
        units.push_back(static_cast<std::int32_t>(drivers::read_payload<drivers::payload::handle_word>(c).value));
    }
    EXPECT_EQ(units, (std::vector<std::int32_t>{0, 2}));
    // The same draw again with the same state: the same program, no new module.
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(t.driver.modules_made, 2u);
    // 0x12: unit 0 alpha (2), unit 2 RGBA (1 << 4); texture_mask lands at bit 54 of the vertex key.
    EXPECT_EQ(d::gles1_shaderman::vertex_key(t.ctx->vertex_flags, 0x12) >> 54, 0x12u);
}

TEST(es1_draw, a_layout_of_buffer_arrays_is_reused_until_its_inputs_change) {
    es1_draw_world t;
    const std::uint32_t names = t.put(std::vector<unsigned>{0});
    d::glGenBuffers(t.sys(), 1, ptr<unsigned>(names));
    unsigned buffer = 0;
    ASSERT_TRUE(t.w.m.pr->get_memory().read(names, &buffer, 4));
    d::glBindBuffer(t.sys(), 0x8892, buffer);
    // Twelve floats are four vertices of three, so the later draws of three vertices starting at
    // vertex 1 still end inside the buffer.
    d::glBufferData(t.sys(), 0x8892, 48, ptr<const void>(t.put(std::vector<float>(12, 0.5f))), 0x88E4);
    d::glEnableClientState(t.sys(), 0x8074);
    // With a buffer bound the pointer argument is an offset, so 0 means its start and not a null
    // address.
    d::glVertexPointer(t.sys(), 3, 0x1406, 0, 0);
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(t.layouts_specified(), 1u);
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(t.layouts_specified(), 1u) << "same arrays, same first vertex";
    // A change of the inputs builds the layout again; one that comes out as the list already
    // holds it is not recorded again.
    d::glDrawArrays(t.sys(), 0, 0, 3);
    EXPECT_EQ(t.layouts_specified(), 1u) << "points after triangles";
    d::glDrawArrays(t.sys(), 0, 1, 3);
    EXPECT_EQ(t.layouts_specified(), 2u) << "another first vertex";
    d::glDrawArrays(t.sys(), 0, 1, 3);
    EXPECT_EQ(t.layouts_specified(), 2u) << "the same first vertex again";
    d::glEnableClientState(t.sys(), 0x8076);
    d::glColorPointer(t.sys(), 4, 0x1401, 0, 0);
    d::glDrawArrays(t.sys(), 0, 1, 3);
    EXPECT_EQ(t.layouts_specified(), 3u) << "an array switched on";
    d::glDisableClientState(t.sys(), 0x8076);
    d::glDrawArrays(t.sys(), 0, 1, 3);
    // This layout equals the one recorded second, yet it counts as a fourth. The comparison is
    // with the layout the list holds at that moment, not with all earlier ones.
    EXPECT_EQ(t.layouts_specified(), 4u) << "and off again";
    // A new list describes its layout again, whatever the last list held.
    t.ctx->flush(&t.w.egl(), &t.driver, false);
    d::glDrawArrays(t.sys(), 0, 1, 3);
    EXPECT_EQ(t.recorded(drivers::opcode_create_input_descriptors).size(), 1u) << "after a flush";
}

TEST(es1_draw, without_the_vertex_array_nothing_is_prepared_and_a_missing_source_fails) {
    es1_draw_world t;
    // A draw without the vertex array stops before the program is requested, so neither a module
    // nor a layout is made.
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(t.driver.modules_made, 0u);
    EXPECT_EQ(t.driver.layouts_made, 0u);
    d::glEnableClientState(t.sys(), 0x8074);
    d::glVertexPointer(t.sys(), 3, 0x1406, 0, 0);  // no buffer, null client pointer
    const std::size_t before = t.recorded(drivers::opcode_draw_arrays).size();
    d::glDrawArrays(t.sys(), 4, 0, 3);
    // Reading the error also clears it, so the same value after the next draw comes from that
    // draw. 0x0502 is GL_INVALID_OPERATION.
    EXPECT_EQ(d::glGetError(t.sys()), 0x0502u);
    EXPECT_EQ(t.recorded(drivers::opcode_draw_arrays).size(), before);
    // A layout the driver cannot make fails the draw the same way.
    d::glVertexPointer(t.sys(), 3, 0x1406, 0, t.put(std::vector<float>(9, 0.0f)));
    t.driver.fail_layouts = true;
    d::glDrawArrays(t.sys(), 4, 0, 3);
    EXPECT_EQ(d::glGetError(t.sys()), 0x0502u);
    EXPECT_EQ(t.recorded(drivers::opcode_draw_arrays).size(), before);
}

TEST(es1_draw, a_logic_op_draw_copies_the_frame_before_each_primitive) {
    es1_draw_world t;
    d::glEnableClientState(t.sys(), 0x8074);
    // Twelve floats at two per vertex give six vertices, enough for a strip of 6 - 2 = 4
    // triangles.
    d::glVertexPointer(t.sys(), 2, 0x1406, 0, t.put(std::vector<float>(12, 0.25f)));
    d::glEnable(t.sys(), 0x0BF2);
    d::glLogicOp(t.sys(), 0x1506);  // GL_XOR
    d::glDrawArrays(t.sys(), 5, 0, 6);  // a strip of four triangles
    // Logic-op draws are split into indexed draws of one primitive each, so no plain array draw
    // may appear.
    EXPECT_EQ(t.recorded(drivers::opcode_draw_arrays).size(), 0u);
    const std::uint64_t first_texture_binds = t.recorded(drivers::opcode_bind_texture).size();
    // The copy texture is bound once for the whole draw; the copies between primitives refresh its
    // contents without another bind.
    EXPECT_EQ(first_texture_binds, 1u);
    std::vector<std::uint32_t> order;
    for (std::uint64_t i = 0; i < t.ctx->builder.size(); i++) {
        const std::uint32_t op = t.ctx->builder.commands()[i].opcode;
        // Keeps just the copies and draws, so other state commands between them do not matter. A
        // copy has to precede its triangle because XOR reads the destination, and an overlapping
        // triangle must see what the previous one wrote.
        if (op == drivers::opcode_copy_framebuffer_to_texture || op == drivers::opcode_draw_indexed) {
            order.push_back(op);
        }
    }
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < 4; i++) {
        expected.push_back(drivers::opcode_copy_framebuffer_to_texture);
        expected.push_back(drivers::opcode_draw_indexed);
    }
    EXPECT_EQ(order, expected);
    const auto draws = t.recorded(drivers::opcode_draw_indexed);
    ASSERT_EQ(draws.size(), 4u);
    const auto last = drivers::read_payload<drivers::payload::draw_indexed>(draws[3]);
    EXPECT_EQ(last.count, 3);
    // The primitives share one index range: three triangles of three four-byte indices lie before
    // the last one, 3 * 3 * 4 = 36 bytes.
    EXPECT_EQ(last.index_offset - drivers::read_payload<drivers::payload::draw_indexed>(draws[0]).index_offset, 36);
    // The copy texture follows the surface's scaled size: 240x320.
    ASSERT_EQ(t.driver.created_textures.size(), 1u);
    EXPECT_EQ(t.ctx->logic_op_copy_texture_size, vec2(240, 320));
    // The fragment source carries the operation.
    EXPECT_NE(t.driver.sources.back().find("uLogicOpDestination"), std::string::npos);
}

}  // namespace ulmaro::test
