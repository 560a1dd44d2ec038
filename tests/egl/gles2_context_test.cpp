// The OpenGL ES 2.0 context on a recording driver: attribute bindings and vertex layouts, the
// uniform cache, framebuffer completeness and renderbuffer scaling, glReadPixels' checks, and
// programs shared between contexts.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "services/window/screen/screen.h"
#include "gles2_fixture.h"
#include "support/allocation_watch.h"

using namespace ulmaro;
using namespace ulmaro::dispatch;
using drivers::shader_var_float;
using drivers::shader_var_mat4;
using drivers::shader_var_sampler2d;
using drivers::shader_var_vec2;
using drivers::shader_var_vec4;

ULMARO_ALLOCATION_WATCH_OPERATORS()

namespace {

constexpr unsigned gl_float = 0x1406;
constexpr unsigned gl_triangles = 4;

// An ES 1.1 context that can be instantiated. The last test makes it current but issues no draw,
// so prepare_draw can report success without preparing anything.
class es1_context final : public egl_context_es1 {
public:
    bool prepare_draw(drivers::graphics_driver *, egl_controller *, kernel::process *, std::int32_t, std::int32_t,
        std::uint32_t) override {
        return true;
    }
};

struct gles2 : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so each one starts with its own
    // driver, guest memory and current ES 2.0 context. That is why tests can compare counters such
    // as programs_made with absolute numbers.
    test::gles2_world g;
    ulmaro::system *sys() { return g.sys(); }

    void draw(int first = 0, int count = 3) { glDrawArrays(sys(), gl_triangles, first, count); }
    // The layout the last rebuild sent.
    const std::vector<drivers::input_descriptor> &layout() { return g.driver.layouts.back(); }
    // Recorded commands stay in the context's list until it is flushed, so uniforms, draws and
    // copies show up in g.driver only after this. Creations the driver answers at once, such as
    // renderbuffers and layouts, can be checked without it. It flushes g.ctx, whichever context is
    // current.
    void submit() { g.ctx->flush(&g.w.egl(), &g.driver, false); }
};

}  // namespace

