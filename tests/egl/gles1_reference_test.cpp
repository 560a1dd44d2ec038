// The OpenGL ES 1.1 state beside Mesa's own OpenGL ES 1.1 (libGLESv1_CM on an EGL pbuffer): the
// same call sequences (matrices in float and fixed forms, current values, client arrays,
// fragment state) are run on both, the errors compared after each call, and the ES 1.1 values
// read back in the kinds where the two agree by design. Left out are the context's departures:
// stack and other maxima, GL_INVALID_OPERATION for a bad matrix mode, colours and floats as
// integers (×255 and truncated, where Mesa scales to the integer range or rounds) and floats in
// fixed point (truncated, where Mesa rounds). A pointer call with a negative stride is left out
// too: Mesa raises the error but stores the array all the same.

#include <gtest/gtest.h>

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cmath>
#include <functional>
#include <type_traits>

#include "support/headless_gl.h"
#include "gles1_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

// One call in two forms. ours needs the world for its system and guest memory, while theirs acts
// on whichever host context is current. what points to a string literal made by the macros, so it
// outlives every step.
struct step {
    const char *what;
    std::function<void(gles1_world &)> ours;
    std::function<void()> theirs;
};

// Input vectors go here, 0x200 bytes below the offset that results are written to; the longest, 16
// values of 4 bytes, takes 64 of them.
constexpr std::uint32_t vector_offset = 0x200;

// The arguments are expanded once into each lambda, and neither captures anything, so they have to
// be constants. For array pointers that constant is a literal 0, which serves both as a guest
// address and as a null host pointer.
#define SAME(name, ...)                                                                                               \
    step {                                                                                                             \
        #name, [](gles1_world &w) { d::name(w.sys(), __VA_ARGS__); }, [] { ::name(__VA_ARGS__); }                      \
    }
// Calls without arguments need a form of their own, since SAME would leave a comma with nothing
// after it.
#define SAME0(name)                                                                                                   \
    step {                                                                                                             \
        #name, [](gles1_world &w) { d::name(w.sys()); }, [] { ::name(); }                                             \
    }
// A call taking a vector: ours reads it from guest memory.
#define SAME_V(name, T, values, ...)                                                                                  \
    step {                                                                                                             \
        #name,                                                                                                         \
            [](gles1_world &w) {                                                                                       \
                const std::vector<T> v = values;                                                                       \
                d::name(w.sys(), __VA_ARGS__ __VA_OPT__(, ) ptr<const T>(w.put<T>(vector_offset, v)));                \
            },                                                                                                         \
            [] {                                                                                                       \
                const std::vector<T> v = values;                                                                       \
                ::name(__VA_ARGS__ __VA_OPT__(, ) reinterpret_cast<const std::conditional_t<std::is_same_v<T, int>,   \
                                                      GLfixed, T> *>(v.data()));                                       \
            }                                                                                                          \
    }

// The parentheses of LIST and XLIST keep the commas inside them from splitting the list into
// several macro arguments, as a bare braced list would be. In SAME_V the vector's address is
// always passed last, after any leading arguments such as the pname of glPointParameterfv.
#define LIST(...) std::vector<float>{__VA_ARGS__}
// Holds 16.16 fixed-point values, where 65536 is 1.0 and 32768 is 0.5. The host side casts them to
// GLfixed.
#define XLIST(...) std::vector<int>{__VA_ARGS__}

