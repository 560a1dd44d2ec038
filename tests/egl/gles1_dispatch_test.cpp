// OpenGL ES 1.1 calls reaching the real dispatcher by their numbers, with their arguments in the
// guest's registers and stack as a trampoline hands them over (glFrustumf's last two floats and
// glCompressedTexImage2D's last four words on the stack), while an ES 1.1 context is current on
// the calling thread. The matrices and errors read back through glGetFloatv and glGetError must
// match the same sequence on Mesa's own OpenGL ES 1.1 to 1e-6.

#include <gtest/gtest.h>

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <bit>
#include <cmath>
#include <initializer_list>

#include "support/headless_gl.h"
#include "gles1_fixture.h"

namespace ulmaro::test {

namespace {

constexpr std::uint32_t stack_offset = 0x3000;

struct word_arg {
    word_arg(float f)
        : value(std::bit_cast<std::uint32_t>(f)) {}
    word_arg(std::uint32_t v)
        : value(v) {}
    word_arg(int v)
        : value(static_cast<std::uint32_t>(v)) {}
    std::uint32_t value;
};

// The first four words in r0 to r3, the rest on the stack from sp up, as the procedure-call
// standard passes them; then the dispatcher runs the number. r0 afterwards.
std::uint32_t dispatch_call(gles1_world &w, std::uint32_t number, std::initializer_list<word_arg> args) {
    arm::core *cpu = w.m.cpu();
    const std::uint32_t sp = w.m.data + stack_offset;
    cpu->set_reg(13, sp);
    std::uint32_t i = 0;
    for (const word_arg &a : args) {
        if (i < 4) {
            cpu->set_reg(static_cast<int>(i), a.value);
        } else {
            w.write(stack_offset + 4 * (i - 4), &a.value, 4);
        }
        i++;
    }
    w.m.call(number);
    return cpu->get_reg(0);
}

std::vector<float> mesa_matrix(GLenum pname) {
    std::vector<float> m(16);
    ::glGetFloatv(pname, m.data());
    return m;
}

void expect_close(const std::vector<float> &ours, const std::vector<float> &theirs, const char *what) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); i++) {
        EXPECT_LE(std::fabs(ours[i] - theirs[i]), 1e-6f * std::max({1.0f, std::fabs(ours[i]), std::fabs(theirs[i])}))
            << what << " element " << i << ": " << ours[i] << " vs " << theirs[i];
    }
}

}  // namespace

TEST(gles1_dispatch_test, matrices_and_a_paletted_texture_through_the_dispatcher_match_mesa) {
    headless_gl reference(headless_gl::api::gles1, vec2(16, 16));
    gles1_world w;
    const std::uint32_t out = w.m.data + w.out_offset;
    const auto our_matrix = [&](std::uint32_t pname) {
        dispatch_call(w, 0x1192, {pname, out});  // glGetFloatv
        return w.get<float>(w.out_offset, 16);
    };
    const auto errors_agree = [&](const char *what) {
        EXPECT_EQ(dispatch_call(w, 0x1143, {}), ::glGetError()) << what;  // glGetError
    };

    dispatch_call(w, 0x1159, {GL_PROJECTION});  // glMatrixMode
    ::glMatrixMode(GL_PROJECTION);
    dispatch_call(w, 0x1140, {-1.0f, 1.5f, -0.75f, 0.5f, 0.25f, 50.0f});  // glFrustumf
    ::glFrustumf(-1.0f, 1.5f, -0.75f, 0.5f, 0.25f, 50.0f);
    errors_agree("glFrustumf");
    dispatch_call(w, 0x1159, {GL_MODELVIEW});
    ::glMatrixMode(GL_MODELVIEW);
    dispatch_call(w, 0x116c, {37.5f, 0.0f, 1.0f, 0.5f});  // glRotatef
    ::glRotatef(37.5f, 0.0f, 1.0f, 0.5f);
    dispatch_call(w, 0x1181, {65536, -2 * 65536, 32768});  // glTranslatex
    ::glTranslatex(65536, -2 * 65536, 32768);
    dispatch_call(w, 0x1162, {0, 4 << 16, 0, 3 << 16, -(1 << 16), 1 << 16});  // glOrthox
    ::glOrthox(0, 4 << 16, 0, 3 << 16, -(1 << 16), 1 << 16);
    dispatch_call(w, 0x1168, {});  // glPopMatrix on a fresh stack
    ::glPopMatrix();
    errors_agree("glPopMatrix");
    expect_close(our_matrix(GL_PROJECTION_MATRIX), mesa_matrix(GL_PROJECTION_MATRIX), "projection");
    expect_close(our_matrix(GL_MODELVIEW_MATRIX), mesa_matrix(GL_MODELVIEW_MATRIX), "model-view");

    // A 2x2 PALETTE4_RGB8 texture: 48 palette bytes and 2 index bytes, and one byte short.
    std::vector<std::uint8_t> blob(50);
    for (std::size_t i = 0; i < blob.size(); i++) {
        blob[i] = static_cast<std::uint8_t>(i * 37);
    }
    const std::uint32_t blob_address = w.put<std::uint8_t>(0x800, blob);
    dispatch_call(w, 0x1142, {1, out});  // glGenTextures
    const std::uint32_t name = w.get<std::uint32_t>(w.out_offset, 1)[0];
    dispatch_call(w, 0x111c, {GL_TEXTURE_2D, name});  // glBindTexture
    GLuint texture = 0;
    ::glGenTextures(1, &texture);
    ::glBindTexture(GL_TEXTURE_2D, texture);
    for (const int size : {49, 50}) {
        // glCompressedTexImage2D: target, level, format, width on registers; height, border,
        // size and data on the stack.
        dispatch_call(w, 0x1129, {GL_TEXTURE_2D, 0, GL_PALETTE4_RGB8_OES, 2, 2, 0, size, blob_address});
        ::glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_PALETTE4_RGB8_OES, 2, 2, 0, size, blob.data());
        errors_agree("glCompressedTexImage2D");
    }
    dispatch::gles_driver_texture *bound = w.ctx->bound_texture();
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->size, vec2(2, 2));
    ::glDeleteTextures(1, &texture);
}

}  // namespace ulmaro::test
