// The shared state queries beside Mesa's own OpenGL ES 1.1 (libGLESv1_CM on an EGL pbuffer of
// the surface's size): the same setter sequences are run on both, and after each one every
// parameter is read back in all four kinds. Left out are the answers the contexts give on
// purpose differently: clear values as integers (scaled by 255), enums and integers in fixed
// point (plain values), the depth range as integers (rounded, where Mesa truncates), dithering
// (off until enabled), the fixed maxima, the line width range and the compressed formats.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "support/headless_gl.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

// A minimal concrete context, so that the shared state can be made current without either client
// API on top of it. The sequences below set state only: they never draw, bind a texture or delete
// a buffer, so the overrides have nothing to do. A sequence that did one of these would need real
// bodies here.
class reference_context final : public dispatch::egl_context_es_shared {
public:
    std::uint32_t context_type() const override { return dispatch::egl_context_type_es1; }
    void unbind_buffer(const dispatch::gles_driver_buffer *) override {}
    bool prepare_draw(drivers::graphics_driver *, egl_controller *, kernel::process *, std::int32_t, std::int32_t,
        std::uint32_t) override {
        return true;
    }
    std::uint32_t bind_texture(std::uint32_t, std::uint32_t) override { return 0; }
};

// F has to be the exact function pointer type of the GL entry point, since the address found by
// name is cast to it with nothing to check the signature.
template <typename F> F mesa(const char *name) {
    return headless_gl::call<F>(name);
}

// One setter call, run on our context and on Mesa's.
struct step {
    // Printed when the two error codes differ after this call.
    const char *what;
    std::function<void(system *)> ours;
    std::function<void()> theirs;
};