// Each row starts from initial state, and the empty first row compares that state itself. Several
// rows include calls that must fail, such as a pop from a stack of one matrix or a vertex size of
// 5, so the values read afterwards also show that a refused call changed nothing. The row that
// binds buffer 7 sets the vertex pointer while it is bound and the colour pointer after unbinding,
// so the two array bindings should read back as 7 and 0.
const std::vector<std::vector<step>> sequences = {
    {},
    {SAME(glMatrixMode, GL_PROJECTION), SAME(glOrthof, -1.0f, 1.0f, -2.0f, 2.0f, 0.5f, 10.0f),
        SAME(glMatrixMode, GL_MODELVIEW), SAME(glFrustumf, -1.0f, 1.0f, -0.75f, 0.75f, 1.0f, 100.0f)},
    {SAME(glRotatef, 30.0f, 1.0f, 2.0f, 3.0f), SAME(glRotatef, 90.0f, 0.0f, 0.0f, 0.0f),
        SAME(glRotatef, 90.0f, 0.0f, 0.0f, 2.0f), SAME(glTranslatef, 1.0f, 2.0f, 3.0f),
        SAME(glScalef, 2.0f, 0.5f, -1.0f)},
    {SAME(glMatrixMode, GL_PROJECTION), SAME(glOrthox, -65536, 65536, 0, 3 << 16, -(1 << 16), 1 << 16),
        SAME(glMatrixMode, GL_MODELVIEW), SAME(glRotatex, 45 << 16, 0, 65536, 0), SAME(glTranslatex, 65536, 0, 0),
        SAME(glScalex, 2 << 16, 32768, 65536), SAME(glFrustumx, -65536, 65536, -65536, 65536, 65536, 10 << 16)},
    {SAME_V(glLoadMatrixf, float, LIST(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)),
        SAME0(glPushMatrix), SAME(glTranslatef, 5.0f, -5.0f, 0.5f),
        SAME_V(glMultMatrixf, float, LIST(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1)), SAME0(glPushMatrix),
        SAME0(glPopMatrix)},
    {SAME_V(glLoadMatrixx, int, XLIST(65536, 0, 0, 0, 0, 131072, 0, 0, 0, 0, 32768, 0, 65536, 0, 0, 65536)),
        SAME_V(glMultMatrixx, int, XLIST(0, 65536, 0, 0, -65536, 0, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536)),
        SAME0(glPopMatrix)},
    {SAME(glActiveTexture, GL_TEXTURE1), SAME(glMatrixMode, GL_TEXTURE), SAME(glRotatef, -60.0f, 0.0f, 1.0f, 1.0f),
        SAME0(glPushMatrix), SAME(glScalef, 1.0f, -2.0f, 0.5f), SAME(glMultiTexCoord4f, GL_TEXTURE1, 0.25f, 0.5f, 0.75f, 2.0f)},
    {SAME(glColor4f, 0.25f, 0.5f, -1.0f, 2.0f), SAME(glNormal3f, 0.5f, -0.5f, 3.0f),
        SAME(glMultiTexCoord4x, GL_TEXTURE0, 65536, 32768, 0, 65536), SAME(glAlphaFunc, GL_GEQUAL, 0.75f),
        SAME(glShadeModel, GL_FLAT), SAME(glLogicOp, GL_XOR), SAME(glEnable, GL_ALPHA_TEST),
        SAME(glEnable, GL_NORMALIZE), SAME(glEnable, GL_CLIP_PLANE3), SAME(glEnable, GL_COLOR_MATERIAL)},
    {SAME(glColor4ub, 255, 0, 128, 255), SAME(glColor4x, 65536, 32768, 0, 65536), SAME(glAlphaFuncx, GL_LESS, 16384),
        SAME(glShadeModel, GL_SMOOTH), SAME(glShadeModel, GL_SMOOTH + 1), SAME(glLogicOp, GL_SET + 1),
        SAME(glAlphaFunc, GL_NEVER - 1, 0.0f)},
    {SAME(glVertexPointer, 3, GL_SHORT, 8, 0), SAME(glColorPointer, 4, GL_UNSIGNED_BYTE, 0, 0),
        SAME(glNormalPointer, GL_FIXED, 12, 0), SAME(glClientActiveTexture, GL_TEXTURE2),
        SAME(glTexCoordPointer, 2, GL_BYTE, 4, 0), SAME(glEnableClientState, GL_TEXTURE_COORD_ARRAY),
        SAME(glEnableClientState, GL_NORMAL_ARRAY), SAME(glVertexPointer, 5, GL_FLOAT, 0, 0),
        SAME(glEnableClientState, GL_LIGHTING)},
    {SAME(glBindBuffer, GL_ARRAY_BUFFER, 7u), SAME(glVertexPointer, 2, GL_FIXED, 0, 0),
        SAME(glBindBuffer, GL_ARRAY_BUFFER, 0u), SAME(glColorPointer, 4, GL_FIXED, 16, 0),
        SAME(glEnableClientState, GL_COLOR_ARRAY), SAME(glDisableClientState, GL_NORMAL_ARRAY)},
    {SAME(glPointSize, 3.5f), SAME(glPointSize, -1.0f), SAME(glPointParameterf, GL_POINT_SIZE_MIN, 2.0f),
        SAME(glPointParameterf, GL_POINT_FADE_THRESHOLD_SIZE, 0.5f),
        SAME_V(glPointParameterfv, float, LIST(0.5f, 0.25f, 2.0f), GL_POINT_DISTANCE_ATTENUATION),
        SAME(glPointParameterx, GL_POINT_SIZE_MIN, -1), SAME(glPointSizex, 0x28000)},
};

