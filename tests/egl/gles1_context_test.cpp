// The OpenGL ES 1.1 context on a recording driver: its defaults, capability switches, texture
// environments with their conversions, matrix stacks, the value table in four kinds, eye-space
// lights and planes, and vector calls given pointers that do not resolve.

#include <gtest/gtest.h>

#include <cmath>

#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "drivers/graphics/graphics_command.h"
#include "gles1_fixture.h"

namespace ulmaro::test {

namespace {

using namespace dispatch;

constexpr unsigned gl_texture_env = 0x2300;
constexpr unsigned gl_texture_env_mode = 0x2200;
constexpr unsigned gl_texture_env_color = 0x2201;
constexpr unsigned gl_rgb_scale = 0x8573;

// The blend switches (feature 3) in the context's builder, in order.
std::vector<bool> blend_switches(egl_context_es1 &ctx) {
    std::vector<bool> out;
    for (std::uint64_t i = 0; i < ctx.builder.size(); i++) {
        const drivers::graphics_command &c = ctx.builder.commands()[i];
        // The payload is read only after the opcode check, because its bytes have the set_feature
        // layout for that opcode alone. Other commands the calls record are passed over.
        if (c.opcode == drivers::opcode_set_feature) {
            const auto p = drivers::read_payload<drivers::payload::set_feature>(c);
            if (p.feature == 3) {
                out.push_back(p.enable != 0);
            }
        }
    }
    return out;
}

}  // namespace

// Reads each default through the public queries where one exists and from the context's own fields
// otherwise. The values are GL's initial state, so a change to how the context is set up shows
// here first.
TEST(gles1_context_test, a_new_context_reads_back_the_fixed_function_defaults) {
    gles1_world w;
    EXPECT_EQ(w.get_ints(0x0BA0, 1), std::vector<int>{0x1700});          // GL_MATRIX_MODE
    EXPECT_EQ(w.get_ints(0x0BC1, 1), std::vector<int>{0x0207});          // GL_ALPHA_TEST_FUNC
    EXPECT_EQ(w.get_ints(0x0B54, 1), std::vector<int>{0x1D01});          // GL_SHADE_MODEL
    EXPECT_EQ(w.get_ints(0x0BF0, 1), std::vector<int>{0x1503});          // GL_LOGIC_OP_MODE
    EXPECT_EQ(w.get_floats(0x0B02, 3), (std::vector<float>{0, 0, 1}));   // GL_CURRENT_NORMAL
    EXPECT_EQ(w.get_floats(0x0B00, 4), (std::vector<float>{1, 1, 1, 1})); // GL_CURRENT_COLOR
    // The list mixes server capabilities (alpha test, fog, lighting, logic operation) with client
    // arrays (vertex, normal, colour, texture coordinate, point size), since glIsEnabled answers
    // for both kinds.
    for (unsigned cap : {0x0BC0u, 0x0B60u, 0x0B50u, 0x8074u, 0x8075u, 0x8076u, 0x8078u, 0x8B9Cu, 0x0BF2u}) {
        EXPECT_EQ(glIsEnabled(w.sys(), cap), 0) << std::hex << cap;
    }
    EXPECT_EQ(word_field(w.ctx->fragment_flags, fragment_flag::fog_mode_shift, fragment_flag::fog_mode_width),
        fog_exp);
    // The environment belongs to a texture unit, so each of the three is made active before its
    // mode is read. The loop ends with unit 2 active, and the field queries after it therefore
    // read unit 2.
    for (unsigned unit = 0; unit < 3; unit++) {
        glActiveTexture(w.sys(), 0x84C0 + unit);
        glGetTexEnviv(w.sys(), gl_texture_env, gl_texture_env_mode, ptr<int>(w.m.data + w.out_offset));
        EXPECT_EQ(w.get<int>(w.out_offset, 1), std::vector<int>{0x2100});
    }
    // The initial environment word, field by field through the queries.
    const std::pair<unsigned, int> fields[] = {{0x8571, 0x2100}, {0x8572, 0x2100}, {0x8580, 0x1702},
        {0x8581, 0x8578}, {0x8582, 0x8576}, {0x8588, 0x1702}, {0x8589, 0x8578}, {0x858A, 0x8576},
        {0x8590, 0x0300}, {0x8591, 0x0300}, {0x8592, 0x0302}, {0x8598, 0x0302}, {0x8599, 0x0302},
        {0x859A, 0x0302}};
    // Both combiners start at GL_MODULATE, with the sources texture, previous and constant in that
    // order. The third colour operand starts at GL_SRC_ALPHA (0x0302), unlike the first two, which
    // start at GL_SRC_COLOR (0x0300).
    for (const auto &[pname, value] : fields) {
        glGetTexEnviv(w.sys(), gl_texture_env, pname, ptr<int>(w.m.data + w.out_offset));
        EXPECT_EQ(w.get<int>(w.out_offset, 1), std::vector<int>{value}) << std::hex << pname;
    }
    // One check at the end covers the queries above it, as GL keeps a recorded error until it is
    // read.
    EXPECT_EQ(w.error(), 0u);
    EXPECT_EQ(w.ctx->lights[0].diffuse[0], 1.0f);
    EXPECT_EQ(w.ctx->lights[0].specular[3], 1.0f);
    for (int l = 1; l < 8; l++) {
        EXPECT_EQ(w.ctx->lights[l].diffuse[3], 0.0f);
        EXPECT_EQ(w.ctx->lights[l].specular[0], 0.0f);
    }
}

TEST(gles1_context_test, capabilities_switch_their_bits_and_the_logic_operation_keeps_blending_off) {
    gles1_world w;
    // Takes away what the context has recorded so far, so that the switches collected below come
    // from the next three calls.
    w.ctx->builder.retrieve_command_list();
    glEnable(w.sys(), 0x0BF2);  // GL_COLOR_LOGIC_OP
    glEnable(w.sys(), 0x0BE2);  // GL_BLEND
    glDisable(w.sys(), 0x0BF2);
    // Enabling the logic operation switches blending off, and enabling blending while it is on
    // still sends off. Disabling the logic operation then sends on, which works only because the
    // request for blending was remembered in between.
    EXPECT_EQ(blend_switches(*w.ctx), (std::vector<bool>{false, false, true}));

    glEnable(w.sys(), 0x8840);
    EXPECT_EQ(glIsEnabled(w.sys(), 0x8840), 1);
    // Light 7 (0x4000 + 7) and clip plane 5 (0x3000 + 5) are the highest of their kinds, so their
    // bits are the ones most likely to run into a neighbouring field of the flag words.
    glEnable(w.sys(), 0x4007);
    glEnable(w.sys(), 0x3005);
    EXPECT_TRUE(flag_set(w.ctx->vertex_flags, vertex_flag::light(7)));
    EXPECT_TRUE(flag_set(w.ctx->fragment_flags, fragment_flag::clip_plane(5)));
    // GL_TEXTURE_2D follows the server-side unit, the coordinate array the client unit.
    glActiveTexture(w.sys(), 0x84C1);
    glEnable(w.sys(), 0x0DE1);
    glClientActiveTexture(w.sys(), 0x84C2);
    glEnableClientState(w.sys(), 0x8078);
    EXPECT_EQ(glIsEnabled(w.sys(), 0x0DE1), 1);
    EXPECT_EQ(glIsEnabled(w.sys(), 0x8078), 1);
    // Back on unit 0 both queries answer 0, as unit 1 holds the texture switch and unit 2 the
    // coordinate array. The flag read directly below shows that unit 2 kept its array through the
    // change of unit.
    glActiveTexture(w.sys(), 0x84C0);
    glClientActiveTexture(w.sys(), 0x84C0);
    EXPECT_EQ(glIsEnabled(w.sys(), 0x0DE1), 0);
    EXPECT_EQ(glIsEnabled(w.sys(), 0x8078), 0);
    EXPECT_TRUE(flag_set(w.ctx->vertex_flags, vertex_flag::texcoord_array(2)));
    EXPECT_EQ(w.error(), 0u);

    glEnable(w.sys(), 0x0B10);  // GL_POINT_SMOOTH: no such capability here
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glEnableClientState(w.sys(), 0x0B10);
    EXPECT_EQ(w.error(), gl_invalid_enum);
}

// An array takes the buffer bound at the time of its pointer call. The colour array and unit 2's
// coordinates hold buffer 5 here, the vertex array holds buffer 6.
TEST(gles1_context_test, deleting_a_buffer_unbinds_it_from_every_array_that_uses_it) {
    gles1_world w;
    glBindBuffer(w.sys(), 0x8892, 5);
    glColorPointer(w.sys(), 4, 0x1401, 0, 16);
    glClientActiveTexture(w.sys(), 0x84C2);
    glTexCoordPointer(w.sys(), 2, 0x1406, 8, 32);
    // Binding 6 before the deletion means buffer 5 is no longer the current binding, so the
    // deletion has to look through the arrays themselves, those of units other than 0 included.
    glBindBuffer(w.sys(), 0x8892, 6);
    glVertexPointer(w.sys(), 3, 0x1406, 0, 48);
    const std::uint32_t name = w.put<unsigned>(0x200, {5});
    glDeleteBuffers(w.sys(), 1, ptr<const unsigned>(name));
    EXPECT_EQ(w.ctx->colour_array.buffer_name(), 0u);
    // Only the buffer name is cleared. The offset given with the pointer call stays as it was.
    EXPECT_EQ(w.ctx->colour_array.pointer, 16u);
    EXPECT_EQ(w.ctx->units[2].texcoord_array.buffer_name(), 0u);
    EXPECT_EQ(w.ctx->units[2].texcoord_array.pointer, 32u);
    EXPECT_EQ(w.ctx->vertex_array.buffer_name(), 6u);
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles1_context_test, texture_environments_convert_between_their_forms) {
    gles1_world w;
    const std::uint32_t out = w.m.data + w.out_offset;
    // Integer colours are not symmetric: a set divides by 255, so 255 is stored as 1.0, while a
    // get scales 1.0 to the largest int, 2147483647. What is written as an integer does not read
    // back as the same integer.
    glTexEnviv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<const int>(w.put<int>(0x200, {255, 0, 0, 255})));
    EXPECT_EQ(w.error(), 0u);
    glGetTexEnvfv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<float>(out));
    EXPECT_EQ(w.get<float>(w.out_offset, 4), (std::vector<float>{1, 0, 0, 1}));
    glGetTexEnviv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<int>(out));
    EXPECT_EQ(w.get<int>(w.out_offset, 4), (std::vector<int>{2147483647, 0, 0, 2147483647}));
    // The stored colour keeps values outside 0 to 1. As integers, -0.5 reads as -0.5 * 2^31 =
    // -1073741824 and 2.0 stops at 2147483647. The fixed query shows that 2.0 itself was kept: 2 *
    // 65536 = 131072.
    glTexEnvfv(w.sys(), gl_texture_env, gl_texture_env_color,
        ptr<const float>(w.put<float>(0x200, {-0.5f, 0.25f, 2.0f, 0.0f})));
    glGetTexEnviv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<int>(out));
    EXPECT_EQ(w.get<int>(w.out_offset, 4), (std::vector<int>{-1073741824, 536870912, 2147483647, 0}));
    glGetTexEnvxv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<int>(out));
    EXPECT_EQ(w.get<int>(w.out_offset, 4), (std::vector<int>{-32768, 16384, 131072, 0}));

    // A scale may be 1, 2 or 4, so 3 is refused by value. It is a number rather than an enum, so
    // the fixed forms convert it: 4 reads back as 4 * 65536 = 262144, and 2 << 16 is stored as 2.
    glTexEnvi(w.sys(), gl_texture_env, gl_rgb_scale, 3);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glTexEnvi(w.sys(), gl_texture_env, gl_rgb_scale, 4);
    glGetTexEnvxv(w.sys(), gl_texture_env, gl_rgb_scale, ptr<int>(out));
    EXPECT_EQ(w.get<int>(w.out_offset, 1), std::vector<int>{262144});
    glTexEnvx(w.sys(), gl_texture_env, 0x0D1C, 2 << 16);  // GL_ALPHA_SCALE, fixed 2.0
    EXPECT_EQ(w.ctx->units[0].alpha_scale, 2);
    // Point sprite coordinate replacement is a switch passed as a number: 0.5 is neither of its
    // two values and is refused, 1.0 turns it on.
    glTexEnvf(w.sys(), 0x8861, 0x8862, 0.5f);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glTexEnvf(w.sys(), 0x8861, 0x8862, 1.0f);
    EXPECT_EQ(w.ctx->units[0].coord_replace, 1);
    glTexEnvi(w.sys(), gl_texture_env, 0x8598, 0x0300);  // an alpha operand takes no colour operand
    EXPECT_EQ(w.error(), gl_invalid_enum);
    // The colour has four components, so the call with a single value cannot set it.
    glTexEnvi(w.sys(), gl_texture_env, gl_texture_env_color, 0);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glTexEnviv(w.sys(), 0x0DE1, gl_texture_env_mode, ptr<const int>(w.put<int>(0x200, {0x2101})));
    EXPECT_EQ(w.error(), gl_invalid_enum);
    // Every field written and read back through its enum.
    glActiveTexture(w.sys(), 0x84C2);
    // Each value differs from that field's default, so a write that is dropped or lands in the
    // wrong field shows up in the read.
    const std::pair<unsigned, int> sets[] = {{gl_texture_env_mode, 0x8570}, {0x8571, 0x86AF}, {0x8572, 0x84E7},
        {0x8580, 0x84C2}, {0x858A, 0x8577}, {0x8592, 0x0301}, {0x859A, 0x0303}};
    for (const auto &[pname, value] : sets) {
        glTexEnvi(w.sys(), gl_texture_env, pname, value);
        // Enums come back through the float query as their plain number, with none of the scaling
        // that colours get.
        glGetTexEnvfv(w.sys(), gl_texture_env, pname, ptr<float>(out));
        EXPECT_EQ(w.get<float>(w.out_offset, 1), std::vector<float>{static_cast<float>(value)}) << std::hex << pname;
    }
    // Unit 0 still holds the initial word: the writes in the loop went to unit 2, and the refused
    // calls made earlier on unit 0 changed nothing.
    EXPECT_EQ(w.ctx->units[0].tex_env, initial_tex_env_word);
    EXPECT_EQ(tex_env_combine_of(w.ctx->units[2].tex_env, true), combine_dot3_rgba);
    EXPECT_EQ(w.error(), 0u);
}