// The guest index and the host location differ here: glBindAttribLocation asks for index 3, while
// the driver's table puts a_pos at location 0. The guest has to see 3 after each link, and the
// layout sent to the driver has to say 0.
TEST_F(gles2, a_bound_attribute_index_feeds_its_host_location_across_relinks) {
    const unsigned p = glCreateProgram(sys());
    glBindAttribLocation(sys(), p, 3, ptr<const char>(g.put_string(0x900, "a_pos")));
    // The driver copies this table when a link creates a program, so it has to be in place before
    // glLinkProgram.
    g.driver.metadata = test::make_program_metadata({{"a_pos", 0, shader_var_vec4}}, {});
    const unsigned vs = g.shader(0x8B31, "attribute vec4 a_pos;\nvoid main() { gl_Position = a_pos; }\n");
    const unsigned fs = g.shader(0x8B30, "void main() { gl_FragColor = vec4(1.0); }\n");
    glAttachShader(sys(), p, vs);
    glAttachShader(sys(), p, fs);
    glLinkProgram(sys(), p);
    EXPECT_EQ(g.attrib_location(p, "a_pos"), 3);
    // A link with nothing changed, then a real relink: the binding holds, as in GL.
    glLinkProgram(sys(), p);
    EXPECT_EQ(g.attrib_location(p, "a_pos"), 3);
    // Taking a shader off and attaching it again is enough to make the program count as changed.
    // Of the three links, the first and the one below create a driver program and the middle one
    // does not, hence 2.
    glDetachShader(sys(), p, fs);
    glAttachShader(sys(), p, fs);
    glLinkProgram(sys(), p);
    EXPECT_EQ(g.driver.programs_made, 2u);
    EXPECT_EQ(g.attrib_location(p, "a_pos"), 3);

    // Three vertices of two floats, 8 bytes apart and 24 bytes in all. No buffer is bound, so the
    // pointer is a guest address and the draw has to copy the data for the host.
    const std::uint32_t vertices = g.put<float>(0x1000, {0, 0, 1, 0, 0, 1});
    glVertexAttribPointer(sys(), 3, 2, gl_float, false, 8, vertices);
    glEnableVertexAttribArray(sys(), 3);
    glUseProgram(sys(), p);
    draw();
    EXPECT_EQ(g.error(), 0u);
    ASSERT_EQ(layout().size(), 1u);
    EXPECT_EQ(layout()[0].location, 0u);
    // The low bits hold the component count given to glVertexAttribPointer, here 2, and a 4 sits
    // four bits higher, which makes 2 + 64 = 66. The next test adds bit 13 for a value that is
    // constant per instance.
    EXPECT_EQ(layout()[0].format, 2u | (4u << 4));
    EXPECT_EQ(layout()[0].stride, 8u);
    // The three vertices of attribute 3 reached the upload pool.
    submit();
    std::vector<float> uploaded(6);
    bool found = false;
    for (const auto &u : g.driver.buffer_uploads) {
        // Uploads shorter than the 24 bytes of the triangle are passed over, which keeps the copy
        // inside u.bytes.
        if (u.bytes.size() >= 24) {
            std::memcpy(uploaded.data(), u.bytes.data(), 24);
            found = uploaded == std::vector<float>{0, 0, 1, 0, 0, 1};
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(gles2, constant_values_matrices_and_repeat_draws_in_the_layout) {
    const unsigned p = g.program({{"a_pos", 0, shader_var_vec4}, {"a_colour", 1, shader_var_vec2},
                                     {"a_unused", 2, shader_var_float}, {"a_mat", 4, shader_var_mat4}},
        {});
    // A binding takes effect only at the next link, and g.program has already linked once, so the
    // program is linked again. The columns of a_mat then start at guest index 6 while its host
    // locations start at 4: index 6 feeds location 4, and index 7 feeds location 5.
    glBindAttribLocation(sys(), p, 6, ptr<const char>(g.put_string(0x900, "a_mat")));
    glLinkProgram(sys(), p);
    glUseProgram(sys(), p);
    // Offset 0x300 is scratch space in guest memory: GL calls write their results there and g.get
    // reads them back.
    glGenBuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x300));
    const unsigned buffer = g.get<std::uint32_t>(0x300, 1)[0];
    glBindBuffer(sys(), 0x8892, buffer);
    glBufferData(sys(), 0x8892, 64, ptr<const void>(g.put<float>(0x1000, std::vector<float>(16, 0.5f))), 0x88E4);
    // With a buffer bound, the last argument is an offset into it and not an address. Stride 0
    // means tightly packed, so each vertex takes 16 bytes and a draw of three reads 48 of the
    // buffer's 64.
    glVertexAttribPointer(sys(), 0, 4, gl_float, false, 0, 0);
    glEnableVertexAttribArray(sys(), 0);
    glVertexAttribPointer(sys(), 6, 4, gl_float, false, 16, 0);
    glVertexAttribPointer(sys(), 7, 4, gl_float, false, 16, 0);
    glEnableVertexAttribArray(sys(), 6);
    glEnableVertexAttribArray(sys(), 7);
    // Index 1 is not enabled as an array, so a_colour takes this constant. The two components not
    // given become 0 and 1, as the query shows, yet the layout carries just the two floats, 8
    // bytes, that the shader's vec2 needs.
    glVertexAttrib2f(sys(), 1, 0.25f, 0.75f);
    glGetVertexAttribfv(sys(), 1, 0x8626, ptr<float>(g.w.m.data + 0x300));
    EXPECT_EQ(g.get<float>(0x300, 4), (std::vector<float>{0.25f, 0.75f, 0.0f, 1.0f}));
    draw();
    EXPECT_EQ(g.error(), 0u);
    // a_pos from the buffer, a_colour as two constant components per instance, a_unused (no
    // value) absent, and of a_mat's four columns only those at indices 6 and 7.
    std::vector<std::uint32_t> locations;
    for (const auto &e : layout()) {
        locations.push_back(e.location);
    }
    EXPECT_EQ(locations, (std::vector<std::uint32_t>{0, 1, 4, 5}));
    EXPECT_EQ(layout()[1].format, 2u | (4u << 4) | (1u << 13));
    EXPECT_EQ(layout()[1].stride, 8u);

    // Only buffer data and nothing changed: the list holds the layout bound, so the next draw
    // of the same list only draws.
    submit();
    draw();
    // The draw above is still in the context's list and not yet in the driver's commands. All
    // three draws of that list therefore land behind the mark at the next submit.
    const std::size_t mark = g.driver.commands.size();
    draw();
    draw();
    submit();
    const auto after = g.driver.opcodes_since(mark);
    const auto first_draw = std::find(after.begin(), after.end(), drivers::opcode_draw_arrays);
    ASSERT_NE(first_draw, after.end());
    const auto second_draw = std::find(first_draw + 1, after.end(), drivers::opcode_draw_arrays);
    ASSERT_NE(second_draw, after.end());
    // The range between the two draws has to be empty: no binding, uniform or other command of any
    // kind.
    EXPECT_EQ(std::vector<std::uint32_t>(first_draw + 1, second_draw), std::vector<std::uint32_t>{});
    // The first draw of the list binds it.
    EXPECT_EQ(std::count(after.begin(), first_draw, drivers::opcode_bind_input_descriptors), 1);
}

TEST_F(gles2, only_changed_uniforms_reach_the_next_draw) {
    // With four elements, u_arr covers locations 2 to 5. The sampler therefore comes at 6, and
    // location 9, used further down, belongs to no uniform.
    const unsigned p = g.program({{"a_pos", 0, shader_var_vec4}},
        {{"u_a", 0, shader_var_vec4}, {"u_b", 1, shader_var_float}, {"u_arr", 2, shader_var_float, 4},
            {"u_tex", 6, shader_var_sampler2d}});
    glUseProgram(sys(), p);
    EXPECT_EQ(g.uniform_location(p, "u_b"), 1);
    glUniform4f(sys(), 0, 1, 2, 3, 4);
    glUniform1f(sys(), 1, 5);
    // Two records are expected because u_arr and u_tex have not been set. When u_b alone changes,
    // the total goes from 2 to 3, so the vec4 was not sent a second time.
    draw();
    submit();
    ASSERT_EQ(g.driver.uniforms.size(), 2u);
    glUniform1f(sys(), 1, 6);
    draw();
    submit();
    ASSERT_EQ(g.driver.uniforms.size(), 3u);
    EXPECT_EQ(g.driver.uniforms[2].location, 1u);
    float v = 0;
    std::memcpy(&v, g.driver.uniforms[2].bytes.data(), 4);
    EXPECT_EQ(v, 6.0f);

    struct bad_call {
        const char *what;
        // The entries are lambdas without captures, which convert to plain function pointers. What
        // they need, the system and the guest address of two floats, comes in as arguments.
        void (*call)(ulmaro::system *, std::uint32_t);
        unsigned error;
    };
    // GL ignores location -1, which is what a lookup returns for an unknown name, so a program may
    // set such a uniform without an error. Other locations that match no uniform are refused.
    const bad_call errors[] = {
        {"float on a location set as vec4", [](ulmaro::system *s, std::uint32_t) { glUniform1f(s, 0, 1); }, 0x502},
        {"count 2 on a non-array", [](ulmaro::system *s, std::uint32_t a) { glUniform1fv(s, 1, 2, ptr<const float>(a)); },
            0x502},
        {"float on a sampler", [](ulmaro::system *s, std::uint32_t) { glUniform1f(s, 6, 1); }, 0x502},
        {"int on a sampler", [](ulmaro::system *s, std::uint32_t) { glUniform1i(s, 6, 1); }, 0},
        {"count 2 on an array", [](ulmaro::system *s, std::uint32_t a) { glUniform1fv(s, 2, 2, ptr<const float>(a)); }, 0},
        {"location -1", [](ulmaro::system *s, std::uint32_t) { glUniform4f(s, -1, 1, 2, 3, 4); }, 0},
        {"unmapped values", [](ulmaro::system *s, std::uint32_t) { glUniform1fv(s, 2, 1, ptr<const float>(0x10)); }, 0x501},
        {"no such location", [](ulmaro::system *s, std::uint32_t) { glUniform1f(s, 9, 1); }, 0x502},
    };
    const std::uint32_t values = g.put<float>(0x1000, {1, 2});
    // glGetError clears the flag it returns, so each case starts without an error left by the one
    // before.
    for (const bad_call &c : errors) {
        c.call(sys(), values);
        EXPECT_EQ(g.error(), c.error) << c.what;
    }
    // The refused float left the vec4 as it was.
    std::memcpy(&v, g.ctx->current_program->uniform_values[0].data.data(), 4);
    EXPECT_EQ(v, 1.0f);
    // With no program in use there is nothing for a location to refer to, so location 1, accepted
    // a moment ago, now gives the invalid operation error.
    glUseProgram(sys(), 0);
    glUniform1f(sys(), 1, 1);
    EXPECT_EQ(g.error(), 0x502u);
}

TEST_F(gles2, framebuffer_completeness_scaling_and_spares) {
    g.w.scr->texture_scale = 2.0f;
    glGenRenderbuffers(sys(), 3, ptr<unsigned>(g.w.m.data + 0x300));
    const auto rb = g.get<std::uint32_t>(0x300, 3);
    glGenFramebuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x310));
    const unsigned fb = g.get<std::uint32_t>(0x310, 1)[0];
    // glRenderbufferStorage works on the bound renderbuffer, not on a name, so the bind has to
    // come first.
    const auto storage = [&](unsigned name, unsigned format, int w, int h) {
        glBindRenderbuffer(sys(), 0x8D41, name);
        glRenderbufferStorage(sys(), 0x8D41, format, w, h);
    };
    storage(rb[0], 0x8D62, 100, 50);
    EXPECT_EQ(g.driver.renderbuffer_sizes.back(), vec2(200, 100));
    storage(rb[1], 0x81A5, 32, 32);
    storage(rb[2], 0x88F0, 100, 50);
    // The refused format leaves rb[2] with the storage from the call above. The test relies on
    // that when it attaches rb[2] below and expects a complete framebuffer.
    storage(rb[2], 0x1908, 100, 50);
    EXPECT_EQ(g.error(), 0x500u);
    glBindFramebuffer(sys(), 0x8D40, fb);
    const auto attach = [&](unsigned point, unsigned name) {
        glFramebufferRenderbuffer(sys(), 0x8D40, point, 0x8D41, name);
    };
    const auto status = [&] { return glCheckFramebufferStatus(sys(), 0x8D40); };
    // The steps go from nothing attached, to a colour attachment alone, which is complete, to a
    // 32x32 depth buffer beside the 100x50 colour, to the packed depth-stencil buffer on the depth
    // point only. The same buffer on the combined point is complete again. Each kind of failure
    // has its own status value.
    EXPECT_EQ(status(), 0x8CD7u);
    attach(0x8CE0, rb[0]);
    EXPECT_EQ(status(), 0x8CD5u);
    attach(0x8D00, rb[1]);
    EXPECT_EQ(status(), 0x8CD9u);
    attach(0x8D00, rb[2]);
    EXPECT_EQ(status(), 0x8CD6u);
    attach(0x84F9, rb[2]);
    EXPECT_EQ(status(), 0x8CD5u);

    // The first clear makes the driver framebuffer; at scale 3 the renderbuffers follow.
    glClear(sys(), 0x4000);
    EXPECT_EQ(g.error(), 0u);
    EXPECT_EQ(g.driver.framebuffers_made, 1u);
    g.w.scr->texture_scale = 3.0f;
    // The flush ends the list made at scale 2, so the next clear starts on the new scale. The
    // guest's 100x50 then becomes 300x150.
    submit();
    glClear(sys(), 0x4000);
    submit();
    EXPECT_EQ(g.driver.renderbuffer_sizes.back(), vec2(300, 150));

    // Deleted renderbuffers hand their driver objects on.
    const std::uint32_t made = g.driver.renderbuffers_made;
    // Offset 0x300 still holds the three names, so a count of 1 deletes rb[0]. Its framebuffer is
    // bound, so GL also detaches it there.
    glDeleteRenderbuffers(sys(), 1, ptr<const unsigned>(g.w.m.data + 0x300));
    EXPECT_EQ(status(), 0x8CD5u);  // depth-stencil alone
    glGenRenderbuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x320));
    storage(g.get<std::uint32_t>(0x320, 1)[0], 0x8056, 8, 8);
    EXPECT_EQ(g.driver.renderbuffers_made, made);
    // Deleting the bound framebuffer sends the next draw to the surface.
    glDeleteFramebuffers(sys(), 1, ptr<const unsigned>(g.w.m.data + 0x310));
    EXPECT_FALSE(g.ctx->bound_framebuffer);
    EXPECT_EQ(status(), 0x8CD5u);
}

