// OpenGL ES 2.0 through the emulated context on the OpenGL driver over llvmpipe, beside the same
// calls on Mesa's own OpenGL ES 2.0: the shader pair compiles after rewriting, the program
// answers its active uniforms and attributes as Mesa does, a triangle from a client array and
// one from a buffer read back with glReadPixels as Mesa's within 1, and the same bad calls give
// the same errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles2/gles2_calls.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "support/immediate_ogl_driver.h"
#include "egl_fixture.h"

// The driver's GL loader names GL functions by macros; the host functions of the same names
// are meant here.
#undef glAttachShader
#undef glBindAttribLocation
#undef glBindBuffer
#undef glBindRenderbuffer
#undef glBufferData
#undef glCheckFramebufferStatus
#undef glClear
#undef glClearColor
#undef glCompileShader
#undef glCreateProgram
#undef glCreateShader
#undef glDisableVertexAttribArray
#undef glDrawArrays
#undef glEnableVertexAttribArray
#undef glGenBuffers
#undef glGenRenderbuffers
#undef glGetActiveAttrib
#undef glGetActiveUniform
#undef glGetAttribLocation
#undef glGetError
#undef glGetProgramiv
#undef glGetShaderiv
#undef glGetUniformLocation
#undef glLinkProgram
#undef glReadPixels
#undef glRenderbufferStorage
#undef glShaderSource
#undef glUniform1f
#undef glUniform2f
#undef glUseProgram
#undef glVertexAttrib4f
#undef glVertexAttribPointer

using namespace ulmaro;