// The one name serves three times: as the label, as our function and as the string looked up in
// Mesa. The lambdas capture nothing, so the arguments must be constants. T is spelled out because
// Mesa's pointer type is built from it: glColorMask needs unsigned char, not the int its literals
// would give.
#define BOTH_4(name, T, a, b, c, d)                                                                                   \
    step {                                                                                                             \
        #name, [](system *s) { dispatch::name(s, a, b, c, d); },                                                       \
            [] { mesa<void (*)(T, T, T, T)>(#name)(a, b, c, d); }                                                      \
    }
#define BOTH_2(name, T, U, a, b)                                                                                      \
    step {                                                                                                             \
        #name, [](system *s) { dispatch::name(s, a, b); }, [] { mesa<void (*)(T, U)>(#name)(a, b); }                  \
    }
#define BOTH_1(name, T, a)                                                                                            \
    step {                                                                                                             \
        #name, [](system *s) { dispatch::name(s, a); }, [] { mesa<void (*)(T)>(#name)(a); }                           \
    }

// State builds up from one sequence to the next, as nothing is reset between them. The empty first
// one compares the initial state. Blending enabled in the fifth stays on until the tenth disables
// it, so moving a sequence changes what the later ones read. Values within a call mostly differ
// (viewport 10, 20, 100, 50), which shows up swapped components. The buffer names 3 and 4 were
// never generated; binding them is enough in ES 1.1.
const std::vector<std::vector<step>> sequences = {
    {},
    {BOTH_4(glViewport, int, 10, 20, 100, 50), BOTH_4(glScissor, int, 1, 2, 3, 4)},
    {BOTH_1(glCullFace, unsigned, 0x0408u), BOTH_1(glFrontFace, unsigned, 0x0900u)},
    {BOTH_1(glCullFace, unsigned, 0x0404u), BOTH_1(glDepthFunc, unsigned, 0x0206u)},
    {BOTH_2(glBlendFunc, unsigned, unsigned, 0x0302u, 0x0303u), BOTH_1(glEnable, unsigned, 0x0BE2u)},
    {BOTH_4(glColorMask, unsigned char, 1, 0, 1, 0), BOTH_1(glDepthMask, unsigned char, 0)},
    {BOTH_2(glDepthRangef, float, float, 0.25f, 0.75f), BOTH_2(glPolygonOffset, float, float, 2.5f, -1.5f)},
    {BOTH_2(glPixelStorei, unsigned, int, 0x0CF5u, 1), BOTH_2(glPixelStorei, unsigned, int, 0x0D05u, 8)},
    {BOTH_1(glActiveTexture, unsigned, 0x84C2u), BOTH_1(glEnable, unsigned, 0x0B71u),
        BOTH_1(glEnable, unsigned, 0x0C11u)},
    {BOTH_4(glClearColor, float, 0.5f, 1.0f, 0.0f, 0.25f), BOTH_1(glClearDepthf, float, 0.5f),
        BOTH_1(glDisable, unsigned, 0x0BE2u), BOTH_1(glEnable, unsigned, 0x8037u)},
    {BOTH_2(glBindBuffer, unsigned, unsigned, 0x8892u, 3u), BOTH_2(glBindBuffer, unsigned, unsigned, 0x8893u, 4u)},
};

// Parameters read back, with the kinds in which they agree with Mesa's (bit per kind).
struct parameter {
    // The GL enum handed unchanged to both sides.
    std::uint32_t pname;
    // How many values the query writes; it sets both the bytes read back and the values compared.
    std::uint32_t count;
    // Bit n stands for the query kind numbered n, so the masks depend on the numbering of the
    // gles_query constants.
    std::uint32_t kinds;
};
constexpr std::uint32_t all_kinds = 0xF;
// Binary 1110: bit 0, the integer query, is left out.
constexpr std::uint32_t not_integer = 0xE;
// Enums and plain integers: the fixed form is the value itself, not the value times 65536.
constexpr std::uint32_t not_fixed = 0xB;

// Each is read after every sequence, including those that don't touch it, so a setter that
// disturbs other state is seen too. GL_CULL_FACE is never enabled above and has to keep its
// initial value throughout.
const parameter parameters[] = {
    {0x0B45, 1, not_fixed},    // GL_CULL_FACE_MODE
    {0x0B46, 1, not_fixed},    // GL_FRONT_FACE
    {0x0B70, 2, not_integer},    // GL_DEPTH_RANGE
    {0x0B72, 1, all_kinds},    // GL_DEPTH_WRITEMASK
    {0x0B73, 1, not_integer},  // GL_DEPTH_CLEAR_VALUE
    {0x0B74, 1, not_fixed},    // GL_DEPTH_FUNC
    {0x0BA2, 4, all_kinds},    // GL_VIEWPORT
    {0x0BE0, 1, not_fixed},    // GL_BLEND_DST
    {0x0BE1, 1, not_fixed},    // GL_BLEND_SRC
    {0x0C10, 4, all_kinds},    // GL_SCISSOR_BOX
    {0x0C22, 4, not_integer},  // GL_COLOR_CLEAR_VALUE
    {0x0C23, 4, all_kinds},    // GL_COLOR_WRITEMASK
    {0x0CF5, 1, not_fixed},    // GL_UNPACK_ALIGNMENT
    {0x0D05, 1, not_fixed},    // GL_PACK_ALIGNMENT
    {0x2A00, 1, all_kinds},    // GL_POLYGON_OFFSET_UNITS
    {0x8038, 1, all_kinds},    // GL_POLYGON_OFFSET_FACTOR
    {0x84E0, 1, not_fixed},    // GL_ACTIVE_TEXTURE
    {0x8894, 1, not_fixed},    // GL_ARRAY_BUFFER_BINDING
    {0x8895, 1, not_fixed},    // GL_ELEMENT_ARRAY_BUFFER_BINDING
    {0x0BE2, 1, all_kinds},    // GL_BLEND
    {0x0B71, 1, all_kinds},    // GL_DEPTH_TEST
    {0x0C11, 1, all_kinds},    // GL_SCISSOR_TEST
    {0x8037, 1, all_kinds},    // GL_POLYGON_OFFSET_FILL
    {0x0B44, 1, all_kinds},    // GL_CULL_FACE
};

}  // namespace

// Both contexts live side by side: our calls act on the controller's current context and Mesa's on
// the headless one, so each step can be run on one and then the other.
TEST(gles_query_reference_test, queries_read_back_what_mesa_reads_back) {
    // The size must equal that of the surface below: the viewport and scissor box start out as the
    // surface's size, and the empty sequence compares them.
    headless_gl reference(headless_gl::api::gles1, vec2(240, 320));
    egl_world w;
    const std::uint32_t surface =
        w.egl().add_surface(std::make_unique<dispatch::egl_surface>(nullptr, w.scr, vec2(240, 320), 0x77, 6));
    auto owned = std::make_unique<reference_context>();
    // The controller owns the context from here on; the test keeps only its handle.
    const std::uint32_t handle = w.egl().add_context(std::move(owned));
    ASSERT_TRUE(w.make_current(handle, surface));
    system *sys = w.m.sys();
    // Our queries write to an address in the emulated process, not to a host pointer. Every query
    // reuses this place.
    const std::uint32_t out = w.m.data + 0x100;

    auto get_integer = mesa<void (*)(unsigned, int *)>("glGetIntegerv");
    auto get_float = mesa<void (*)(unsigned, float *)>("glGetFloatv");
    // GLfixed is a 32-bit integer, so int stands for it here and the raw 16.16 value is compared.
    auto get_fixed = mesa<void (*)(unsigned, int *)>("glGetFixedv");
    auto get_boolean = mesa<void (*)(unsigned, unsigned char *)>("glGetBooleanv");
    auto get_error = mesa<unsigned (*)()>("glGetError");
    // A lookup that failed would otherwise be called as a null pointer in the loop.
    ASSERT_TRUE(get_integer && get_float && get_fixed && get_boolean && get_error);

    for (std::size_t i = 0; i < sequences.size(); i++) {
        for (const step &s : sequences[i]) {
            s.ours(sys);
            s.theirs();
            // Reading the error also clears it, on both sides, so each step answers for its own
            // error alone. A call both refuse with the same error passes.
            EXPECT_EQ(dispatch::glGetError(sys), get_error()) << s.what;
        }
        for (const parameter &p : parameters) {
            for (std::uint32_t kind = 0; kind < 4; kind++) {
                if (!(p.kinds & (1u << kind))) {
                    continue;
                }
                // Booleans take one byte and the other kinds four: the viewport is 4 bytes as
                // booleans and 16 as integers.
                const std::uint32_t bytes = p.count * (kind == dispatch::gles_query_boolean ? 1 : 4);
                // Ample for the largest answer in the table, four values of 4 bytes.
                std::uint8_t theirs[64] = {};
                std::uint8_t ours[64] = {};
                switch (kind) {
                case dispatch::gles_query_integer:
                    get_integer(p.pname, reinterpret_cast<int *>(theirs));
                    dispatch::glGetIntegerv(sys, p.pname, ptr<int>(out));
                    break;
                case dispatch::gles_query_float:
                    get_float(p.pname, reinterpret_cast<float *>(theirs));
                    dispatch::glGetFloatv(sys, p.pname, ptr<float>(out));
                    break;
                case dispatch::gles_query_fixed:
                    get_fixed(p.pname, reinterpret_cast<int *>(theirs));
                    dispatch::glGetFixedv(sys, p.pname, ptr<int>(out));
                    break;
                // The three cases above leave only the boolean kind.
                default:
                    get_boolean(p.pname, theirs);
                    dispatch::glGetBooleanv(sys, p.pname, ptr<unsigned char>(out));
                    break;
                }
                // A refused query may write nothing, and the place our side writes to still holds
                // the previous answer. The errors are therefore checked before any value is
                // compared.
                ASSERT_EQ(get_error(), 0u) << p.pname;
                ASSERT_EQ(dispatch::glGetError(sys), 0u) << p.pname;
                ASSERT_TRUE(w.m.pr->get_memory().read(out, ours, bytes));
                std::vector<std::int32_t> mine(p.count);
                std::vector<std::int32_t> mesas(p.count);
                for (std::uint32_t k = 0; k < p.count; k++) {
                    if (kind == dispatch::gles_query_boolean) {
                        mine[k] = ours[k];
                        mesas[k] = theirs[k];
                    } else {
                        // The bits are copied as they are, so floats must match exactly, with no
                        // tolerance. The values set are exact in binary for that reason to hold:
                        // 2.5 is 163840 in fixed point and -1.5 is -98304.
                        std::memcpy(&mine[k], ours + 4 * k, 4);
                        std::memcpy(&mesas[k], theirs + 4 * k, 4);
                    }
                }
                // Not fatal, so one run lists every parameter and kind that differs.
                EXPECT_EQ(mine, mesas) << "sequence " << i << " pname 0x" << std::hex << p.pname << " kind "
                                       << kind;
            }
        }
    }
}

}  // namespace ulmaro::test