TEST_F(gles2, copy_tex_sub_image_reads_the_bound_framebuffer) {
    // The last copy recorded: its source object and rectangle.
    const auto last_copy = [&]() -> std::optional<drivers::payload::copy_framebuffer_to_texture> {
        // The copy is only in the context's list until it is submitted. The search then runs
        // backwards to find the newest one, and the result is empty when there is none.
        submit();
        for (auto c = g.driver.commands.rbegin(); c != g.driver.commands.rend(); ++c) {
            if (c->opcode == drivers::opcode_copy_framebuffer_to_texture) {
                return drivers::read_payload<drivers::payload::copy_framebuffer_to_texture>(*c);
            }
        }
        return std::nullopt;
    };
    glGenTextures(sys(), 2, ptr<unsigned>(g.w.m.data + 0x300));
    const auto textures = g.get<std::uint32_t>(0x300, 2);
    // The two textures differ in alpha: textures[1] has it and textures[0] does not. A null pixel
    // pointer gives them storage without data. textures[0] is bound last, so the copies below go
    // to it.
    glBindTexture(sys(), 0x0DE1, textures[1]);
    glTexImage2D(sys(), 0x0DE1, 0, 0x1908, 8, 8, 0, 0x1908, 0x1401, ptr<const void>(0));
    glBindTexture(sys(), 0x0DE1, textures[0]);
    glTexImage2D(sys(), 0x0DE1, 0, 0x1907, 8, 8, 0, 0x1907, 0x1401, ptr<const void>(0));
    // No framebuffer bound: the read surface.
    glCopyTexSubImage2D(sys(), 0x0DE1, 0, 1, 2, 3, 4, 5, 6);
    ASSERT_EQ(g.error(), 0u);
    const auto from_surface = last_copy();
    ASSERT_TRUE(from_surface);
    EXPECT_EQ(from_surface->source, g.w.egl().get_surface(g.surface)->bitmap);

    glGenRenderbuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x310));
    glBindRenderbuffer(sys(), 0x8D41, g.get<std::uint32_t>(0x310, 1)[0]);
    glRenderbufferStorage(sys(), 0x8D41, 0x8D62, 16, 16);
    glGenFramebuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x320));
    glBindFramebuffer(sys(), 0x8D40, g.get<std::uint32_t>(0x320, 1)[0]);
    // Incomplete (no colour yet): the framebuffer operation error, nothing copied.
    const std::size_t before = g.driver.count(drivers::opcode_copy_framebuffer_to_texture);
    glCopyTexSubImage2D(sys(), 0x0DE1, 0, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(g.error(), 0x506u);
    glFramebufferRenderbuffer(sys(), 0x8D40, 0x8CE0, 0x8D41, g.get<std::uint32_t>(0x310, 1)[0]);
    glClear(sys(), 0x4000);
    ASSERT_EQ(g.error(), 0u);
    glCopyTexSubImage2D(sys(), 0x0DE1, 0, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g.error(), 0u);
    const auto from_framebuffer = last_copy();
    ASSERT_TRUE(from_framebuffer);
    EXPECT_EQ(g.driver.count(drivers::opcode_copy_framebuffer_to_texture), before + 1);
    // The recording driver numbers its framebuffers from 0x8001, so this is the handle of the
    // newest one and not the surface's bitmap.
    EXPECT_EQ(from_framebuffer->source, 0x8000u + g.driver.framebuffers_made);
    EXPECT_EQ(from_framebuffer->source_rect, rect(3, 4, 5, 6));
    EXPECT_EQ(from_framebuffer->dest_rect, rect(1, 2, 5, 6));
    // An RGB565 colour has no alpha for an RGBA texture.
    glBindTexture(sys(), 0x0DE1, textures[1]);
    glCopyTexSubImage2D(sys(), 0x0DE1, 0, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(g.error(), 0x502u);
}

TEST_F(gles2, read_pixels_checks_its_target_before_writing) {
    // Each pixel carries its own coordinates in its first two bytes, so a swapped row or column
    // would show in the result.
    g.driver.read_pixel = [](std::int32_t x, std::int32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
    };
    const std::uint32_t guard = 0xA5A5A5A5;
    const auto fill = [&] { g.put<std::uint32_t>(0x1000, std::vector<std::uint32_t>(64, guard)); };
    struct read_case {
        const char *what;
        int width;
        int height;
        unsigned format;
        unsigned type;
        std::uint32_t address;
        unsigned error;
    };
    // The target starts one word into the guarded area, so a write in front of it shows as well as
    // one behind it.
    const std::uint32_t out = g.w.m.data + 0x1004;
    // In the last case the start address is mapped, but 4096 x 4096 pixels of 4 bytes need 64 MiB.
    // The whole range has to be checked, not only its first byte.
    const read_case cases[] = {
        {"negative width", -1, 2, 0x1908, 0x1401, out, 0x501},
        {"RGB565 from the surface", 2, 2, 0x1907, 0x8363, out, 0x502},
        {"unknown type", 2, 2, 0x1908, 0x1402, out, 0x500},
        {"unmapped target", 2, 2, 0x1908, 0x1401, 0x10, 0x501},
        {"past the mapped memory", 4096, 4096, 0x1908, 0x1401, out, 0x501},
    };
    for (const read_case &c : cases) {
        fill();
        glReadPixels(sys(), 0, 0, c.width, c.height, c.format, c.type, ptr<void>(c.address));
        EXPECT_EQ(g.error(), c.error) << c.what;
        EXPECT_EQ(g.get<std::uint32_t>(0x1000, 64), std::vector<std::uint32_t>(64, guard)) << c.what;
    }
    fill();
    glReadPixels(sys(), 3, 4, 2, 2, 0x1908, 0x1401, ptr<void>(out));
    EXPECT_EQ(g.error(), 0u);
    // The 2x2 read fills 16 bytes, from 4 to 19, and the words at 0 and 20 have to keep the guard.
    // The expected coordinates count from 0 within the rectangle although the read starts at (3,
    // 4).
    const auto px = g.get<std::uint8_t>(0x1000, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + 4, px.begin() + 20),
        (std::vector<std::uint8_t>{0, 0, 7, 255, 1, 0, 7, 255, 0, 1, 7, 255, 1, 1, 7, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 4), (std::vector<std::uint8_t>(4, 0xA5)));
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + 20, px.end()), (std::vector<std::uint8_t>(4, 0xA5)));
}