namespace {

// Width and height of both surfaces, so the two pixel arrays can be compared byte by byte.
constexpr int size = 32;

const char *const vertex_source =
    "#version 100\n"
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "uniform vec2 u_offset;\n"
    "varying lowp vec4 v_colour;\n"
    "void main() { v_colour = a_colour; gl_Position = vec4(a_pos + u_offset, 0.0, 1.0); }\n";
const char *const fragment_source =
    "precision mediump float;\n"
    "varying lowp vec4 v_colour;\n"
    "uniform float u_gain;\n"
    "void main() { gl_FragColor = vec4(v_colour.rgb * u_gain, v_colour.a); }\n";

// Covers the lower left quarter's corner half: (-1, -1), (0, -1) and (-1, 0).
const float client_triangle[] = {-1.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f};
// Five points, of which the first is skipped by an 8-byte offset. A draw of three then uses (1,
// 0), (0, 1) and (0.25, 0), so a lost offset would change the picture.
const float buffer_triangle[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f, 0.25f};
// Red, green and blue, one RGBA colour for each vertex.
const float colours[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};

// What both sides report.
struct outcome {
    std::vector<std::uint8_t> pixels;
    // Name, type and array size. A set is used because GL leaves the order of active variables to
    // the implementation.
    std::set<std::tuple<std::string, unsigned, int>> uniforms;
    std::set<std::tuple<std::string, unsigned, int>> attributes;
    int a_pos = -1;
    // Compared element by element, so both sides have to push the same number of errors in the
    // same order.
    std::vector<unsigned> errors;
    int compiled = 0;
    int linked = 0;
};

// The calls the test makes, on one side.
struct gl_api {
    virtual ~gl_api() = default;
    virtual unsigned create_shader(unsigned type, const char *text) = 0;
    virtual unsigned create_program() = 0;
    virtual void attach(unsigned p, unsigned s) = 0;
    virtual void bind_attrib(unsigned p, unsigned index, const char *name) = 0;
    virtual void link(unsigned p) = 0;
    virtual void use(unsigned p) = 0;
    virtual int shader_iv(unsigned s, unsigned pname) = 0;
    virtual int program_iv(unsigned p, unsigned pname) = 0;
    virtual std::tuple<std::string, unsigned, int> active(unsigned p, unsigned index, bool uniform) = 0;
    virtual int attrib_location(unsigned p, const char *name) = 0;
    virtual int uniform_location(unsigned p, const char *name) = 0;
    virtual void uniform1f(int location, float v) = 0;
    virtual void uniform2f(int location, float x, float y) = 0;
    virtual void clear(float r, float g, float b, float a) = 0;
    // Takes n floats for each of count vertices. With use_buffer the data goes into a new buffer,
    // and the pointer starts 8 bytes in, so count has to include the skipped point. Both
    // implementations have to apply the same offset.
    virtual void attrib_pointer(unsigned index, int n, const float *client, int count, bool use_buffer) = 0;
    virtual void enable(unsigned index, bool on) = 0;
    virtual void attrib4f(unsigned index, float x, float y, float z, float w) = 0;
    virtual void draw(int count) = 0;
    virtual std::vector<std::uint8_t> read(int x, int y, int w, int h) = 0;
    virtual unsigned error() = 0;
    // Bad calls, each followed by glGetError.
    virtual void bad_calls(unsigned p, unsigned vs, int u_offset, std::vector<unsigned> &errors) = 0;
};

// Runs one fixed sequence on either side, so a difference between two outcomes comes from the
// implementation and not from the calls.
outcome run(gl_api &gl) {
    outcome o;
    const unsigned vs = gl.create_shader(0x8B31, vertex_source);
    const unsigned fs = gl.create_shader(0x8B30, fragment_source);
    // Both statuses are added up, so 2 means that both shaders compiled.
    o.compiled = gl.shader_iv(vs, 0x8B81) + gl.shader_iv(fs, 0x8B81);
    const unsigned p = gl.create_program();
    gl.attach(p, vs);
    gl.attach(p, fs);
    // Has to come before the link to have an effect. Index 3 is then used directly for the
    // pointers below, while the other locations are looked up.
    gl.bind_attrib(p, 3, "a_pos");
    gl.link(p);
    o.linked = gl.program_iv(p, 0x8B82);
    for (int i = 0; i < gl.program_iv(p, 0x8B86); i++) {
        o.uniforms.insert(gl.active(p, static_cast<unsigned>(i), true));
    }
    for (int i = 0; i < gl.program_iv(p, 0x8B89); i++) {
        o.attributes.insert(gl.active(p, static_cast<unsigned>(i), false));
    }
    o.a_pos = gl.attrib_location(p, "a_pos");
    const int a_colour = gl.attrib_location(p, "a_colour");
    const int u_offset = gl.uniform_location(p, "u_offset");
    const int u_gain = gl.uniform_location(p, "u_gain");
    // glUniform calls act on the program in use, so this comes before them.
    gl.use(p);
    gl.clear(0.1f, 0.2f, 0.3f, 1.0f);
    // A client-array triangle in a constant colour, then a buffer triangle with client colours.
    gl.uniform1f(u_gain, 1.0f);
    gl.uniform2f(u_offset, 0.0f, 0.0f);
    gl.attrib_pointer(3, 2, client_triangle, 3, false);
    gl.enable(3, true);
    // The attribute's array is still disabled at this point, so the constant colour applies to all
    // three vertices.
    gl.attrib4f(static_cast<unsigned>(a_colour), 1.0f, 0.5f, 0.25f, 1.0f);
    gl.draw(3);
    gl.uniform1f(u_gain, 0.5f);
    // Moves the second triangle down by a quarter, to (1, -0.25), (0, 0.75) and (0.25, -0.25),
    // while the gain of 0.5 halves its colours but not its alpha.
    gl.uniform2f(u_offset, 0.0f, -0.25f);
    gl.attrib_pointer(3, 2, buffer_triangle, 5, true);
    // The position comes from a buffer and the colour from client memory in the same draw. This
    // works because attrib_pointer unbinds its buffer, otherwise this pointer would be taken as an
    // offset into it.
    gl.attrib_pointer(static_cast<unsigned>(a_colour), 4, colours, 3, false);
    gl.enable(static_cast<unsigned>(a_colour), true);
    gl.draw(3);
    // One check stands for all the calls so far. The next one covers glReadPixels, so with the
    // nine from bad_calls the list has 11 entries.
    o.errors.push_back(gl.error());
    o.pixels = gl.read(0, 0, size, size);
    o.errors.push_back(gl.error());
    gl.bad_calls(p, vs, u_offset, o.errors);
    return o;
}

// The emulated side: guest memory for every string and array, the calls through the host
// functions.
struct emulated_api final : gl_api {
    explicit emulated_api(test::egl_world &w)
        : w(w) {}
    ulmaro::system *sys() { return w.m.sys(); }
    // Hands out guest memory from a counter and rounds each block up to 16 bytes, so 20 bytes move
    // next by 32. Blocks are not reused, which matters for client arrays: GL reads them at the
    // draw, well after the pointer was set.
    std::uint32_t put(const void *data, std::uint32_t n) {
        const std::uint32_t at = next;
        w.write(at, data, n);
        next += (n + 15) & ~15u;
        return w.m.data + at;
    }
    std::uint32_t put_string(const char *text) { return put(text, static_cast<std::uint32_t>(std::strlen(text) + 1)); }
    // Reserves space for a result without writing to it.
    std::uint32_t out(std::uint32_t n) {
        const std::uint32_t at = next;
        next += (n + 15) & ~15u;
        return w.m.data + at;
    }
    // Takes a full guest address, as put and out return it, not an offset.
    template <typename T> T read_back(std::uint32_t address) {
        T v{};
        EXPECT_TRUE(w.m.pr->get_memory().read(address, &v, sizeof(T)));
        return v;
    }

