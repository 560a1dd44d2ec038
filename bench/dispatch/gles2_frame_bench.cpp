// A frame of 500 OpenGL ES 2.0 draws, in one run: on a recording driver that answers creation
// (draws per second, driver commands per draw: the emulator's side alone), and on llvmpipe
// through the OpenGL driver beside the same calls on Mesa's own OpenGL ES 2.0 (frame time,
// waiting for the GL to finish). Every draw changes a uniform and draws a triangle whose
// positions come from a buffer and whose colours come from a client array, as games of the
// phones' era do; on the recording driver also with a texture and a position buffer bound anew
// before each draw, one of four and one of two.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles2/gles2_calls.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "egl/gles2_fixture.h"
#include "support/immediate_ogl_driver.h"

// The driver's GL loader names GL functions by macros; the dispatcher's entry points of the same
// names are meant here.
#undef glAttachShader
#undef glBindAttribLocation
#undef glBindBuffer
#undef glBindTexture
#undef glBufferData
#undef glClear
#undef glClearColor
#undef glCompileShader
#undef glCreateProgram
#undef glCreateShader
#undef glDrawArrays
#undef glEnableVertexAttribArray
#undef glGenBuffers
#undef glGenTextures
#undef glTexImage2D
#undef glGetError
#undef glGetUniformLocation
#undef glLinkProgram
#undef glShaderSource
#undef glUniform2f
#undef glUseProgram
#undef glVertexAttribPointer