// Lengths and counts that the guest's few mapped bytes do not back are refused before the host
// takes memory of their size: a source string of 0x7FFFFFF0 bytes, names to delete by the 2^30-1
// (from the data's last two words too), client indices by the 2^29, a buffer's data of 1.5 GiB,
// and texture data that runs past the data's end (a paletted image of 2 GiB, 64 bytes of pixels
// 16 before the end).
TEST_F(gles2, guest_sized_copies_are_refused_before_the_host_takes_memory) {
    const unsigned shader = glCreateShader(sys(), 0x8B31);
    const std::uint32_t text = g.put_string(0x800, "void main() {}");
    const std::uint32_t strings = g.put<std::uint32_t>(0x7F0, {text});
    const std::uint32_t lengths = g.put<std::int32_t>(0x7F8, {0x7FFFFFF0});
    glGenBuffers(sys(), 1, ptr<unsigned>(g.w.m.data + 0x900));
    glBindBuffer(sys(), 0x8892, g.get<std::uint32_t>(0x900, 1)[0]);
    ASSERT_EQ(g.error(), 0u);
    // Declared after the setup, so that the limit at the end is about the calls below.
    const test::allocation_watch watch;
    glShaderSource(sys(), shader, 1, ptr<const unsigned>(strings), ptr<const int>(lengths));
    EXPECT_EQ(g.error(), 0x501u);
    glDeleteRenderbuffers(sys(), 0x3FFFFFFF, ptr<const unsigned>(g.w.m.data));
    EXPECT_EQ(g.error(), 0x501u);
    glDeleteFramebuffers(sys(), 0x3FFFFFFF, ptr<const unsigned>(g.w.m.data));
    EXPECT_EQ(g.error(), 0x501u);
    glDrawElements(sys(), gl_triangles, 0x20000000, 0x1403, g.w.m.data);
    EXPECT_EQ(g.error(), 0x502u);
    glBufferData(sys(), 0x8892, 0x60000000, ptr<const void>(g.w.m.data), 0x88E4);
    EXPECT_EQ(g.error(), 0x501u);
    const std::uint32_t end = g.w.m.data + 0x4000;
    // The names go into the last 8 bytes of the data, so the delete lists start with two readable
    // names and then run past the end. textures[0] has to be a texture afterwards, which means the
    // full list is checked before the first name is deleted.
    glGenTextures(sys(), 2, ptr<unsigned>(end - 8));
    const std::vector<std::uint32_t> textures = g.get<std::uint32_t>(0x3FF8, 2);
    glBindTexture(sys(), 0x0DE1, textures[0]);
    ASSERT_EQ(g.error(), 0u);
    glDeleteTextures(sys(), 0x3FFFFFFF, ptr<const unsigned>(end - 8));
    EXPECT_EQ(g.error(), 0x501u);
    EXPECT_TRUE(glIsTexture(sys(), textures[0]));
    glDeleteBuffers(sys(), 0x3FFFFFFF, ptr<const unsigned>(end - 8));
    EXPECT_EQ(g.error(), 0x501u);
    glCompressedTexImage2D(sys(), 0x0DE1, 0, 0x8B96, 4, 4, 0, 0x7FFFFFFF, ptr<const void>(end - 64));
    EXPECT_EQ(g.error(), 0x501u);
    glTexImage2D(sys(), 0x0DE1, 0, 0x1908, 4, 4, 0, 0x1908, 0x1401, ptr<const void>(end - 16));
    EXPECT_EQ(g.error(), 0x501u);
    // The draw's index pool takes its fixed block of 2 MiB; nothing guest-sized comes near 16 MiB.
    EXPECT_LT(watch.largest(), std::size_t{16} << 20);
}