    unsigned create_shader(unsigned type, const char *text) override {
        const unsigned s = dispatch::glCreateShader(sys(), type);
        // glShaderSource takes an array of string pointers, so the guest address of the text is
        // itself stored in guest memory as a one-entry array. The null lengths mean that the
        // string ends at its terminator.
        const std::uint32_t str = put_string(text);
        dispatch::glShaderSource(sys(), s, 1, ptr<const unsigned>(put(&str, 4)), ptr<const int>(0));
        dispatch::glCompileShader(sys(), s);
        return s;
    }
    unsigned create_program() override { return dispatch::glCreateProgram(sys()); }
    void attach(unsigned p, unsigned s) override { dispatch::glAttachShader(sys(), p, s); }
    void bind_attrib(unsigned p, unsigned index, const char *name) override {
        dispatch::glBindAttribLocation(sys(), p, index, ptr<const char>(put_string(name)));
    }
    void link(unsigned p) override { dispatch::glLinkProgram(sys(), p); }
    void use(unsigned p) override { dispatch::glUseProgram(sys(), p); }
    int shader_iv(unsigned s, unsigned pname) override {
        const std::uint32_t at = out(4);
        dispatch::glGetShaderiv(sys(), s, pname, ptr<int>(at));
        return read_back<int>(at);
    }
    int program_iv(unsigned p, unsigned pname) override {
        const std::uint32_t at = out(4);
        dispatch::glGetProgramiv(sys(), p, pname, ptr<int>(at));
        return read_back<int>(at);
    }
    std::tuple<std::string, unsigned, int> active(unsigned p, unsigned index, bool uniform) override {
        // Each result gets a block of its own, and the name's block matches the size of 64 passed
        // to the call.
        const std::uint32_t length = out(4), count = out(4), type = out(4), name = out(64);
        (uniform ? dispatch::glGetActiveUniform : dispatch::glGetActiveAttrib)(sys(), p, index, 64, ptr<int>(length),
            ptr<int>(count), ptr<unsigned>(type), ptr<char>(name));
        // The zeroed array and the read of at most 63 bytes leave a terminator at the end.
        char text[64] = {};
        w.m.pr->get_memory().read(name, text, 63);
        return {text, read_back<unsigned>(type), read_back<int>(count)};
    }
    int attrib_location(unsigned p, const char *name) override {
        return dispatch::glGetAttribLocation(sys(), p, ptr<const char>(put_string(name)));
    }
    int uniform_location(unsigned p, const char *name) override {
        return dispatch::glGetUniformLocation(sys(), p, ptr<const char>(put_string(name)));
    }
    void uniform1f(int location, float v) override { dispatch::glUniform1f(sys(), location, v); }
    void uniform2f(int location, float x, float y) override { dispatch::glUniform2f(sys(), location, x, y); }
    void clear(float r, float g, float b, float a) override {
        dispatch::glClearColor(sys(), r, g, b, a);
        dispatch::glClear(sys(), 0x4000);
    }
    void attrib_pointer(unsigned index, int n, const float *client, int count, bool use_buffer) override {
        const std::uint32_t bytes = static_cast<std::uint32_t>(n * count * 4);
        // glVertexAttribPointer remembers the buffer bound when it is called, so the attribute
        // keeps reading from it after the unbind. The unbind lets later pointers mean client
        // addresses again.
        if (use_buffer) {
            const std::uint32_t name = out(4);
            dispatch::glGenBuffers(sys(), 1, ptr<unsigned>(name));
            dispatch::glBindBuffer(sys(), 0x8892, read_back<unsigned>(name));
            dispatch::glBufferData(sys(), 0x8892, static_cast<int>(bytes), ptr<const void>(put(client, bytes)), 0x88E4);
            // The first two floats are skipped by the pointer's offset.
            dispatch::glVertexAttribPointer(sys(), index, n, 0x1406, false, 0, 8);
            dispatch::glBindBuffer(sys(), 0x8892, 0);
        } else {
            dispatch::glVertexAttribPointer(sys(), index, n, 0x1406, false, 0, put(client, bytes));
        }
    }
    void enable(unsigned index, bool on) override {
        (on ? dispatch::glEnableVertexAttribArray : dispatch::glDisableVertexAttribArray)(sys(), index);
    }
    void attrib4f(unsigned index, float x, float y, float z, float a) override {
        dispatch::glVertexAttrib4f(sys(), index, x, y, z, a);
    }
    void draw(int count) override { dispatch::glDrawArrays(sys(), 4, 0, count); }
    std::vector<std::uint8_t> read(int x, int y, int width, int height) override {
        // Four bytes a pixel, 4096 for the whole 32x32 surface. RGBA rows are multiples of four
        // bytes, so the default row alignment adds no padding.
        const auto n = static_cast<std::uint32_t>(width * height * 4);
        const std::uint32_t at = out(n);
        dispatch::glReadPixels(sys(), x, y, width, height, 0x1908, 0x1401, ptr<void>(at));
        std::vector<std::uint8_t> pixels(n);
        w.m.pr->get_memory().read(at, pixels.data(), n);
        return pixels;
    }
    unsigned error() override { return dispatch::glGetError(sys()); }
    void bad_calls(unsigned p, unsigned vs, int u_offset, std::vector<unsigned> &errors) override {
        // Reading the error also clears it, so each check reports on the calls since the one
        // before.
        const auto check = [&] { errors.push_back(error()); };
        // One float for a uniform that the shader declares as vec2.
        dispatch::glUniform1f(sys(), u_offset, 1.0f);
        check();
        // The target is valid guest memory, which leaves the negative width as the only thing
        // wrong.
        dispatch::glReadPixels(sys(), 0, 0, -1, 1, 0x1908, 0x1401, ptr<void>(out(16)));
        check();
        dispatch::glCreateShader(sys(), 0);
        check();
        // The shader is already attached to this program.
        dispatch::glAttachShader(sys(), p, vs);
        check();
        dispatch::glVertexAttribPointer(sys(), 40, 2, 0x1406, false, 0, 0);
        check();
        dispatch::glCheckFramebufferStatus(sys(), 0);
        check();
        // A renderbuffer has to be bound before its storage can be set, so the format is what the
        // call is judged on.
        const std::uint32_t rb = out(4);
        dispatch::glGenRenderbuffers(sys(), 1, ptr<unsigned>(rb));
        dispatch::glBindRenderbuffer(sys(), 0x8D41, read_back<unsigned>(rb));
        dispatch::glRenderbufferStorage(sys(), 0x8D41, 0x1908, 4, 4);
        check();
        // This program has not been linked, so it has no locations to ask for.
        const unsigned fresh = dispatch::glCreateProgram(sys());
        dispatch::glGetUniformLocation(sys(), fresh, ptr<const char>(put_string("u_gain")));
        check();
        // With program 0 in use, location 0 refers to nothing.
        dispatch::glUseProgram(sys(), 0);
        dispatch::glUniform1f(sys(), 0, 1.0f);
        check();
    }