// Turns a query kind, 0 to 3, into its bit in the kinds mask of a parameter.
constexpr std::uint32_t kind_bit(std::uint32_t kind) {
    return 1u << kind;
}
// Despite the name this includes booleans: a float becomes a boolean by being zero or not, so
// neither scaling nor rounding can make the two sides differ.
constexpr std::uint32_t floats = kind_bit(d::gles_query_float) | kind_bit(d::gles_query_boolean);
// For enumerants, sizes, strides and depths, which are whole numbers and come back exactly in each
// of these three kinds.
constexpr std::uint32_t not_fixed = floats | kind_bit(d::gles_query_integer);
// On and off states are compared in all four kinds.
constexpr std::uint32_t all_kinds = 0xF;

// count is the number of values that GL writes for pname. The host buffer is sized from it, so a
// count that is too small would let Mesa write past the end.
struct parameter {
    std::uint32_t pname;
    std::uint32_t count;
    std::uint32_t kinds;
};

// Some of these depend on a selector that the sequence leaves set. The texture matrix and current
// texture coordinates belong to the active unit, and the texture coordinate array to the client
// active unit, so after glClientActiveTexture(GL_TEXTURE2) the array values read are those of unit
// 2.
const parameter parameters[] = {
    {GL_MODELVIEW_MATRIX, 16, floats},
    {GL_PROJECTION_MATRIX, 16, floats},
    {GL_TEXTURE_MATRIX, 16, floats},
    {GL_CURRENT_COLOR, 4, floats},
    {GL_CURRENT_NORMAL, 3, floats},
    {GL_CURRENT_TEXTURE_COORDS, 4, floats},
    {GL_MATRIX_MODE, 1, not_fixed},
    {GL_MODELVIEW_STACK_DEPTH, 1, not_fixed},
    {GL_PROJECTION_STACK_DEPTH, 1, not_fixed},
    {GL_TEXTURE_STACK_DEPTH, 1, not_fixed},
    {GL_SHADE_MODEL, 1, not_fixed},
    {GL_ALPHA_TEST_FUNC, 1, not_fixed},
    {GL_ALPHA_TEST_REF, 1, floats},
    {GL_LOGIC_OP_MODE, 1, not_fixed},
    {GL_ALPHA_TEST, 1, all_kinds},
    {GL_NORMALIZE, 1, all_kinds},
    {GL_COLOR_MATERIAL, 1, all_kinds},
    {GL_CLIP_PLANE3, 1, all_kinds},
    {GL_NORMAL_ARRAY, 1, all_kinds},
    {GL_COLOR_ARRAY, 1, all_kinds},
    {GL_TEXTURE_COORD_ARRAY, 1, all_kinds},
    {GL_VERTEX_ARRAY_SIZE, 1, not_fixed},
    {GL_VERTEX_ARRAY_TYPE, 1, not_fixed},
    {GL_VERTEX_ARRAY_STRIDE, 1, not_fixed},
    {GL_NORMAL_ARRAY_TYPE, 1, not_fixed},
    {GL_NORMAL_ARRAY_STRIDE, 1, not_fixed},
    {GL_COLOR_ARRAY_SIZE, 1, not_fixed},
    {GL_COLOR_ARRAY_TYPE, 1, not_fixed},
    {GL_COLOR_ARRAY_STRIDE, 1, not_fixed},
    {GL_TEXTURE_COORD_ARRAY_SIZE, 1, not_fixed},
    {GL_TEXTURE_COORD_ARRAY_TYPE, 1, not_fixed},
    {GL_TEXTURE_COORD_ARRAY_STRIDE, 1, not_fixed},
    {GL_CLIENT_ACTIVE_TEXTURE, 1, not_fixed},
    {GL_VERTEX_ARRAY_BUFFER_BINDING, 1, not_fixed},
    {GL_COLOR_ARRAY_BUFFER_BINDING, 1, not_fixed},
    {GL_POINT_SIZE, 1, floats},
    {GL_POINT_SIZE_MIN, 1, floats},
    {GL_POINT_FADE_THRESHOLD_SIZE, 1, floats},
    {GL_POINT_DISTANCE_ATTENUATION, 3, floats},
};