// A stack starts with one matrix in it, and that one counts towards its depth. A pop at once
// therefore underflows, and a depth of 16 is reached after 15 pushes.
TEST(gles1_context_test, matrix_stacks_stop_at_their_depths) {
    gles1_world w;
    struct limit {
        unsigned mode;
        int depth;
    };
    for (const limit &l : {limit{0x1700, 16}, limit{0x1701, 2}, limit{0x1702, 2}}) {
        glMatrixMode(w.sys(), l.mode);
        glPopMatrix(w.sys());
        EXPECT_EQ(w.error(), gl_stack_underflow);
        for (int i = 1; i < l.depth; i++) {
            glPushMatrix(w.sys());
        }
        EXPECT_EQ(w.error(), 0u);
        glPushMatrix(w.sys());
        EXPECT_EQ(w.error(), gl_stack_overflow) << std::hex << l.mode;
        // The three depth queries follow one another in the same order as the modes, so the mode's
        // distance from 0x1700 picks the query: projection, 0x1701, reads 0x0BA4. The refused push
        // has left the depth at its limit.
        EXPECT_EQ(w.get_ints(0x0BA3 + (l.mode - 0x1700), 1), std::vector<int>{l.depth});
    }
    // The palette mode selects single matrices without a stack, so a push has nothing to work on.
    glMatrixMode(w.sys(), 0x8840);
    glPushMatrix(w.sys());
    EXPECT_EQ(w.error(), gl_invalid_operation);
    glMatrixMode(w.sys(), 0x1800);  // GL_COLOR
    EXPECT_EQ(w.error(), gl_invalid_operation);
    // The refused mode leaves the palette mode in force, and the translation below depends on that
    // to reach a palette matrix.
    EXPECT_EQ(w.ctx->matrix_mode, 0x8840u);
    glCurrentPaletteMatrixOES(w.sys(), 16);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glCurrentPaletteMatrixOES(w.sys(), 15);
    glTranslatef(w.sys(), 1, 2, 3);
    // Matrices are stored by column, so [3][2] is the z translation. The model-view matrix keeps 0
    // there, as the translation went to palette matrix 15, the last one accepted.
    EXPECT_EQ(w.ctx->palette[15][3][2], 3.0f);
    EXPECT_EQ(w.ctx->modelview_stack.top()[3][2], 0.0f);
}