    test::egl_world &w;
    // The first blocks start at 0x1000, clear of the EGL attribute list that the test writes at
    // 0x200.
    std::uint32_t next = 0x1000;
};

// Mesa's own OpenGL ES 2.0 on a pbuffer.
struct native_api final : gl_api {
    // Looks the function up by name and returns it as F. Each caller spells out the signature,
    // which has to match the real one exactly, since the compiler has nothing to check it against.
    // The names are strings because the plain identifiers mean the emulated functions here. The
    // class has no state of its own and works on the GL context that is current.
    template <typename F> static F fn(const char *name) { return test::headless_gl::call<F>(name); }

    unsigned create_shader(unsigned type, const char *text) override {
        const unsigned s = fn<unsigned (*)(unsigned)>("glCreateShader")(type);
        fn<void (*)(unsigned, int, const char *const *, const int *)>("glShaderSource")(s, 1, &text, nullptr);
        fn<void (*)(unsigned)>("glCompileShader")(s);
        return s;
    }
    unsigned create_program() override { return fn<unsigned (*)()>("glCreateProgram")(); }
    void attach(unsigned p, unsigned s) override { fn<void (*)(unsigned, unsigned)>("glAttachShader")(p, s); }
    void bind_attrib(unsigned p, unsigned index, const char *name) override {
        fn<void (*)(unsigned, unsigned, const char *)>("glBindAttribLocation")(p, index, name);
    }
    void link(unsigned p) override { fn<void (*)(unsigned)>("glLinkProgram")(p); }
    void use(unsigned p) override { fn<void (*)(unsigned)>("glUseProgram")(p); }
    int shader_iv(unsigned s, unsigned pname) override {
        int v = 0;
        fn<void (*)(unsigned, unsigned, int *)>("glGetShaderiv")(s, pname, &v);
        return v;
    }
    int program_iv(unsigned p, unsigned pname) override {
        int v = 0;
        fn<void (*)(unsigned, unsigned, int *)>("glGetProgramiv")(p, pname, &v);
        return v;
    }
    std::tuple<std::string, unsigned, int> active(unsigned p, unsigned index, bool uniform) override {
        int length = 0, count = 0;
        unsigned type = 0;
        char name[64] = {};
        fn<void (*)(unsigned, unsigned, int, int *, int *, unsigned *, char *)>(
            uniform ? "glGetActiveUniform" : "glGetActiveAttrib")(p, index, 64, &length, &count, &type, name);
        return {name, type, count};
    }
    int attrib_location(unsigned p, const char *name) override {
        return fn<int (*)(unsigned, const char *)>("glGetAttribLocation")(p, name);
    }
    int uniform_location(unsigned p, const char *name) override {
        return fn<int (*)(unsigned, const char *)>("glGetUniformLocation")(p, name);
    }
    void uniform1f(int location, float v) override { fn<void (*)(int, float)>("glUniform1f")(location, v); }
    void uniform2f(int location, float x, float y) override {
        fn<void (*)(int, float, float)>("glUniform2f")(location, x, y);
    }
    void clear(float r, float g, float b, float a) override {
        fn<void (*)(float, float, float, float)>("glClearColor")(r, g, b, a);
        fn<void (*)(unsigned)>("glClear")(0x4000);
    }
    // Without a buffer GL keeps the host pointer and reads through it at the draw, so the array
    // has to live until then. The arrays passed in this way are constants at namespace scope.
    void attrib_pointer(unsigned index, int n, const float *client, int count, bool use_buffer) override {
        auto pointer = fn<void (*)(unsigned, int, unsigned, unsigned char, int, const void *)>("glVertexAttribPointer");
        if (use_buffer) {
            unsigned name = 0;
            fn<void (*)(int, unsigned *)>("glGenBuffers")(1, &name);
            fn<void (*)(unsigned, unsigned)>("glBindBuffer")(0x8892, name);
            fn<void (*)(unsigned, long, const void *, unsigned)>("glBufferData")(0x8892, n * count * 4, client, 0x88E4);
            // With a buffer bound, the pointer argument is a byte offset, so 8 skips the first
            // point just as on the emulated side.
            pointer(index, n, 0x1406, 0, 0, reinterpret_cast<const void *>(8));
            fn<void (*)(unsigned, unsigned)>("glBindBuffer")(0x8892, 0);
        } else {
            pointer(index, n, 0x1406, 0, 0, client);
        }
    }
    void enable(unsigned index, bool on) override {
        fn<void (*)(unsigned)>(on ? "glEnableVertexAttribArray" : "glDisableVertexAttribArray")(index);
    }
    void attrib4f(unsigned index, float x, float y, float z, float a) override {
        fn<void (*)(unsigned, float, float, float, float)>("glVertexAttrib4f")(index, x, y, z, a);
    }
    void draw(int count) override { fn<void (*)(unsigned, int, int)>("glDrawArrays")(4, 0, count); }
    std::vector<std::uint8_t> read(int x, int y, int width, int height) override {
        // RGBA rows are multiples of four bytes, so they follow each other without padding.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
        fn<void (*)(int, int, int, int, unsigned, unsigned, void *)>("glReadPixels")(x, y, width, height, 0x1908,
            0x1401, pixels.data());
        return pixels;
    }
    unsigned error() override { return fn<unsigned (*)()>("glGetError")(); }
    void bad_calls(unsigned p, unsigned vs, int u_offset, std::vector<unsigned> &errors) override {
        const auto check = [&] { errors.push_back(error()); };
        // Gives the refused read a real address, so that only its negative width is wrong.
        std::uint8_t sink[16];
        uniform1f(u_offset, 1.0f);
        check();
        fn<void (*)(int, int, int, int, unsigned, unsigned, void *)>("glReadPixels")(0, 0, -1, 1, 0x1908, 0x1401, sink);
        check();
        fn<unsigned (*)(unsigned)>("glCreateShader")(0);
        check();
        attach(p, vs);
        check();
        fn<void (*)(unsigned, int, unsigned, unsigned char, int, const void *)>("glVertexAttribPointer")(40, 2, 0x1406,
            0, 0, nullptr);
        check();
        fn<unsigned (*)(unsigned)>("glCheckFramebufferStatus")(0);
        check();
        // These steps mirror the emulated side one for one. A call added or moved here has to
        // change there too, or the error lists no longer line up.
        unsigned rb = 0;
        fn<void (*)(int, unsigned *)>("glGenRenderbuffers")(1, &rb);
        fn<void (*)(unsigned, unsigned)>("glBindRenderbuffer")(0x8D41, rb);
        fn<void (*)(unsigned, unsigned, int, int)>("glRenderbufferStorage")(0x8D41, 0x1908, 4, 4);
        check();
        const unsigned fresh = create_program();
        uniform_location(fresh, "u_gain");
        check();
        use(0);
        uniform1f(0, 1.0f);
        check();
    }
};

}  // namespace