// Equal as floats within 1e-6 of the larger magnitude (at least 1), or bit-equal otherwise.
bool close(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, std::uint32_t kind,
    std::uint32_t count) {
    // Integers, fixed values and booleans have no tolerance; both buffers were sized alike, so
    // this compares every byte.
    if (kind != d::gles_query_float) {
        return a == b;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        float x, y;
        // The floats are copied out of the byte buffers because reading them through a cast
        // pointer would break the aliasing rules.
        std::memcpy(&x, a.data() + 4 * i, 4);
        std::memcpy(&y, b.data() + 4 * i, 4);
        // The tolerance grows with the values: around 100 a difference of 1e-4 passes, while for
        // anything below 1 the limit stays at 1e-6, so that a tiny residue still equals 0.
        if (std::fabs(x - y) > 1e-6f * std::max({1.0f, std::fabs(x), std::fabs(y)})) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs each sequence on both sides, comparing errors step by step, and reads the state back only
// when the whole sequence is done. The first failed ASSERT ends the test with the remaining
// sequences unrun.
TEST(gles1_reference_test, call_sequences_read_back_what_mesa_reads_back) {
    // This one Mesa context serves all sequences, while ours is made anew each time. State that a
    // sequence changes therefore has to be put back at the end of the loop; a new step that
    // touches other state needs its own reset there, or later sequences start from different
    // values.
    headless_gl reference(headless_gl::api::gles1, vec2(240, 320));
    for (std::size_t i = 0; i < sequences.size(); i++) {
        // A fresh context on both sides for each sequence.
        gles1_world w;
        // Three units are enough because no sequence goes beyond GL_TEXTURE2. The identity loads
        // are needed besides the pops at the end of the loop: popping leaves the bottom matrix,
        // with whatever a sequence loaded into it.
        for (unsigned unit = 0; unit < 3; unit++) {
            ::glActiveTexture(GL_TEXTURE0 + unit);
            ::glMatrixMode(GL_TEXTURE);
            ::glLoadIdentity();
        }
        ::glActiveTexture(GL_TEXTURE0);
        ::glClientActiveTexture(GL_TEXTURE0);
        ::glMatrixMode(GL_PROJECTION);
        ::glLoadIdentity();
        ::glMatrixMode(GL_MODELVIEW);
        ::glLoadIdentity();
        // An error left over from the setup would otherwise be blamed on the first step.
        ASSERT_EQ(::glGetError(), 0u);
        for (const step &s : sequences[i]) {
            s.ours(w);
            s.theirs();
            // Reading an error also clears it, so every step is judged on its own and both sides
            // enter the next one without a pending error.
            EXPECT_EQ(w.error(), ::glGetError()) << "sequence " << i << " " << s.what;
        }
        // The kinds in the mask decide which of the four getters are compared; with floats, for
        // example, only the float and boolean ones run.
        for (const parameter &p : parameters) {
            for (std::uint32_t kind = 0; kind < 4; kind++) {
                if (!(p.kinds & kind_bit(kind))) {
                    continue;
                }
                // A GLboolean takes one byte and each other kind four, so a matrix is 64 bytes as
                // floats and 16 as booleans.
                const std::uint32_t bytes = p.count * (kind == d::gles_query_boolean ? 1 : 4);
                std::vector<std::uint8_t> theirs(bytes);
                // Every query writes to this same guest address, so the result has to be fetched
                // before the next one.
                const std::uint32_t out = w.m.data + w.out_offset;
                switch (kind) {
                case d::gles_query_integer:
                    ::glGetIntegerv(p.pname, reinterpret_cast<GLint *>(theirs.data()));
                    d::glGetIntegerv(w.sys(), p.pname, ptr<int>(out));
                    break;
                case d::gles_query_float:
                    ::glGetFloatv(p.pname, reinterpret_cast<GLfloat *>(theirs.data()));
                    d::glGetFloatv(w.sys(), p.pname, ptr<float>(out));
                    break;
                case d::gles_query_fixed:
                    ::glGetFixedv(p.pname, reinterpret_cast<GLfixed *>(theirs.data()));
                    d::glGetFixedv(w.sys(), p.pname, ptr<int>(out));
                    break;
                // With the other three kinds named above, this is the boolean query.
                default:
                    ::glGetBooleanv(p.pname, reinterpret_cast<GLboolean *>(theirs.data()));
                    d::glGetBooleanv(w.sys(), p.pname, ptr<unsigned char>(out));
                    break;
                }
                // A pname that Mesa refuses would leave theirs filled with zeros, and comparing
                // against those would mean nothing.
                ASSERT_EQ(::glGetError(), 0u) << std::hex << p.pname;
                ASSERT_EQ(w.error(), 0u) << std::hex << p.pname;
                // The result is fetched as raw bytes whatever its kind, the form in which Mesa's
                // copy is held; close() turns them into floats where needed.
                const std::vector<std::uint8_t> ours = w.get<std::uint8_t>(w.out_offset, bytes);
                EXPECT_TRUE(close(ours, theirs, kind, p.count))
                    << "sequence " << i << " pname 0x" << std::hex << p.pname << " kind " << kind << " ours "
                    << testing::PrintToString(ours) << " theirs " << testing::PrintToString(theirs);
            }
        }
        // Mesa's stacks are deeper: bring them back to one matrix for the next sequence.
        for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION}) {
            ::glMatrixMode(mode);
            // Pops until one fails for want of a second matrix; reading that error ends the loop
            // and clears it too. After the sequence with two pushes and one pop there are two
            // matrices: the first pop removes one and the second fails. The loop relies on no
            // error pending at entry, or it would stop without popping.
            while (::glGetError() == 0) {
                ::glPopMatrix();
            }
        }
        // Each texture unit has a matrix stack of its own, so the unit has to be selected before
        // its stack is emptied.
        for (unsigned unit = 0; unit < 3; unit++) {
            ::glActiveTexture(GL_TEXTURE0 + unit);
            ::glMatrixMode(GL_TEXTURE);
            while (::glGetError() == 0) {
                ::glPopMatrix();
            }
        }
        ::glActiveTexture(GL_TEXTURE0);
        ::glDisable(GL_ALPHA_TEST);
        ::glDisable(GL_NORMALIZE);
        ::glDisable(GL_CLIP_PLANE3);
        ::glDisable(GL_COLOR_MATERIAL);
        ::glShadeModel(GL_SMOOTH);
        ::glLogicOp(GL_COPY);
        ::glAlphaFunc(GL_ALWAYS, 0.0f);
        ::glColor4f(1, 1, 1, 1);
        ::glNormal3f(0, 0, 1);
        // Array state goes to the client active unit, so each unit is selected in turn, while
        // glMultiTexCoord4f names its unit itself. Size 4, GL_FLOAT and stride 0 are GL's initial
        // values for this array, which the fresh context on our side also has to report.
        for (unsigned unit = 0; unit < 3; unit++) {
            ::glMultiTexCoord4f(GL_TEXTURE0 + unit, 0, 0, 0, 1);
            ::glClientActiveTexture(GL_TEXTURE0 + unit);
            ::glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            ::glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
        }
        ::glClientActiveTexture(GL_TEXTURE0);
        ::glDisableClientState(GL_NORMAL_ARRAY);
        ::glDisableClientState(GL_COLOR_ARRAY);
        ::glVertexPointer(4, GL_FLOAT, 0, nullptr);
        ::glColorPointer(4, GL_FLOAT, 0, nullptr);
        ::glNormalPointer(GL_FLOAT, 0, nullptr);
        ::glPointSize(1.0f);
        ::glPointParameterf(GL_POINT_SIZE_MIN, 0.0f);
        ::glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 1.0f);
        // GL's initial attenuation, a constant factor of 1 with no linear or quadratic part, so
        // that distance has no effect on point size.
        const GLfloat attenuation[3] = {1, 0, 0};
        ::glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        ::glGetError();
    }
}

}  // namespace ulmaro::test