TEST(gles1_context_test, the_value_table_answers_in_four_kinds) {
    gles1_world w;
    glMatrixMode(w.sys(), 0x1700);
    glLoadIdentity(w.sys());
    std::vector<int> fixed_identity(16, 0);
    std::vector<unsigned char> bool_identity(16, 0);
    for (int i = 0; i < 4; i++) {
        // Steps of 5 walk the diagonal of a 4 by 4 matrix held as 16 values. One is 65536 in 16.16
        // fixed point and 1 as a boolean.
        fixed_identity[i * 5] = 65536;
        bool_identity[i * 5] = 1;
    }
    EXPECT_EQ(w.get_fixed(0x0BA6, 16), fixed_identity);
    EXPECT_EQ(w.get_booleans(0x0BA6, 16), bool_identity);

    glColor4f(w.sys(), 1, 0.5f, 0, 1);
    // The current colour reads as integers on a scale of 255 with the fraction dropped: 0.5 gives
    // 127.5 and so 127. This differs from the texture environment colour, whose integer query
    // scales to the full int range.
    EXPECT_EQ(w.get_ints(0x0B00, 4), (std::vector<int>{255, 127, 0, 255}));
    EXPECT_EQ(w.get_fixed(0x0B00, 4), (std::vector<int>{65536, 32768, 0, 65536}));
    glColor4ub(w.sys(), 255, 0, 128, 255);
    EXPECT_NEAR(w.get_floats(0x0B00, 4)[2], 0.50196f, 1e-5f);

    glAlphaFunc(w.sys(), 0x0204, 0.5f);
    // The alpha reference 0.5 reads as integer 0, while the point parameter 2.5 further down reads
    // as 3. The two convert by different rules, so one shared conversion would break one of these
    // checks.
    EXPECT_EQ(w.get_ints(0x0BC2, 1), std::vector<int>{0});
    EXPECT_EQ(w.get_floats(0x0BC2, 1), std::vector<float>{0.5f});
    EXPECT_EQ(w.get_ints(0x0BC1, 1), std::vector<int>{0x0204});

    // The coordinate array of the client unit, the matrix of the server-side unit.
    glClientActiveTexture(w.sys(), 0x84C1);
    glTexCoordPointer(w.sys(), 3, 0x140C, 12, 0x40);
    glActiveTexture(w.sys(), 0x84C0);
    glMatrixMode(w.sys(), 0x1702);
    glScalef(w.sys(), 2, 3, 4);
    EXPECT_EQ(w.get_ints(0x8088, 1), std::vector<int>{3});
    EXPECT_EQ(w.get_ints(0x8089, 1), std::vector<int>{0x140C});
    EXPECT_EQ(w.get_ints(0x808A, 1), std::vector<int>{12});
    // Element 10 is the third on the diagonal, the z scale of 4.
    EXPECT_EQ(w.get_floats(0x0BA8, 16)[10], 4.0f);
    EXPECT_EQ(w.get_ints(0x84E1, 1), std::vector<int>{0x84C1});
    EXPECT_EQ(w.get_booleans(0x0D32, 1), std::vector<unsigned char>{1});
    // A boolean answer says whether the value is zero or not. 0x84C1 has to give 1, not its low
    // byte.
    EXPECT_EQ(w.get_booleans(0x84E1, 1), std::vector<unsigned char>{1});
    // Colour sizes from the draw surface's configuration (format 3: 8888, 24-bit depth).
    EXPECT_EQ(w.get_ints(0x0D52, 1), std::vector<int>{8});
    EXPECT_EQ(w.get_ints(0x0D55, 1), std::vector<int>{8});
    EXPECT_EQ(w.get_ints(0x0D57, 1), std::vector<int>{8});
    // Point parameters: one value, rounded for integers.
    EXPECT_EQ(w.get_floats(0x8127, 1), std::vector<float>{1.0f});
    glPointParameterf(w.sys(), 0x8127, 2.5f);
    EXPECT_EQ(w.get_ints(0x8127, 1), std::vector<int>{3});
    glPointParameterf(w.sys(), 0x8127, -1.0f);
    EXPECT_EQ(w.error(), gl_invalid_value);
    // Distance attenuation is made of three values, so the call with one value refuses it by enum,
    // whereas -1 above was refused by value.
    glPointParameterf(w.sys(), 0x8129, 1.0f);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles1_context_test, a_16_bit_surface_reports_its_sizes) {
    gles1_world w(0x22);  // format 1 (565) with the 16-bit depth flag
    EXPECT_EQ(w.get_ints(0x0D53, 1), std::vector<int>{6});
    EXPECT_EQ(w.get_ints(0x0D55, 1), std::vector<int>{0});
    EXPECT_EQ(w.get_ints(0x0D56, 1), std::vector<int>{16});
    EXPECT_EQ(w.get_ints(0x0D57, 1), std::vector<int>{0});
}