TEST(gles2_reference, a_shader_program_draws_reads_and_fails_as_on_mesa) {
    outcome emulated;
    {
        // The enclosing block ends the emulated side before Mesa's context is made below. Its
        // locals go in reverse order, so the world is torn down while the host driver it uses
        // still exists.
        test::immediate_gl_host host{vec2(size, size), "gles2_reference"};
        test::egl_world w;
        w.egl().set_graphics_driver(&host.driver);
        // The attribute list gives the surface the same width and height as Mesa's, as name and
        // value pairs with an end marker.
        const unsigned surface = dispatch::eglCreatePbufferSurface(w.m.sys(), 1, 0xE,
            w.attributes(0x200, {0x3057, size, 0x3056, size, 0x3038}));
        ASSERT_NE(surface, 0u);
        const unsigned context = w.egl().add_context(w.egl().make_context(dispatch::egl_context_type_es2, nullptr));
        ASSERT_TRUE(w.make_current(context, surface));
        emulated_api api(w);
        emulated = run(api);
        // The context is released from the thread before it is destroyed.
        w.egl().make_current(w.thread_id(), 0);
        w.egl().destroy_context(context);
    }
    test::headless_gl mesa(test::headless_gl::api::gles2, vec2(size, size));
    native_api api;
    const outcome native = run(api);

    // Mesa's own results are checked against fixed values as well, so the comparison cannot pass
    // with both sides failing alike.
    EXPECT_EQ(native.compiled, 2);
    EXPECT_EQ(emulated.compiled, 2);
    EXPECT_EQ(emulated.linked, native.linked);
    EXPECT_EQ(emulated.uniforms, native.uniforms);
    EXPECT_EQ(emulated.attributes, native.attributes);
    EXPECT_EQ(native.a_pos, 3);
    EXPECT_EQ(emulated.a_pos, 3);
    EXPECT_EQ(emulated.errors, native.errors);
    ASSERT_EQ(emulated.pixels.size(), native.pixels.size());
    int differing = 0;
    for (std::size_t i = 0; i < native.pixels.size(); i++) {
        // A difference of 1 is accepted as rounding. differing goes up only for larger ones,
        // because the left side of the condition is tested first, and just the first eight are
        // printed while all are counted.
        if (std::abs(int(emulated.pixels[i]) - int(native.pixels[i])) > 1 && differing++ < 8) {
            // The position follows from the byte index: byte 135 is in pixel 33, which is x 1 and
            // y 1 at a width of 32.
            ADD_FAILURE() << "byte " << i << " (pixel " << i / 4 % size << ", " << i / 4 / size << "): "
                          << int(emulated.pixels[i]) << " against Mesa's " << int(native.pixels[i]);
        }
    }
    EXPECT_EQ(differing, 0);
    // Both triangles and the clear colour are there.
    const auto at = [&](int x, int y) { return native.pixels[static_cast<std::size_t>((y * size + x) * 4)]; };
    EXPECT_EQ(at(2, 2), 255);
    EXPECT_NEAR(at(size - 2, size - 2), 26, 1);
}