namespace {

using namespace ulmaro;
namespace d = dispatch;

// Offsets_of spreads exactly this many draws over its grid, 25 columns by 20 rows, so another
// count needs another grid.
constexpr int draws_per_frame = 500;
constexpr int width = 240;
constexpr int height = 320;

// The names here are looked up again as strings in the set-up of both the emulated and the
// reference side, and in the recording driver's metadata, so a rename must reach all of them.
const char *const vertex_source =
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "uniform vec2 u_offset;\n"
    "varying lowp vec4 v_colour;\n"
    "void main() { v_colour = a_colour; gl_Position = vec4(a_pos + u_offset, 0.0, 1.0); }\n";
const char *const fragment_source =
    "precision mediump float;\n"
    "varying lowp vec4 v_colour;\n"
    "void main() { gl_FragColor = v_colour; }\n";

// Three vertices of two floats, 24 bytes, reaching 0.05 from the centre so that a triangle moved
// to any grid offset stays inside clip space.
const float triangle[] = {-0.05f, -0.05f, 0.05f, -0.05f, 0.0f, 0.05f};
// One RGBA colour for each vertex. The array has static storage, which the Mesa reference needs:
// it hands GL this address and GL reads it again at every draw.
const float colours[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};

// Where draw i puts its triangle: a 25x20 grid over the target.
std::array<float, 2> offset_of(int i) {
    // Columns run from -0.95 to 0.874 and rows from -0.95 to 0.855. Draw 27 is column 2 of row 1,
    // so it lands at (-0.798, -0.855). The division is on integers and gives the row.
    return {-0.95f + 0.076f * static_cast<float>(i % 25), -0.95f + 0.095f * static_cast<float>(i / 25)};
}

// The emulated side: an ES 2.0 context current on a pbuffer, the program linked, the position
// buffer filled and the colour array in guest memory.
struct emulated_frame {
    // Check ok before calling frame, which uses ctx without a test. Both callers declare the
    // driver before this object, so the driver is still alive when the destructor tears the
    // context down.
    explicit emulated_frame(drivers::graphics_driver &driver) {
        w.egl().set_graphics_driver(&driver);
        surface = d::eglCreatePbufferSurface(w.m.sys(), 1, 0xE,
            w.attributes(0x200, {0x3057, width, 0x3056, height, 0x3038}));
        context = w.egl().add_context(w.egl().make_context(d::egl_context_type_es2, nullptr));
        // A zero surface short-circuits the call and leaves ok false. The GL calls below need the
        // context current first.
        ok = surface && w.make_current(context, surface);
        // The downcast relies on the context having been made with the ES 2.0 type above.
        ctx = static_cast<d::egl_context_es2 *>(w.egl().get_context(context));
        if (!ok || !ctx) {
            ok = false;
            return;
        }
        const unsigned p = d::glCreateProgram(sys());
        d::glAttachShader(sys(), p, shader(0x8B31, vertex_source));
        d::glAttachShader(sys(), p, shader(0x8B30, fragment_source));
        // A bound location takes effect at the next link, so both must be set before
        // glLinkProgram. The attribute pointers below then use 0 and 1 without asking for them.
        d::glBindAttribLocation(sys(), p, 0, ptr<const char>(put_string("a_pos")));
        d::glBindAttribLocation(sys(), p, 1, ptr<const char>(put_string("a_colour")));
        d::glLinkProgram(sys(), p);
        d::glUseProgram(sys(), p);
        u_offset = d::glGetUniformLocation(sys(), p, ptr<const char>(put_string("u_offset")));
        // Only the slot matters here, since glGenBuffers overwrites the value put in it. The slot
        // is rounded up to 16 bytes, which is why it can later take two buffer names (8 bytes) and
        // four texture names (16 bytes).
        const std::uint32_t name = put(&p, 4);
        d::glGenBuffers(sys(), 1, ptr<unsigned>(name));
        unsigned buffer = 0;
        w.m.pr->get_memory().read(name, &buffer, 4);
        d::glBindBuffer(sys(), 0x8892, buffer);
        d::glBufferData(sys(), 0x8892, sizeof(triangle), ptr<const void>(put(triangle, sizeof(triangle))), 0x88E4);
        // The attribute takes the buffer bound at this moment, with 0 as an offset into it.
        // Unbinding the buffer afterwards does not change attribute 0.
        d::glVertexAttribPointer(sys(), 0, 2, 0x1406, false, 0, 0);
        d::glBindBuffer(sys(), 0x8892, 0);
        // With no array buffer bound, the last argument is a guest address and the colours are a
        // client array. Swapping this with the unbinding above would turn the address into a
        // buffer offset.
        d::glVertexAttribPointer(sys(), 1, 4, 0x1406, false, 0, put(colours, sizeof(colours)));
        d::glEnableVertexAttribArray(sys(), 0);
        d::glEnableVertexAttribArray(sys(), 1);
        d::glClearColor(sys(), 0.1f, 0.2f, 0.3f, 1.0f);
        // What the rebinding frame switches between.
        d::glGenBuffers(sys(), 2, ptr<unsigned>(name));
        w.m.pr->get_memory().read(name, buffers, 8);
        // Both buffers hold the same triangle, so switching them changes the state but not the
        // picture. Attribute 0 still refers to the first buffer until frame sets it anew.
        for (const unsigned b : buffers) {
            d::glBindBuffer(sys(), 0x8892, b);
            d::glBufferData(sys(), 0x8892, sizeof(triangle), ptr<const void>(put(triangle, sizeof(triangle))), 0x88E4);
        }
        d::glBindBuffer(sys(), 0x8892, 0);
        d::glGenTextures(sys(), 4, ptr<unsigned>(name));
        w.m.pr->get_memory().read(name, textures, 16);
        const std::uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        // The fragment shader samples no texture, so these bindings never affect the colours
        // drawn.
        for (const unsigned t : textures) {
            d::glBindTexture(sys(), 0x0DE1, t);
            d::glTexImage2D(sys(), 0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, ptr<const void>(put(texels, 16)));
        }
        // One check stands for the whole set-up, because GL keeps an error until it is asked for.
        // A negative location means that the linked program has no such uniform.
        ok = d::glGetError(sys()) == 0 && u_offset >= 0;
        // Flushing here keeps the commands of the set-up out of the first measured frame.
        ctx->flush(&w.egl(), &driver, false);
    }
    // This also runs after a set-up that gave up early, since the constructor returns instead of
    // throwing. The context is taken off the thread before everything is destroyed.
    ~emulated_frame() {
        w.egl().make_current(w.thread_id(), 0);
        w.egl().destroy_all();
    }

    ulmaro::system *sys() { return w.m.sys(); }
    // Copies n bytes into guest memory and returns their guest address. Space is only ever handed
    // out upwards in steps of 16 bytes, so 24 bytes take 32 and a later put does not overwrite an
    // earlier one.
    std::uint32_t put(const void *data, std::uint32_t n) {
        const std::uint32_t at = next;
        w.write(at, data, n);
        next += (n + 15) & ~15u;
        return w.m.data + at;
    }
    // The added byte is the terminating zero, by which the GL calls find the end of the text.
    std::uint32_t put_string(const char *text) { return put(text, static_cast<std::uint32_t>(std::strlen(text) + 1)); }
    unsigned shader(unsigned type, const char *text) {
        const unsigned s = d::glCreateShader(sys(), type);
        const std::uint32_t str = put_string(text);
        // glShaderSource takes an array of string pointers, so the 4-byte guest address of the
        // text is itself put in guest memory as an array of one. The null length array means that
        // the text ends at its zero.
        d::glShaderSource(sys(), s, 1, ptr<const unsigned>(put(&str, 4)), ptr<const int>(0));
        d::glCompileShader(sys(), s);
        return s;
    }