TEST(gles1_context_test, lights_and_planes_keep_eye_space_copies_of_the_model_view_at_the_call) {
    gles1_world w;
    // The eye-space copy of the spot direction has its sign turned round: (0, 0, -1) is kept as
    // (0, 0, 1) under the identity model-view.
    glLightfv(w.sys(), 0x4000, 0x1204, ptr<const float>(w.put<float>(0x200, {0, 0, -1})));
    EXPECT_EQ(std::vector<float>(w.ctx->lights[0].eye_spot_direction, w.ctx->lights[0].eye_spot_direction + 3),
        (std::vector<float>{0, 0, 1}));
    glTranslatef(w.sys(), 0, 0, -5);
    const float a = 0.5f, b = -1.0f, c = 2.0f, d = 3.0f;
    glClipPlanef(w.sys(), 0x3002, ptr<const float>(w.put<float>(0x200, {a, b, c, d})));
    // A plane moves by the inverse of the model-view. With z moved by -5, an eye-space z stands
    // for z + 5 before the move, so d becomes 3 + 5 * 2 = 13 while a, b and c stay.
    EXPECT_EQ(std::vector<float>(w.ctx->eye_clip_planes[2], w.ctx->eye_clip_planes[2] + 4),
        (std::vector<float>{a, b, c, d + 5 * c}));
    // The position goes through the matrix itself: with w at 1 the translation applies in full,
    // and z becomes 3 - 5 = -2.
    glLightfv(w.sys(), 0x4003, 0x1203, ptr<const float>(w.put<float>(0x200, {1, 2, 3, 1})));
    EXPECT_EQ(std::vector<float>(w.ctx->lights[3].eye_position, w.ctx->lights[3].eye_position + 4),
        (std::vector<float>{1, 2, -2, 1}));
    // Later model-view changes move nothing already set.
    glLoadIdentity(w.sys());
    EXPECT_EQ(w.ctx->lights[3].eye_position[2], -2.0f);
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles1_context_test, the_remaining_setters_store_and_refuse_as_ordered) {
    gles1_world w;
    // 9729 is 0x2601, GL_LINEAR, passed as a float. The fixed call below passes the same enum
    // unshifted: an enum is never scaled by 65536, unlike the fog colour, where 32768 means 0.5.
    glFogf(w.sys(), 0x0B65, 9729.0f);
    EXPECT_EQ(word_field(w.ctx->fragment_flags, fragment_flag::fog_mode_shift, 2), fog_linear);
    glFogfv(w.sys(), 0x0B65, ptr<const float>(w.put<float>(0x200, {static_cast<float>(0x0801)})));
    EXPECT_EQ(word_field(w.ctx->fragment_flags, fragment_flag::fog_mode_shift, 2), fog_exp2);
    glFogx(w.sys(), 0x0B65, 0x2601);
    EXPECT_EQ(word_field(w.ctx->fragment_flags, fragment_flag::fog_mode_shift, 2), fog_linear);
    glFogf(w.sys(), 0x0B66, 1.0f);  // GL_FOG_COLOR takes the vector form only
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glFogxv(w.sys(), 0x0B66, ptr<const int>(w.put<int>(0x200, {65536, 32768, 0, 65536})));
    EXPECT_EQ(w.ctx->fog_colour[1], 0.5f);

    // The call with one value accepts only front and back together (0x0408) and refuses a
    // shininess of 129. The vector call takes the front face alone and stores 200.
    glMaterialf(w.sys(), 0x0404, 0x1601, 10);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glMaterialf(w.sys(), 0x0408, 0x1601, 129);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glMaterialfv(w.sys(), 0x0404, 0x1601, ptr<const float>(w.put<float>(0x200, {200})));
    EXPECT_EQ(w.ctx->material_shininess, 200.0f);
    // 0x1602 names ambient and diffuse together, so one call fills both colours.
    glMaterialfv(w.sys(), 0x0408, 0x1602, ptr<const float>(w.put<float>(0x200, {0.1f, 0.2f, 0.3f, 0.4f})));
    EXPECT_EQ(w.ctx->material_ambient[2], 0.3f);
    EXPECT_EQ(w.ctx->material_diffuse[2], 0.3f);

    // NaN does not compare equal to zero, so it counts as on.
    glLightModelf(w.sys(), 0x0B52, NAN);
    EXPECT_TRUE(flag_set(w.ctx->vertex_flags, vertex_flag::two_side));
    glLightModelf(w.sys(), 0x0B53, 1.0f);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glLightf(w.sys(), 0x4008, 0x1205, 1.0f);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    // 0x1208 is the linear attenuation, the middle one of three, hence index 1. 3 << 16 is 3.0 in
    // fixed point.
    glLightx(w.sys(), 0x4001, 0x1208, 3 << 16);
    EXPECT_EQ(w.ctx->lights[1].attenuation[1], 3.0f);

    glWeightPointerOES(w.sys(), 3, 0x1402, 0, 0x100);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glMatrixIndexPointerOES(w.sys(), 3, 0x1401, 0, 0x100);
    // The field is two bits wide and holds the count less one: 3 matrices read as 2, and 4 would
    // still fit as 3.
    EXPECT_EQ(word_field(w.ctx->vertex_flags, vertex_flag::matrix_count_shift, 2), 2u);
    glVertexPointer(w.sys(), 1, 0x1406, 0, 0);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glVertexPointer(w.sys(), 3, 0x1404, 0, 0);  // GL_INT
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glColorPointer(w.sys(), 4, 0x1406, -1, 0x10);
    EXPECT_EQ(w.error(), gl_invalid_value);
    // The negative stride is refused before anything is stored, so the pointer 0x10 does not reach
    // the array.
    EXPECT_EQ(w.ctx->colour_array.pointer, 0u);
    glPointSizePointerOES(w.sys(), 0x1402, 0, 0);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    // Cleared by hand, so that only the pointer call below can be what sets it again.
    w.ctx->vertex_layout_changed = false;
    glNormalPointer(w.sys(), 0x1402, 6, 0x1234);
    EXPECT_TRUE(w.ctx->vertex_layout_changed);
    glGetPointerv(w.sys(), 0x808F, ptr<unsigned>(w.m.data + w.out_offset));
    EXPECT_EQ(w.get<unsigned>(w.out_offset, 1), std::vector<unsigned>{0x1234});
    glGetPointerv(w.sys(), 0x8091, ptr<unsigned>(w.m.data + w.out_offset));
    EXPECT_EQ(w.error(), gl_invalid_enum);

    glPointSize(w.sys(), 0.0f);
    EXPECT_EQ(w.error(), gl_invalid_value);
    glShadeModel(w.sys(), 0x1D00);
    EXPECT_TRUE(flag_set(w.ctx->fragment_flags, fragment_flag::flat_shading));
    // The sixteen logic operations run from 0x1500 to 0x150F, so 0x1510 is the first value past
    // them.
    glLogicOp(w.sys(), 0x1510);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glLogicOp(w.sys(), 0x150A);
    glEnable(w.sys(), 0x0BF2);
    EXPECT_TRUE(w.ctx->is_logic_op_active());
    glAlphaFunc(w.sys(), 0x0208, 0.0f);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glHint(w.sys());
    EXPECT_EQ(w.error(), 0u);
}