TEST_F(gles2, a_program_deleted_in_one_context_keeps_drawing_in_another) {
    const unsigned p = g.program({{"a_pos", 0, shader_var_vec4}}, {{"u", 0, shader_var_float}});
    const std::uint32_t other = g.make_context(g.ctx);
    auto *b = static_cast<egl_context_es2 *>(g.w.egl().get_context(other));
    ASSERT_TRUE(g.w.make_current(other, g.surface));
    glUseProgram(sys(), p);
    // A constant value for attribute 0 lets the draw go ahead without a vertex array.
    glVertexAttrib4f(sys(), 0, 0, 0, 0, 1);
    ASSERT_TRUE(g.w.make_current(g.handle, g.surface));
    // GL only marks a program for deletion while a context is using it. The second context still
    // has it in use, so the name stays valid and the uniform and draw below have to work.
    glDeleteProgram(sys(), p);
    EXPECT_TRUE(glIsProgram(sys(), p));
    ASSERT_TRUE(g.w.make_current(other, g.surface));
    glUniform1f(sys(), 0, 2);
    draw();
    EXPECT_EQ(g.error(), 0u);
    EXPECT_EQ(b->current_program, g.ctx->objects->get_object(p));
    // Leaving it frees it: B's list, with its draw, goes to the driver and the driver program's
    // destruction behind it.
    const std::size_t before = g.driver.count(drivers::opcode_destroy_object);
    // Dropping the last use inside the call is what frees the program. The destroy command has to
    // be the newest one, because the draw in front of it still needs the driver program.
    glUseProgram(sys(), 0);
    EXPECT_FALSE(glIsProgram(sys(), p));
    EXPECT_EQ(b->objects->retirement->waiting(), 0u);
    EXPECT_EQ(g.driver.count(drivers::opcode_destroy_object), before + 1);
    EXPECT_EQ(g.driver.commands.back().opcode, drivers::opcode_destroy_object);
    // Context A goes first; B, the last of the group, destroys what waits.
    g.w.egl().destroy_context(g.handle);
    const std::size_t destroyed = g.driver.count(drivers::opcode_destroy_object);
    // Handle 0 releases the context from the thread before it is destroyed.
    g.w.egl().make_current(g.w.thread_id(), 0);
    g.w.egl().destroy_context(other);
    EXPECT_GE(g.driver.count(drivers::opcode_destroy_object), destroyed + 3);
}

TEST_F(gles2, calls_without_an_es2_context) {
    // ES 1.1 contexts get GL_INVALID_OPERATION from the ES 2.0 calls but read their surface.
    auto es1 = std::make_unique<es1_context>();
    const std::uint32_t handle = g.w.egl().add_context(std::move(es1));
    ASSERT_TRUE(g.w.make_current(handle, g.surface));
    EXPECT_EQ(glCreateShader(sys(), 0x8B31), 0u);
    EXPECT_EQ(g.error(), 0x502u);
    glReadPixels(sys(), 0, 0, 1, 1, 0x1908, 0x1401, ptr<void>(g.w.m.data + 0x1000));
    EXPECT_EQ(g.error(), 0u);
    // With no context current there is no object to act on, so the calls have to return their
    // failure values, 0 for a new object and -1 for a location.
    g.w.egl().make_current(g.w.thread_id(), 0);
    EXPECT_EQ(glCreateProgram(sys()), 0u);
    EXPECT_EQ(glGetUniformLocation(sys(), 1, ptr<const char>(g.w.m.data)), -1);
}