    // Needs a rig whose ok is true. The rebinding case changes both texture and buffer from one
    // draw to the next: draw 5 uses textures[1] and buffers[1], draw 6 textures[2] and buffers[0].
    void frame(drivers::graphics_driver &driver, bool rebinding = false) {
        d::glClear(sys(), 0x4000);
        for (int i = 0; i < draws_per_frame; i++) {
            if (rebinding) {
                d::glBindTexture(sys(), 0x0DE1, textures[i % 4]);
                d::glBindBuffer(sys(), 0x8892, buffers[i % 2]);
                // Binding a buffer alone leaves the attribute on its old one; the pointer call
                // between the bind and the unbind is what moves attribute 0 to the new buffer.
                d::glVertexAttribPointer(sys(), 0, 2, 0x1406, false, 0, 0);
                d::glBindBuffer(sys(), 0x8892, 0);
            }
            const auto [x, y] = offset_of(i);
            d::glUniform2f(sys(), u_offset, x, y);
            d::glDrawArrays(sys(), 4, 0, 3);
        }
        // Part of the measured frame: the recorded work goes to the driver here, before the caller
        // counts the commands or waits for the GL.
        ctx->flush(&w.egl(), &driver, true);
    }

    test::egl_world w;
    std::uint32_t next = 0x1000;
    std::uint32_t surface = 0;
    std::uint32_t context = 0;
    // Not owned: it points at the context registered with the EGL side of w, and must not be used
    // after destroy_all.
    d::egl_context_es2 *ctx = nullptr;
    // The same value GL gives for an unknown uniform, so an unfinished set-up never looks like a
    // valid location.
    int u_offset = -1;
    unsigned buffers[2] = {};
    unsigned textures[4] = {};
    bool ok = false;
};

// The recording driver keeps what it was sent; each frame starts it empty again. The argument
// chooses the rebinding frame.
void BM_es2_frame_500_draws_recording_driver(benchmark::State &state) {
    test::es2_recording_driver driver;
    // Set before the rig is built, because the rig's constructor links the program. The names and
    // the locations 0 and 1 agree with the shader sources and the bindings made there.
    driver.metadata = test::make_program_metadata(
        {{"a_pos", 0, drivers::shader_var_vec2}, {"a_colour", 1, drivers::shader_var_vec4}},
        {{"u_offset", 0, drivers::shader_var_vec2}});
    emulated_frame rig(driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 2.0 frame");
        return;
    }
    std::size_t commands = 0;
    for (auto _ : state) {
        driver.commands.clear();
        driver.uniforms.clear();
        rig.frame(driver, state.range(0) != 0);
        // Holds the last frame's count, which takes in the clear and whatever the flush adds as
        // well as the draws. 1,500 commands would be reported as 3 per draw.
        commands = driver.commands.size();
    }
    state.SetItemsProcessed(state.iterations() * draws_per_frame);
    state.counters["draws/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * draws_per_frame), benchmark::Counter::kIsRate);
    state.counters["commands/draw"] = static_cast<double>(commands) / draws_per_frame;
}
// Argument 0 is the plain frame and 1 the rebinding one.
BENCHMARK(BM_es2_frame_500_draws_recording_driver)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same frame drawn by the OpenGL driver on llvmpipe.
void BM_es2_frame_500_draws_llvmpipe(benchmark::State &state) {
    test::immediate_gl_host host(vec2(width, height), "gles2_frame_bench");
    emulated_frame rig(host.driver);
    if (!rig.ok) {
        state.SkipWithError("no ES 2.0 frame");
        return;
    }
    auto finish = test::headless_gl::call<void (*)()>("glFinish");
    for (auto _ : state) {
        rig.frame(host.driver);
        // glFinish acts on the context current on this thread, so the host's own is made current
        // first. Without the wait, the time would cover issuing the work and not the drawing.
        host.gl.make_current();
        finish();
    }
    state.SetItemsProcessed(state.iterations() * draws_per_frame);
}
BENCHMARK(BM_es2_frame_500_draws_llvmpipe)->Unit(benchmark::kMicrosecond);

// The reference: the same calls on Mesa's own OpenGL ES 2.0, on a pbuffer of the same size.
void BM_es2_frame_500_draws_mesa_gles2_reference(benchmark::State &state) {
    test::headless_gl mesa(test::headless_gl::api::gles2, vec2(width, height));
    // Functions are looked up once, outside the timed loop. The compiler cannot check the casts
    // below, so each must match the GL signature: the size of glBufferData is as wide as a
    // pointer, and the normalised flag of glVertexAttribPointer is one byte.
    auto fn = [](const char *name) { return eglGetProcAddress(name); };
    auto create_shader = reinterpret_cast<unsigned (*)(unsigned)>(fn("glCreateShader"));
    auto shader_source = reinterpret_cast<void (*)(unsigned, int, const char *const *, const int *)>(fn("glShaderSource"));
    auto compile = reinterpret_cast<void (*)(unsigned)>(fn("glCompileShader"));
    auto create_program = reinterpret_cast<unsigned (*)()>(fn("glCreateProgram"));
    auto attach = reinterpret_cast<void (*)(unsigned, unsigned)>(fn("glAttachShader"));
    auto bind_location = reinterpret_cast<void (*)(unsigned, unsigned, const char *)>(fn("glBindAttribLocation"));
    auto link = reinterpret_cast<void (*)(unsigned)>(fn("glLinkProgram"));
    auto use = reinterpret_cast<void (*)(unsigned)>(fn("glUseProgram"));
    auto uniform_location = reinterpret_cast<int (*)(unsigned, const char *)>(fn("glGetUniformLocation"));
    auto gen_buffers = reinterpret_cast<void (*)(int, unsigned *)>(fn("glGenBuffers"));
    auto bind_buffer = reinterpret_cast<void (*)(unsigned, unsigned)>(fn("glBindBuffer"));
    auto buffer_data = reinterpret_cast<void (*)(unsigned, long, const void *, unsigned)>(fn("glBufferData"));
    auto pointer = reinterpret_cast<void (*)(unsigned, int, unsigned, unsigned char, int, const void *)>(
        fn("glVertexAttribPointer"));
    auto enable = reinterpret_cast<void (*)(unsigned)>(fn("glEnableVertexAttribArray"));
    auto clear_colour = reinterpret_cast<void (*)(float, float, float, float)>(fn("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(fn("glClear"));
    auto uniform2f = reinterpret_cast<void (*)(int, float, float)>(fn("glUniform2f"));
    auto draw = reinterpret_cast<void (*)(unsigned, int, int)>(fn("glDrawArrays"));
    auto finish = reinterpret_cast<void (*)()>(fn("glFinish"));
    auto error = reinterpret_cast<unsigned (*)()>(fn("glGetError"));

    const unsigned p = create_program();
    // The address of text serves as the array of one string, with no lengths given, as on the
    // emulated side.
    for (const auto &[type, text] : {std::pair{0x8B31u, vertex_source}, std::pair{0x8B30u, fragment_source}}) {
        const unsigned s = create_shader(type);
        shader_source(s, 1, &text, nullptr);
        compile(s);
        attach(p, s);
    }
    bind_location(p, 0, "a_pos");
    bind_location(p, 1, "a_colour");
    link(p);
    use(p);
    const int u_offset = uniform_location(p, "u_offset");
    unsigned buffer = 0;
    gen_buffers(1, &buffer);
    bind_buffer(0x8892, buffer);
    buffer_data(0x8892, sizeof(triangle), triangle, 0x88E4);
    pointer(0, 2, 0x1406, 0, 0, nullptr);
    bind_buffer(0x8892, 0);
    // A host address, taken as a client array because no buffer is bound.
    pointer(1, 4, 0x1406, 0, 0, colours);
    enable(0);
    enable(1);
    clear_colour(0.1f, 0.2f, 0.3f, 1.0f);
    if (error() != 0 || u_offset < 0) {
        state.SkipWithError("Mesa refused the frame's setup");
        return;
    }
    // Mirrors the plain emulated frame call for call, so it compares with the llvmpipe run; there
    // is no rebinding counterpart here.
    for (auto _ : state) {
        clear(0x4000);
        for (int i = 0; i < draws_per_frame; i++) {
            const auto [x, y] = offset_of(i);
            uniform2f(u_offset, x, y);
            draw(4, 0, 3);
        }
        finish();
    }
    state.SetItemsProcessed(state.iterations() * draws_per_frame);
}
BENCHMARK(BM_es2_frame_500_draws_mesa_gles2_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