TEST(gles1_context_test, units_planes_and_vectors_out_of_reach_are_refused_without_a_host_fault) {
    gles1_world w;
    // The context has three units, 0 to 2, so 0x84C3 is the first one out of range. The distance
    // of 1000 below would reach far past the unit array if it were used as an index before the
    // check.
    glClientActiveTexture(w.sys(), 0x84C3);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    EXPECT_EQ(w.ctx->client_active_texture, 0u);
    glMultiTexCoord4f(w.sys(), 0x84C0 + 1000, 1, 2, 3, 4);
    EXPECT_EQ(w.error(), gl_invalid_enum);
    glClipPlanef(w.sys(), 0x3006, ptr<const float>(w.put<float>(0x200, {1, 2, 3, 4})));
    EXPECT_EQ(w.error(), gl_invalid_enum);

    // Null vectors and vectors running into the unmapped page after the data chunk.
    const std::uint32_t last = w.m.data + 0x4000 - 4;
    // The checks below rest on this: if the next page could be read, the vectors starting at the
    // last word would be valid and nothing would be refused.
    ASSERT_FALSE(w.m.pr->get_memory().accessible(last + 4, 4, mem::permission_read));
    const float one = 1.0f;
    // The last word holds 1.0, a readable first element. A setter that stored values as it went,
    // before finding the rest out of reach, would leave this 1.0 behind in the state checked at
    // the end.
    w.write(0x4000 - 4, &one, 4);
    glLoadMatrixf(w.sys(), ptr<const float>(0));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glMultMatrixx(w.sys(), ptr<const int>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glLightfv(w.sys(), 0x4000, 0x1200, ptr<const float>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glFogfv(w.sys(), 0x0B66, ptr<const float>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glTexEnvfv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<const float>(0));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glClipPlanex(w.sys(), 0x3000, ptr<const int>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    glPointParameterfv(w.sys(), 0x8129, ptr<const float>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    // A destination is checked as well: four ints starting at the last word would be written 12
    // bytes past the chunk.
    glGetTexEnviv(w.sys(), gl_texture_env, gl_texture_env_color, ptr<int>(last));
    EXPECT_EQ(w.error(), gl_invalid_value);
    // A single value at the last word is read.
    glFogfv(w.sys(), 0x0B62, ptr<const float>(last));
    EXPECT_EQ(w.error(), 0u);
    EXPECT_EQ(w.ctx->fog_density, 1.0f);
    EXPECT_EQ(w.ctx->lights[0].ambient[0], 0.0f);
    EXPECT_EQ(w.ctx->modelview_stack.top(), glm::mat4(1.0f));
}

// The calls look at the version of the context current on the thread. With an ES 2.0 context
// current, the matrix mode call must leave its error there and not touch the ES 1.1 context.
TEST(gles1_context_test, es1_calls_on_a_context_of_another_version_are_invalid_operations) {
    gles1_world w;
    auto es2 = std::make_unique<test_context>(nullptr, egl_context_type_es2);
    const std::uint32_t other = w.egl().add_context(std::move(es2));
    ASSERT_TRUE(w.make_current(other, w.surface));
    glMatrixMode(w.sys(), 0x1701);
    EXPECT_EQ(w.egl().take_gl_error(w.thread_id()), gl_invalid_operation);
    ASSERT_TRUE(w.make_current(w.handle, w.surface));
    // Projection was asked for while the other context was current, so model-view here shows that
    // the call did not reach this one.
    EXPECT_EQ(w.ctx->matrix_mode, 0x1700u);
}

}  // namespace ulmaro::test