// The device program gles2_triangle's calls on Mesa's own OpenGL ES 2.0 give the pixels that its
// expected output lists.
TEST(gles2_reference, the_device_programs_pixels_are_mesas) {
    // Has to stay alive for the whole test, as native_api calls into its context.
    test::headless_gl mesa(test::headless_gl::api::gles2, vec2(8, 8));
    native_api gl;
    const unsigned p = gl.create_program();
    gl.attach(p, gl.create_shader(0x8B31, vertex_source));
    gl.attach(p, gl.create_shader(0x8B30, fragment_source));
    gl.bind_attrib(p, 3, "a_pos");
    gl.link(p);
    const int a_colour = gl.attrib_location(p, "a_colour");
    gl.use(p);
    gl.clear(0.1f, 0.2f, 0.3f, 1.0f);
    gl.uniform1f(gl.uniform_location(p, "u_gain"), 1.0f);
    gl.uniform2f(gl.uniform_location(p, "u_offset"), 0.0f, 0.0f);
    gl.attrib_pointer(3, 2, client_triangle, 3, false);
    gl.enable(3, true);
    gl.attrib4f(static_cast<unsigned>(a_colour), 1.0f, 0.5f, 0.25f, 1.0f);
    gl.draw(3);
    // Holds no point to skip, unlike buffer_triangle, so the buffer is set up by direct calls with
    // offset 0 and not through attrib_pointer.
    const float kit_triangle[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    unsigned name = 0;
    native_api::fn<void (*)(int, unsigned *)>("glGenBuffers")(1, &name);
    native_api::fn<void (*)(unsigned, unsigned)>("glBindBuffer")(0x8892, name);
    native_api::fn<void (*)(unsigned, long, const void *, unsigned)>("glBufferData")(0x8892, sizeof(kit_triangle),
        kit_triangle, 0x88E4);
    native_api::fn<void (*)(unsigned, int, unsigned, unsigned char, int, const void *)>("glVertexAttribPointer")(3, 2,
        0x1406, 0, 0, nullptr);
    // Unbound so that the colour pointer below is taken as a host address. Attribute 3 keeps its
    // buffer.
    native_api::fn<void (*)(unsigned, unsigned)>("glBindBuffer")(0x8892, 0);
    gl.attrib_pointer(static_cast<unsigned>(a_colour), 4, colours, 3, false);
    gl.enable(static_cast<unsigned>(a_colour), true);
    // Only the gain changes for this draw. The offset stays at zero, unlike in the comparison
    // test.
    gl.uniform1f(gl.uniform_location(p, "u_gain"), 0.5f);
    gl.draw(3);
    const std::vector<std::uint8_t> pixels = gl.read(0, 0, 8, 8);
    ASSERT_EQ(gl.error(), 0u);

    std::ifstream expected(std::string(ULMARO_SOURCE_DIR) + "/tests/guest/programs/device/gles2_triangle.expected");
    ASSERT_TRUE(expected.good());
    std::string line;
    // Hold the latest coordinates read. A pixel line uses them, so in the file the x and y lines
    // have to come before it.
    int x = -1;
    int y = -1;
    int checked = 0;
    while (std::getline(expected, line)) {
        if (line.starts_with("x: ")) {
            x = std::stoi(line.substr(3));
        } else if (line.starts_with("y: ")) {
            y = std::stoi(line.substr(3));
        } else if (line.starts_with("pixel: ")) {
            // The word is hexadecimal with red in its lowest byte: FF4080FF stands for red 255,
            // green 128, blue 64 and alpha 255. Shifting by 8 for each channel gives the order in
            // which glReadPixels stores them.
            const auto word = static_cast<std::uint32_t>(std::stoul(line.substr(7), nullptr, 16));
            for (int c = 0; c < 4; c++) {
                const int listed = static_cast<int>((word >> (8 * c)) & 0xFF);
                const int mesa = pixels[static_cast<std::size_t>((y * 8 + x) * 4 + c)];
                EXPECT_LE(std::abs(listed - mesa), 1) << "pixel (" << x << ", " << y << ") channel " << c;
            }
            checked++;
        }
    }
    // The loop passes over lines it does not know, so without this count an empty or differently
    // written file would pass with no pixel compared.
    EXPECT_EQ(checked, 11);
}
