#pragma once

// The sweep of object identity: seeded random sequences of OpenGL ES 2.0 or 1.1 and EGL calls over
// two contexts of one share group, each current on a thread of its own, run through the emulator
// (the dispatcher's host functions on two guest threads, on the OpenGL driver over llvmpipe) and
// the same sequences on Mesa's own OpenGL ES (two host threads over two contexts of one share
// group), each call followed by glGetError and every read giving its pixels; both traces must be
// equal. Objects of every kind are made, bound, attached, detached, compiled, linked, drawn with
// and deleted; contexts flush, finish and are made current again, on their own pbuffer or a third
// one that comes and goes.
//
// Objects are deleted wherever they are bound or attached: GL takes the deleted object out of
// the deleting context's bindings and bound framebuffer and keeps it alive for every other
// context and framebuffer that holds it, and draws with what a context holds bound use it still.
// A new object often takes a name at once after a delete, which the emulator gives back lowest
// first. Textures may have a first level without data; shaders may fail to compile, programs
// to link (a program whose link fails while current draws on with what it had), and a program's
// uniform colour is given and taken back to zero by the next link.
//
// The sequences stay within what GL defines for shared objects, and away from where Mesa keeps
// state per context: an object changed in one context is used in the other only after the first
// flushed (the generator adds the flush); a program is linked again or deleted only by the
// context that made it while the other never drew with it, and given uniform values and drawn
// with after by one context alone; a framebuffer another context deleted keeps its attachments.
// Names differ between the two implementations: the calls name objects by their place in the
// model.
//
// OpenVG has no host reference: its sequences (paints, paths, images, mask layers, fonts and
// surfaces, over two contexts on two threads sharing the program cache) run twice through the
// emulator, once as generated and once with vgFinish after every call, which leaves no order to
// get wrong; the two traces must be equal.
//
// Choices come from a source of numbers: a seeded generator in the test, the input's bytes in the
// fuzz target. The checks of the fixtures this includes must be defined by the includer.

// The driver's GL loader names GL functions by macros; the host functions of the same names are
// meant here.
#include "support/immediate_ogl_driver.h"
#undef glGenTextures
#undef glGenBuffers
#undef glGenRenderbuffers
#undef glGenFramebuffers
#undef glDeleteTextures
#undef glDeleteBuffers
#undef glDeleteRenderbuffers
#undef glDeleteFramebuffers
#undef glActiveTexture
#undef glBindTexture
#undef glTexImage2D
#undef glTexParameteri
#undef glBindBuffer
#undef glBufferData
#undef glBindRenderbuffer
#undef glRenderbufferStorage
#undef glBindFramebuffer
#undef glFramebufferTexture2D
#undef glFramebufferRenderbuffer
#undef glCheckFramebufferStatus
#undef glCreateShader
#undef glShaderSource
#undef glCompileShader
#undef glDeleteShader
#undef glCreateProgram
#undef glAttachShader
#undef glDetachShader
#undef glBindAttribLocation
#undef glLinkProgram
#undef glUseProgram
#undef glDeleteProgram
#undef glVertexPointer
#undef glEnableClientState
#undef glDisableClientState
#undef glVertexAttribPointer
#undef glEnableVertexAttribArray
#undef glTexCoordPointer
#undef glColorPointer
#undef glColor4f
#undef glEnable
#undef glDisable
#undef glTexEnvi
#undef glAlphaFunc
#undef glDrawArrays
#undef glClearColor
#undef glClear
#undef glFlush
#undef glFinish
#undef glReadPixels
#undef glGetError
#undef glGetUniformLocation
#undef glUniform4f
#undef glGetIntegerv
#undef glGetVertexAttribiv

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/libraries/egl/egl_calls.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles2/gles2_calls.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "kernel/thread_scheduler.h"
#include "support/headless_gl.h"
#include "../dispatch/dispatch_fixture.h"

namespace ulmaro::test::sweep {

// Where the choices come from.
class choices {
public:
    virtual ~choices() = default;
    // A number below n (n > 0).
    virtual std::uint32_t below(std::uint32_t n) = 0;
    bool chance(std::uint32_t percent) { return below(100) < percent; }
};

class seeded_choices final : public choices {
public:
    explicit seeded_choices(std::uint32_t seed)
        : engine(seed) {}
    std::uint32_t below(std::uint32_t n) override { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine); }

private:
    std::mt19937 engine;
};

// The input's bytes, then zeros.
class byte_choices final : public choices {
public:
    byte_choices(const std::uint8_t *data, std::size_t size)
        : data(data)
        , size(size) {}
    std::uint32_t below(std::uint32_t n) override {
        const std::uint32_t byte = at < size ? data[at] : 0;
        at++;
        return byte % n;
    }
    bool exhausted() const { return at >= size; }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
};

inline constexpr int side_size = 16;
inline constexpr std::uint32_t slots = 6;
// Colours of components 0 or 1 only, which every format and both implementations hold exactly.
inline constexpr std::array<std::array<float, 4>, 8> palette = {{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
    {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}};

inline std::uint32_t packed(std::uint32_t colour) {
    const auto &c = palette[colour % palette.size()];
    return (c[0] > 0 ? 0xFFu : 0) | (c[1] > 0 ? 0xFF00u : 0) | (c[2] > 0 ? 0xFF0000u : 0) | 0xFF000000u;
}

// The quad of cell `cell` (a 4 x 4 grid over the target), as two triangles in clip space.
inline std::array<float, 12> cell_quad(std::uint32_t cell) {
    const float x0 = -1.0f + 0.5f * static_cast<float>(cell % 4);
    const float y0 = -1.0f + 0.5f * static_cast<float>(cell / 4 % 4);
    const float x1 = x0 + 0.5f;
    const float y1 = y0 + 0.5f;
    return {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
}
inline constexpr float quad_coordinates[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

// The calls a sequence makes, on one implementation. Calls are made inside on(), which runs them
// as the context's thread.
class gl_side {
public:
    virtual ~gl_side() = default;
    // Runs the calls on the thread of context 0 or 1.
    virtual void on(int context, const std::function<void()> &calls) = 0;
    // EGL: the third pbuffer made or destroyed; the context made current on its own pbuffer
    // (surface 0), on the third one (1), or on none (2). The answers are traced.
    virtual unsigned make_extra_surface() = 0;
    virtual unsigned destroy_extra_surface() = 0;
    virtual unsigned make_current(int context, int surface) = 0;

    virtual unsigned gen(unsigned kind) = 0;  // 0 texture, 1 buffer, 2 renderbuffer, 3 framebuffer
    virtual void remove(unsigned kind, unsigned name) = 0;
    virtual void bind_texture(unsigned name) = 0;
    // Null pixels: an image without data.
    virtual void tex_image(int level, int size, const void *pixels) = 0;
    virtual void tex_parameter(unsigned pname, int value) = 0;
    virtual void bind_buffer(unsigned name) = 0;
    virtual void buffer_data(const void *data, int size) = 0;
    virtual void bind_renderbuffer(unsigned name) = 0;
    virtual void renderbuffer_storage(unsigned format) = 0;
    virtual void bind_framebuffer(unsigned name) = 0;
    virtual void framebuffer_texture(unsigned texture) = 0;
    virtual void framebuffer_renderbuffer(unsigned attachment, unsigned renderbuffer) = 0;
    virtual unsigned check_framebuffer() = 0;
    virtual unsigned create_shader(unsigned type) = 0;
    virtual void shader_source(unsigned shader, const std::string &text) = 0;
    virtual void compile(unsigned shader) = 0;
    virtual void delete_shader(unsigned shader) = 0;
    virtual unsigned create_program() = 0;
    virtual void attach(unsigned program, unsigned shader) = 0;
    virtual void detach(unsigned program, unsigned shader) = 0;
    virtual void bind_position(unsigned program) = 0;
    virtual void link(unsigned program) = 0;
    virtual void use(unsigned program) = 0;
    virtual void delete_program(unsigned program) = 0;
    // The program's u_colour (when it has one) in the palette colour, with the program current.
    virtual void uniform_colour(unsigned program, std::uint32_t colour) = 0;
    // Attribute 0 (ES 2.0) or the vertex array (ES 1.1): a client array or the bound buffer.
    virtual void positions(const float *client) = 0;
    // ES 1.1: texture coordinates of the quad, vertex colours, capabilities and the environment.
    virtual void texcoords(bool on) = 0;
    virtual void colours(const float *client) = 0;
    virtual void colour(std::uint32_t c) = 0;
    virtual void capability(unsigned cap, bool on) = 0;
    virtual void tex_env(unsigned mode) = 0;
    virtual void alpha_func(unsigned func) = 0;
    virtual void draw() = 0;
    virtual void clear(std::uint32_t colour) = 0;
    virtual void flush() = 0;
    virtual void finish() = 0;
    virtual std::vector<std::uint8_t> read() = 0;
    virtual unsigned error() = 0;
    // Which bindings hold something (names differ between the sides): unit 0's texture (bit 0),
    // attribute 0's or the vertex array's buffer (bit 1), the framebuffer (bit 2, ES 2.0).
    virtual unsigned bindings() = 0;
};

// One step of a sequence: what the generator chose, in the model's terms.
struct step {
    enum kind : std::uint8_t {
        make_texture,
        delete_object,
        make_buffer,
        make_renderbuffer,
        make_framebuffer,
        bind_framebuffer,
        attach_texture,
        attach_renderbuffer,
        make_shader,
        recompile,
        delete_shader,
        make_program,
        attach_shader,
        detach_shader,
        link,
        delete_program,
        draw,
        clear,
        flush,
        finish,
        make_current,
        make_surface,
        destroy_surface,
        read,
        // ES 1.1
        draw_fixed,
        // A draw with what the context holds bound (its program, unit 0's texture, its vertex
        // source and, on ES 1.1, the rest of the fixed-function state), and a colour given to a
        // program's u_colour.
        redraw,
        set_uniform,
    };
    kind what;
    int context = 0;
    // Slots and choices, by kind.
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::string describe() const {
        static const char *const names[] = {"make texture", "delete", "make buffer", "make renderbuffer",
            "make framebuffer", "bind framebuffer", "attach texture", "attach renderbuffer", "make shader",
            "recompile", "delete shader", "make program", "attach shader", "detach shader", "link", "delete program",
            "draw", "clear", "flush", "finish", "make current", "make surface", "destroy surface", "read",
            "draw fixed", "redraw", "set uniform"};
        std::ostringstream out;
        out << names[what] << " on " << context << " (" << a << ", " << b << ", " << c << ", " << d << ")";
        return out.str();
    }
};

// The shader variants: a vertex shader places the quad (0-4 as it is, 5-10 a translated copy
// that still covers the cell); a fragment shader gives a palette colour (0-5), samples unit 0
// (6-9) or gives its uniform u_colour (10); variant 11 of either does not compile.
inline constexpr std::uint32_t shader_variants = 12;
inline constexpr std::uint32_t broken_variant = 11;
inline constexpr std::uint32_t uniform_variant = 10;

// The model the generator keeps. Every object made has an id; a slot holds the id of the object
// its name leads to (0: none), and bindings and attachments the id of the object they hold,
// which outlives its name while something holds it, as GL keeps it.
struct model {
    // Object kinds of the slots.
    enum object : std::uint32_t { texture, buffer, renderbuffer, framebuffer, shader, program, kinds };
    struct thing {
        std::uint32_t kind = 0;
        // The context whose unflushed commands changed it, or -1.
        int changed_by = -1;
        // Framebuffer: the objects of its colour and depth attachments (0 none).
        int colour = 0, depth = 0;
        // Shader: vertex (0) or fragment; renderbuffer: colour (0, 1) or depth (2).
        std::uint32_t format = 0;
        // Shader: its last source's variant, and whether it compiles.
        std::uint32_t variant = 0;
        bool compiles = true;
        // Program: the shaders attached (0 none).
        int vertex = 0, fragment = 0;
        // Program: whether its last link succeeded.
        bool linked = false;
        // Framebuffer: counts the changes of its attachments.
        int revision = 0;
        // Texture: the contexts (bits) that sampled it, and those it is stale for: drawn into by
        // the other context after they sampled it. Mesa's later uses of it in such a context can
        // put back the images it had when that context sampled it, so they use it no more.
        int sampled_by = 0;
        int stale_for = 0;
        // Program: the context that made it, the contexts (bits) that drew with it, and the one
        // that gave it a uniform value (-1 none).
        int maker = -1;
        int drawn_by = 0;
        int uniform_by = -1;
    };
    std::map<int, thing> things;
    int next_id = 1;
    std::array<std::array<int, slots>, kinds> named{};
    // Per context: the framebuffer bound, and the revision of it the context has seen (a change
    // another context made shows only once the framebuffer is bound again); the program current;
    // unit 0's texture; the vertex source (a buffer, -1 a client array, 0 none since the last
    // delete of its buffer); on ES 1.1 whether a draw has set the fixed-function state and with
    // texturing on; the surface.
    std::array<int, 2> bound_framebuffer = {0, 0};
    std::array<int, 2> bound_revision = {0, 0};
    std::array<int, 2> current_program = {0, 0};
    std::array<int, 2> bound_texture = {0, 0};
    std::array<int, 2> vertex_source = {0, 0};
    std::array<bool, 2> fixed_state = {false, false};
    std::array<bool, 2> texturing = {false, false};
    std::array<int, 2> surface = {0, 0};
    bool extra_surface = false;
    // Whether the third pbuffer was cleared since it was made (its first make-current does).
    bool extra_defined = false;
    bool es1 = false;
};

// The generator: steps that keep to what GL defines (see the header's note), flushes added
// where an object changed in one context is used in the other.
class generator {
public:
    generator(choices &pick, bool es1)
        : pick(pick) {
        m.es1 = es1;
    }

    std::vector<step> sequence(std::size_t length) {
        std::vector<step> out;
        while (out.size() < length) {
            next(out);
        }
        return out;
    }

private:
    using object = model::object;

    model::thing &of(int id) { return m.things[id]; }
    int &named(std::uint32_t kind, std::uint32_t s) { return m.named[kind][s % slots]; }
    // The slot that names the object, or -1 when no name leads to it any more.
    int slot_of(std::uint32_t kind, int id) const {
        for (std::uint32_t s = 0; s < slots; s++) {
            if (id != 0 && m.named[kind][s] == id) {
                return int(s);
            }
        }
        return -1;
    }

    // The other context's pending changes to the object (and to what it holds) reach the
    // driver first.
    void used(std::vector<step> &out, int context, int id) {
        if (id <= 0) {
            return;
        }
        const model::thing o = of(id);
        if (o.changed_by >= 0 && o.changed_by != context) {
            flush_context(out, o.changed_by);
        }
        if (o.kind == object::framebuffer) {
            used(out, context, o.colour);
            used(out, context, o.depth);
        }
        if (o.kind == object::program) {
            used(out, context, o.vertex);
            used(out, context, o.fragment);
        }
    }
    void changed(int context, int id) { of(id).changed_by = context; }
    // What the context changed has reached the driver.
    void flushed(int context) {
        for (auto &[id, o] : m.things) {
            if (o.changed_by == context) {
                o.changed_by = -1;
            }
        }
    }
    void flush_context(std::vector<step> &out, int context) {
        out.push_back({step::flush, context});
        flushed(context);
    }
    // What a context draws into: its bound framebuffer's colour attachment changes.
    void drawn_into(int context) {
        if (const int fb = m.bound_framebuffer[context]; fb && of(fb).colour) {
            model::thing &target = of(of(fb).colour);
            changed(context, of(fb).colour);
            target.stale_for |= target.sampled_by & (1 << (1 - context));
        }
    }
    std::int32_t made_slot(std::uint32_t kind) {
        const std::uint32_t start = pick.below(slots);
        for (std::uint32_t i = 0; i < slots; i++) {
            const std::uint32_t s = (start + i) % slots;
            if (named(kind, s)) {
                return std::int32_t(s);
            }
        }
        return -1;
    }
    std::int32_t free_slot(std::uint32_t kind) {
        const std::uint32_t start = pick.below(slots);
        for (std::uint32_t i = 0; i < slots; i++) {
            const std::uint32_t s = (start + i) % slots;
            if (!named(kind, s)) {
                return std::int32_t(s);
            }
        }
        return -1;
    }
    int made_in(std::uint32_t kind, std::uint32_t s) {
        const int id = m.next_id++;
        m.things[id] = model::thing{};
        of(id).kind = kind;
        named(kind, s) = id;
        return id;
    }

    void next(std::vector<step> &out) {
        const int ctx = int(pick.below(2));
        if (m.surface[ctx] == 2) {
            // Without a surface a context makes no GL calls here: made current again first.
            return make_current(out, ctx, extra_free(ctx) ? pick.below(2) : 0);
        }
        const std::uint32_t roll = pick.below(m.es1 ? 68 : 114);
        if (roll < 2) {
            return hand_over(out, ctx);
        }
        if (roll < 4) {
            return delete_bound(out, ctx);
        }
        if (roll < 6 && !m.es1) {
            return relink(out, ctx);
        }
        return by_roll(out, ctx, roll - (m.es1 ? 4 : 6));
    }

    void by_roll(std::vector<step> &out, int ctx, std::uint32_t roll) {
        if (m.es1) {
            // ES 1.1: textures and buffers, fixed-function draws.
            if (roll < 10) {
                make_object(out, ctx, object::texture);
                return;
            }
            if (roll < 15) {
                make_object(out, ctx, object::buffer);
                return;
            }
            if (roll < 22) {
                return delete_one(out, ctx, pick.chance(70) ? object::texture : object::buffer);
            }
            if (roll < 40) {
                return draw_fixed(out, ctx);
            }
            if (roll < 46) {
                return redraw(out, ctx);
            }
            return common(out, ctx, roll - 46);
        }
        if (roll < 8) {
            make_object(out, ctx, object::texture);
            return;
        }
        if (roll < 11) {
            make_object(out, ctx, object::buffer);
            return;
        }
        if (roll < 13) {
            make_object(out, ctx, object::renderbuffer);
            return;
        }
        if (roll < 15) {
            make_object(out, ctx, object::framebuffer);
            return;
        }
        if (roll < 22) {
            return delete_one(out, ctx, pick.below(4));
        }
        if (roll < 27) {
            return bind_fb(out, ctx);
        }
        if (roll < 33) {
            return attach(out, ctx);
        }
        if (roll < 38) {
            return make_shader(out, ctx);
        }
        if (roll < 41) {
            const std::int32_t s = made_slot(object::shader);
            if (s >= 0) {
                const std::uint32_t variant = pick.below(shader_variants);
                out.push_back({step::recompile, ctx, std::uint32_t(s), variant});
                of(named(object::shader, std::uint32_t(s))).variant = variant;
                of(named(object::shader, std::uint32_t(s))).compiles = variant != broken_variant;
                changed(ctx, named(object::shader, std::uint32_t(s)));
            }
            return;
        }
        if (roll < 43) {
            // Attached, it lives on with its program; its name goes.
            const std::int32_t s = made_slot(object::shader);
            if (s >= 0) {
                out.push_back({step::delete_shader, ctx, std::uint32_t(s)});
                named(object::shader, std::uint32_t(s)) = 0;
            }
            return;
        }
        if (roll < 46) {
            return make_program(out, ctx);
        }
        if (roll < 53) {
            return attach_shader(out, ctx);
        }
        if (roll < 58) {
            const std::int32_t p = made_slot(object::program);
            const int id = p >= 0 ? named(object::program, std::uint32_t(p)) : 0;
            if (id && own_program(ctx, id)) {
                used(out, ctx, id);
                out.push_back({step::link, ctx, std::uint32_t(p)});
                model::thing &program = of(id);
                program.linked = program.vertex && program.fragment && of(program.vertex).compiles &&
                                 of(program.fragment).compiles;
                changed(ctx, id);
            }
            return;
        }
        if (roll < 60) {
            // Current, it lives on in the context; its name goes.
            const std::int32_t p = made_slot(object::program);
            const int id = p >= 0 ? named(object::program, std::uint32_t(p)) : 0;
            if (id && own_program(ctx, id)) {
                out.push_back({step::delete_program, ctx, std::uint32_t(p)});
                named(object::program, std::uint32_t(p)) = 0;
            }
            return;
        }
        if (roll < 75) {
            return draw(out, ctx);
        }
        if (roll < 81) {
            return redraw(out, ctx);
        }
        if (roll < 83) {
            return set_uniform(out, ctx);
        }
        return common(out, ctx, roll - 83);
    }

    // Whether the context may link or delete the program: only the context that made it, and
    // only while the other context never drew with it (so never has it current). Mesa's llvmpipe
    // crashes in a context's next draw, with any program, after the other context linked again
    // or deleted a program the first one linked or drew with; and a link installs the new
    // executable only in the context that links.
    bool own_program(int ctx, int id) {
        const model::thing &program = of(id);
        return program.maker == ctx && (program.drawn_by & (1 << (1 - ctx))) == 0;
    }

    // Whether the third pbuffer is there and not current with the other context (EGL binds a
    // surface to one context at a time).
    bool extra_free(int ctx) const { return m.extra_surface && m.surface[1 - ctx] != 1; }

    void make_current(std::vector<step> &out, int ctx, std::uint32_t surface) {
        if (surface == 1 && !m.extra_defined) {
            // Its first make-current clears it through the default framebuffer and binds the
            // context's framebuffer again by its name: one no name leads to goes first.
            if (m.bound_framebuffer[ctx] && slot_of(object::framebuffer, m.bound_framebuffer[ctx]) < 0) {
                out.push_back({step::bind_framebuffer, ctx, 0});
                m.bound_framebuffer[ctx] = 0;
            }
            m.extra_defined = true;
        }
        out.push_back({step::make_current, ctx, surface});
        m.surface[ctx] = int(surface);
        if (surface == 2) {
            flushed(ctx);
        }
    }

    // The steps both versions have: clears, flushes, finishes, reads and EGL.
    void common(std::vector<step> &out, int ctx, std::uint32_t roll) {
        if (roll < 4) {
            used_target(out, ctx);
            out.push_back({step::clear, ctx, pick.below(palette.size())});
            drawn_into(ctx);
        } else if (roll < 7) {
            flush_context(out, ctx);
        } else if (roll < 9) {
            out.push_back({step::finish, ctx});
            flushed(ctx);
        } else if (roll < 13) {
            // Releasing the context (no surface) submits its list, as a flush does; making it
            // current again on a surface leaves its list recording, where Mesa flushes.
            std::uint32_t surface = extra_free(ctx) ? pick.below(3) : pick.chance(20) ? 2 : 0;
            if (m.surface[ctx] == 1 && surface == 0) {
                // The third pbuffer is left to the other context with what this one drew into it.
                flush_context(out, ctx);
            }
            make_current(out, ctx, surface);
        } else if (roll < 15) {
            if (!m.extra_surface) {
                out.push_back({step::make_surface, ctx});
                m.extra_surface = true;
                m.extra_defined = false;
            } else if (m.surface[0] != 1 && m.surface[1] != 1) {
                out.push_back({step::destroy_surface, ctx});
                m.extra_surface = false;
            }
        } else {
            used_target(out, ctx);
            out.push_back({step::read, ctx});
        }
    }

    void used_target(std::vector<step> &out, int ctx) {
        const int bound = m.bound_framebuffer[ctx];
        if (!bound) {
            return;
        }
        used(out, ctx, bound);
        if (m.bound_revision[ctx] != of(bound).revision) {
            // By way of the default framebuffer: Mesa takes binding the bound framebuffer again
            // as no change, and keeps the completeness it found before the other context changed
            // the attachments. (Only a framebuffer with a name can have been changed by another
            // context: delete_one brings the other context up to date before the name goes.)
            const int s = slot_of(object::framebuffer, bound);
            out.push_back({step::bind_framebuffer, ctx, 0});
            out.push_back({step::bind_framebuffer, ctx, std::uint32_t(s + 1)});
            m.bound_revision[ctx] = of(bound).revision;
        }
    }
    // The context changed the attachments of its bound framebuffer, and sees it.
    void revised(int ctx) {
        model::thing &fb = of(m.bound_framebuffer[ctx]);
        fb.revision++;
        m.bound_revision[ctx] = fb.revision;
    }

    // The slot made, or -1.
    std::int32_t make_object(std::vector<step> &out, int ctx, std::uint32_t kind) {
        const std::int32_t s = free_slot(kind);
        if (s < 0) {
            delete_one(out, ctx, kind);
            return -1;
        }
        step made{};
        made.context = ctx;
        made.a = std::uint32_t(s);
        switch (kind) {
        case object::texture:
            // Colour, and how complete: its first level sampled nearest (0), the first level alone
            // under the mipmapped default (1, incomplete), the whole chain under it (2), or a
            // first level given no data, sampled nearest (3).
            made.what = step::make_texture;
            made.b = pick.below(palette.size());
            made.c = pick.below(4);
            // ES 1.1: complete textures only; the emulator samples an incomplete one as black
            // where GL takes texturing on its unit as disabled.
            if (m.es1 && made.c == 1) {
                made.c = 2;
            }
            // The texture is bound on unit 0 and unbound after.
            m.bound_texture[ctx] = 0;
            break;
        case object::buffer:
            made.what = step::make_buffer;
            made.b = pick.below(16);
            break;
        case object::renderbuffer:
            made.what = step::make_renderbuffer;
            made.b = pick.below(3);
            break;
        default:
            made.what = step::make_framebuffer;
            break;
        }
        out.push_back(made);
        const int id = made_in(kind, std::uint32_t(s));
        // The renderbuffer's format: colour (0, 1) or depth (2).
        of(id).format = made.b;
        changed(ctx, id);
        return s;
    }

    // Deletes the name of an object of the kind, wherever it is bound or attached: the deleting
    // context lets go of it in its bindings and its bound framebuffer, the rest keep it. Half the
    // time a new object takes a name at once, which the emulator gives back lowest first.
    void delete_one(std::vector<step> &out, int ctx, std::uint32_t kind) {
        const std::int32_t s = made_slot(kind);
        if (s < 0 || !delete_at(out, ctx, kind, std::uint32_t(s))) {
            return;
        }
        if (pick.chance(50)) {
            // By either context that can make calls.
            make_object(out, pick.chance(50) && m.surface[1 - ctx] != 2 ? 1 - ctx : ctx, kind);
        }
    }

    // Whether the name of the slot was deleted.
    bool delete_at(std::vector<step> &out, int ctx, std::uint32_t kind, std::uint32_t s) {
        const int id = named(kind, s);
        const int other = 1 - ctx;
        if (kind == object::framebuffer && m.bound_framebuffer[other] == id &&
            m.bound_revision[other] != of(id).revision) {
            // The other context sees the framebuffer's last attachments while it has a name.
            if (m.surface[other] == 2) {
                return false;
            }
            used(out, other, id);
            out.push_back({step::bind_framebuffer, other, 0});
            out.push_back({step::bind_framebuffer, other, std::uint32_t(s + 1)});
            m.bound_revision[other] = of(id).revision;
        }
        out.push_back({step::delete_object, ctx, kind, std::uint32_t(s), m.bound_framebuffer[ctx] == id ? 1u : 0u});
        named(kind, std::uint32_t(s)) = 0;
        if (m.bound_texture[ctx] == id) {
            m.bound_texture[ctx] = 0;
        }
        if (m.vertex_source[ctx] == id) {
            m.vertex_source[ctx] = 0;
        }
        if (m.bound_framebuffer[ctx] == id) {
            m.bound_framebuffer[ctx] = 0;
        }
        if (const int fb = m.bound_framebuffer[ctx]; fb && (of(fb).colour == id || of(fb).depth == id)) {
            if (of(fb).colour == id) {
                of(fb).colour = 0;
            }
            if (of(fb).depth == id) {
                of(fb).depth = 0;
            }
            revised(ctx);
        }
        return true;
    }

    // A texture or buffer drawn with and deleted by the drawing context, its name often taken
    // again at once: the context's bindings let go of it (texture 0 samples black), and a draw
    // with what it has bound after reads none of the new object.
    void delete_bound(std::vector<step> &out, int ctx) {
        const std::int32_t t = made_slot(object::texture);
        const std::int32_t b = made_slot(object::buffer);
        if (m.es1) {
            emit_draw_fixed(out, ctx, t, b);
        } else {
            emit_draw(out, ctx, made_slot(object::program), t, b);
        }
        const bool texture = pick.chance(50);
        const std::int32_t s = texture ? t : b;
        const int id = s >= 0 ? named(texture ? object::texture : object::buffer, std::uint32_t(s)) : 0;
        if (!id || (m.bound_texture[ctx] != id && m.vertex_source[ctx] != id) ||
            !delete_at(out, ctx, texture ? object::texture : object::buffer, std::uint32_t(s))) {
            return;
        }
        if (pick.chance(60)) {
            make_object(out, ctx, texture ? object::texture : object::buffer);
        }
        redraw(out, ctx);
        used_target(out, ctx);
        out.push_back({step::read, ctx});
    }

    // The program a context draws with linked again: unchanged, after a uniform value was given
    // (the link gives it zero), or with a stage taken away (the link fails and the program draws
    // on with what it had).
    void relink(std::vector<step> &out, int ctx) {
        const bool uniform = pick.chance(50);
        const std::int32_t p = fresh_program(out, ctx, uniform ? uniform_variant : pick.below(uniform_variant));
        if (p < 0) {
            return;
        }
        const int id = named(object::program, std::uint32_t(p));
        emit_draw(out, ctx, p, -1, -1);
        if (m.current_program[ctx] != id) {
            return;
        }
        model::thing &program = of(id);
        if (uniform) {
            out.push_back({step::set_uniform, ctx, std::uint32_t(p), pick.below(palette.size())});
            program.uniform_by = ctx;
        } else {
            const bool vertex = pick.chance(50);
            int &held = vertex ? program.vertex : program.fragment;
            const int shader_slot = slot_of(object::shader, held);
            if (shader_slot < 0) {
                return;
            }
            out.push_back({step::detach_shader, ctx, std::uint32_t(p), std::uint32_t(shader_slot)});
            held = 0;
        }
        out.push_back({step::link, ctx, std::uint32_t(p)});
        program.linked = program.vertex && program.fragment && of(program.vertex).compiles &&
                         of(program.fragment).compiles;
        changed(ctx, id);
        redraw(out, ctx);
        used_target(out, ctx);
        out.push_back({step::read, ctx});
    }

    // A program of the context's own, made of two new shaders (the fragment one of the variant)
    // and linked: its slot, or -1 when every program slot holds one the context may not delete.
    std::int32_t fresh_program(std::vector<step> &out, int ctx, std::uint32_t fragment_variant) {
        std::int32_t p = free_slot(object::program);
        if (p < 0) {
            const std::int32_t old = made_slot(object::program);
            if (!own_program(ctx, named(object::program, std::uint32_t(old)))) {
                return -1;
            }
            out.push_back({step::delete_program, ctx, std::uint32_t(old)});
            named(object::program, std::uint32_t(old)) = 0;
            p = old;
        }
        std::int32_t shaders[2] = {-1, -1};
        for (std::uint32_t type = 0; type < 2; type++) {
            std::int32_t s = free_slot(object::shader);
            if (s < 0) {
                // The name of another shader goes (not the one just made).
                s = made_slot(object::shader);
                if (s == shaders[0]) {
                    s = std::int32_t((std::uint32_t(s) + 1) % slots);
                }
                out.push_back({step::delete_shader, ctx, std::uint32_t(s)});
                named(object::shader, std::uint32_t(s)) = 0;
            }
            const std::uint32_t variant = type == 0 ? pick.below(broken_variant) : fragment_variant;
            out.push_back({step::make_shader, ctx, std::uint32_t(s), type, variant});
            const int id = made_in(object::shader, std::uint32_t(s));
            of(id).format = type;
            of(id).variant = variant;
            changed(ctx, id);
            shaders[type] = s;
        }
        out.push_back({step::make_program, ctx, std::uint32_t(p)});
        const int id = made_in(object::program, std::uint32_t(p));
        of(id).maker = ctx;
        for (std::uint32_t type = 0; type < 2; type++) {
            out.push_back({step::attach_shader, ctx, std::uint32_t(p), std::uint32_t(shaders[type])});
            (type == 0 ? of(id).vertex : of(id).fragment) = named(object::shader, std::uint32_t(shaders[type]));
        }
        out.push_back({step::link, ctx, std::uint32_t(p)});
        of(id).linked = true;
        changed(ctx, id);
        return p;
    }

    // The driver object of what one context deletes goes to the other's next object of the kind
    // only once the deleter's list, which lets its storage go, has run: the other context, its
    // list empty (released), comes back, makes a texture or buffer, submits its list before the
    // deleter does and draws with the object after.
    void hand_over(std::vector<step> &out, int ctx) {
        const int taker = 1 - ctx;
        const std::uint32_t kind = m.es1 && pick.chance(50) ? object::texture : object::buffer;
        const std::int32_t s = made_slot(kind);
        if (m.surface[ctx] == 2 || s < 0) {
            return;
        }
        const int id = named(kind, std::uint32_t(s));
        // Held by nothing else, so that its deletion retires it.
        if (m.vertex_source[taker] == id || m.bound_texture[taker] == id) {
            return;
        }
        for (const auto &[other, o] : m.things) {
            if (o.kind == object::framebuffer && (o.colour == id || o.depth == id)) {
                return;
            }
        }
        if (m.surface[taker] == 1) {
            flush_context(out, taker);
        }
        if (m.surface[taker] != 2) {
            make_current(out, taker, 2);
        }
        if (!delete_at(out, ctx, kind, std::uint32_t(s))) {
            return;
        }
        make_current(out, taker, 0);
        const std::int32_t made = make_object(out, taker, kind);
        if (made < 0) {
            return;
        }
        flush_context(out, taker);
        flush_context(out, ctx);
        if (m.es1) {
            emit_draw_fixed(out, taker, kind == object::texture ? made : -1, kind == object::buffer ? made : -1);
        } else {
            emit_draw(out, taker, made_slot(object::program), -1, made);
        }
        out.push_back({step::read, taker});
    }

    void bind_fb(std::vector<step> &out, int ctx) {
        const std::int32_t s = pick.chance(25) ? -1 : made_slot(object::framebuffer);
        const int id = s >= 0 ? named(object::framebuffer, std::uint32_t(s)) : 0;
        if (id) {
            used(out, ctx, id);
            if (id == m.bound_framebuffer[ctx] && m.bound_revision[ctx] != of(id).revision) {
                // As in used_target: Mesa sees the other context's changes only through another binding.
                out.push_back({step::bind_framebuffer, ctx, 0});
            }
        }
        out.push_back({step::bind_framebuffer, ctx, std::uint32_t(s + 1)});
        m.bound_framebuffer[ctx] = id;
        if (id) {
            m.bound_revision[ctx] = of(id).revision;
        }
    }

    void attach(std::vector<step> &out, int ctx) {
        const bool renderbuffer = pick.chance(40);
        const std::uint32_t kind = renderbuffer ? object::renderbuffer : object::texture;
        const std::int32_t s = pick.chance(15) ? -1 : made_slot(kind);
        const int id = s >= 0 ? named(kind, std::uint32_t(s)) : 0;
        if (stale(ctx, id)) {
            return;
        }
        used(out, ctx, id);
        const int fb = m.bound_framebuffer[ctx];
        // A framebuffer the other context deleted keeps its attachments: GL ES does not share
        // framebuffers between contexts, and Mesa, which does, draws nothing into one whose
        // attachments change after another context deleted it.
        if (fb && slot_of(object::framebuffer, fb) < 0) {
            return;
        }
        // What the other context drew into the framebuffer reaches the driver before its
        // attachments change: GL leaves commands another context has not flushed undefined
        // against the change.
        used(out, ctx, fb);
        const bool depth = renderbuffer && id && of(id).format == 2;
        out.push_back({renderbuffer ? step::attach_renderbuffer : step::attach_texture, ctx, std::uint32_t(s + 1),
            depth ? 1u : 0u});
        if (fb) {
            if (depth) {
                of(fb).depth = id;
            } else {
                of(fb).colour = id;
            }
            revised(ctx);
            changed(ctx, fb);
        }
    }

    void make_shader(std::vector<step> &out, int ctx) {
        const std::int32_t s = free_slot(object::shader);
        if (s < 0) {
            return;
        }
        // Vertex (0) or fragment (1); the source variant (a quarter of the fragment shaders give
        // their uniform).
        const std::uint32_t type = pick.below(2);
        const std::uint32_t variant = type == 1 && pick.chance(25) ? uniform_variant : pick.below(shader_variants);
        out.push_back({step::make_shader, ctx, std::uint32_t(s), type, variant});
        const int id = made_in(object::shader, std::uint32_t(s));
        of(id).format = type;
        of(id).variant = variant;
        of(id).compiles = variant != broken_variant;
        changed(ctx, id);
    }

    void make_program(std::vector<step> &out, int ctx) {
        const std::int32_t p = free_slot(object::program);
        if (p < 0) {
            return;
        }
        out.push_back({step::make_program, ctx, std::uint32_t(p)});
        const int id = made_in(object::program, std::uint32_t(p));
        of(id).maker = ctx;
        changed(ctx, id);
    }

    void attach_shader(std::vector<step> &out, int ctx) {
        const std::int32_t p = made_slot(object::program);
        const std::int32_t s = made_slot(object::shader);
        if (p < 0 || s < 0) {
            return;
        }
        const int program = named(object::program, std::uint32_t(p));
        const int shader = named(object::shader, std::uint32_t(s));
        int &held = of(shader).format == 0 ? of(program).vertex : of(program).fragment;
        if (held == shader && pick.chance(60)) {
            out.push_back({step::detach_shader, ctx, std::uint32_t(p), std::uint32_t(s)});
            held = 0;
        } else {
            // Attaching over another shader of the stage is GL_INVALID_OPERATION on both.
            out.push_back({step::attach_shader, ctx, std::uint32_t(p), std::uint32_t(s)});
            if (held == 0) {
                held = shader;
            }
        }
        changed(ctx, program);
    }

    void sampled(int ctx, int texture) {
        if (texture) {
            of(texture).sampled_by |= 1 << ctx;
        }
    }
    bool stale(int ctx, int texture) { return texture && (of(texture).stale_for & (1 << ctx)); }

    // Whether the texture is what the context's draw writes into: GL leaves sampling it undefined.
    bool is_target(int ctx, int texture) {
        const int fb = m.bound_framebuffer[ctx];
        return texture && fb && of(fb).colour == texture;
    }

    void draw(std::vector<step> &out, int ctx) {
        const std::int32_t p = made_slot(object::program);
        const std::int32_t t = pick.chance(70) ? made_slot(object::texture) : -1;
        const std::int32_t b = pick.chance(40) ? made_slot(object::buffer) : -1;
        emit_draw(out, ctx, p, t, b);
    }

    // A draw with the program, texture and buffer of the slots (-1: none, a client array).
    void emit_draw(std::vector<step> &out, int ctx, std::int32_t p, std::int32_t t, std::int32_t b) {
        // The program made current, when its last link succeeded; GL refuses one whose link
        // failed, and the draw goes with the program current before. Without one GL leaves the
        // draw undefined (the emulator refuses it).
        const int asked = p >= 0 ? named(object::program, std::uint32_t(p)) : 0;
        const int drawn_with = asked && of(asked).linked ? asked : m.current_program[ctx];
        if (!drawn_with || !uniforms_reach(ctx, drawn_with)) {
            return;
        }
        used(out, ctx, drawn_with);
        // Texture slot + 1 (0 none), buffer slot + 1 (0 client array), cell.
        const int texture = t >= 0 ? named(object::texture, std::uint32_t(t)) : 0;
        if (is_target(ctx, texture) || stale(ctx, texture)) {
            t = -1;
        }
        const int buffer = b >= 0 ? named(object::buffer, std::uint32_t(b)) : 0;
        if (t >= 0) {
            used(out, ctx, texture);
        }
        used(out, ctx, buffer);
        used_target(out, ctx);
        out.push_back({step::draw, ctx, std::uint32_t(p + 1), std::uint32_t(t + 1), std::uint32_t(b + 1), pick.below(16)});
        m.current_program[ctx] = drawn_with;
        m.bound_texture[ctx] = t >= 0 ? texture : 0;
        sampled(ctx, m.bound_texture[ctx]);
        m.vertex_source[ctx] = buffer ? buffer : -1;
        if (drawn_with) {
            of(drawn_with).drawn_by |= 1 << ctx;
        }
        drawn_into(ctx);
    }

    void redraw(std::vector<step> &out, int ctx) {
        const int texture = m.bound_texture[ctx];
        if (m.vertex_source[ctx] == 0 || is_target(ctx, texture) || stale(ctx, texture) ||
            (m.es1 && !m.fixed_state[ctx]) ||
            (m.es1 && m.texturing[ctx] && !texture) || (!m.es1 && !m.current_program[ctx])) {
            return;
        }
        used(out, ctx, m.current_program[ctx]);
        used(out, ctx, texture);
        used(out, ctx, m.vertex_source[ctx]);
        used_target(out, ctx);
        out.push_back({step::redraw, ctx});
        if (m.current_program[ctx]) {
            of(m.current_program[ctx]).drawn_by |= 1 << ctx;
        }
        drawn_into(ctx);
    }

    // Whether the context's draws see the program's uniform values. Mesa's draws see only the
    // values their own context gave a program, so a program one context gave values is drawn
    // with by that context alone.
    bool uniforms_reach(int ctx, int program) { return of(program).uniform_by < 0 || of(program).uniform_by == ctx; }

    void set_uniform(std::vector<step> &out, int ctx) {
        const std::int32_t p = made_slot(object::program);
        const int id = p >= 0 ? named(object::program, std::uint32_t(p)) : 0;
        if (!id || !of(id).linked || !uniforms_reach(ctx, id) || (of(id).drawn_by & (1 << (1 - ctx)))) {
            return;
        }
        used(out, ctx, id);
        out.push_back({step::set_uniform, ctx, std::uint32_t(p), pick.below(palette.size())});
        m.current_program[ctx] = id;
        of(id).drawn_by |= 1 << ctx;
        of(id).uniform_by = ctx;
        changed(ctx, id);
    }

    void draw_fixed(std::vector<step> &out, int ctx) {
        const std::int32_t t = pick.chance(60) ? made_slot(object::texture) : -1;
        const std::int32_t b = pick.chance(30) ? made_slot(object::buffer) : -1;
        emit_draw_fixed(out, ctx, t, b);
    }

    void emit_draw_fixed(std::vector<step> &out, int ctx, std::int32_t t, std::int32_t b) {
        const int texture = t >= 0 ? named(object::texture, std::uint32_t(t)) : 0;
        const int buffer = b >= 0 ? named(object::buffer, std::uint32_t(b)) : 0;
        used(out, ctx, texture);
        used(out, ctx, buffer);
        // The fixed-function state, each mix its own generated program: the texture
        // environment, vertex colours, the alpha function, the colour.
        const std::uint32_t state = pick.below(4) | pick.below(2) << 2 | pick.below(8) << 3 | pick.below(8) << 6;
        out.push_back({step::draw_fixed, ctx, std::uint32_t(t + 1), std::uint32_t(b + 1), pick.below(16), state});
        m.bound_texture[ctx] = texture;
        sampled(ctx, texture);
        m.vertex_source[ctx] = buffer ? buffer : -1;
        m.fixed_state[ctx] = true;
        m.texturing[ctx] = texture != 0;
    }

    choices &pick;
    model m;
};

// The shader sources by variant (see shader_variants).
inline std::string shader_text(std::uint32_t type, std::uint32_t variant) {
    if (variant == broken_variant) {
        return "void main() { this is not a shader; }\n";
    }
    if (type == 0) {
        return std::string("attribute vec2 a_pos;\nvarying vec2 v_at;\nvoid main() { v_at = (a_pos + 1.0) * 2.0; "
                           "gl_Position = vec4(a_pos") +
               (variant >= 5 ? " + vec2(0.0, 0.0)" : "") + ", 0.0, 1.0); }\n";
    }
    if (variant == uniform_variant) {
        return "precision mediump float;\nuniform vec4 u_colour;\nvoid main() { gl_FragColor = u_colour; }\n";
    }
    if (variant >= 6) {
        return "precision mediump float;\nuniform sampler2D u_texture;\nvarying vec2 v_at;\n"
               "void main() { gl_FragColor = texture2D(u_texture, fract(v_at)); }\n";
    }
    const auto &c = palette[variant];
    std::ostringstream out;
    out << "precision mediump float;\nvoid main() { gl_FragColor = vec4(" << c[0] << ".0, " << c[1] << ".0, " << c[2]
        << ".0, 1.0); }\n";
    return out.str();
}

// Runs the steps on a side, tracing every error and read.
class runner {
public:
    explicit runner(gl_side &side)
        : side(side) {}

    std::vector<std::string> run(const std::vector<step> &steps) {
        trace.clear();
        // A new pbuffer's pixels are undefined: each is cleared the first time it is bound.
        for (int ctx = 0; ctx < 2; ctx++) {
            side.on(ctx, [&] { side.clear(7); });
        }
        for (std::size_t i = 0; i < steps.size(); i++) {
            index = i;
            perform(steps[i]);
        }
        for (int ctx = 0; ctx < 2; ctx++) {
            if (surface[ctx] == 2) {
                note("make current", side.make_current(ctx, 0));
            }
            side.on(ctx, [&] {
                side.bind_framebuffer(0);
                side.finish();
                note_pixels(side.read());
                note("final error", side.error());
            });
        }
        return trace;
    }

private:
    void note(const std::string &what, unsigned value) {
        std::ostringstream out;
        out << index << ": " << what << " 0x" << std::hex << value;
        trace.push_back(out.str());
    }
    // The pixels as runs: count x value, from the bottom row.
    void note_pixels(const std::vector<std::uint8_t> &pixels) {
        std::ostringstream out;
        out << index << ": pixels";
        std::uint32_t run = 0;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
            std::uint32_t p;
            std::memcpy(&p, &pixels[i], 4);
            if (run && p != value) {
                out << ' ' << std::dec << run << 'x' << std::hex << value;
                run = 0;
            }
            value = p;
            run++;
        }
        out << ' ' << std::dec << run << 'x' << std::hex << value;
        trace.push_back(out.str());
    }
    unsigned &name(std::uint32_t kind, std::uint32_t s) { return names[kind][s % slots]; }

    void perform(const step &s) {
        switch (s.what) {
        case step::make_current:
            surface[s.context] = int(s.a);
            note("make current", side.make_current(s.context, int(s.a)));
            if (s.a == 1 && !extra_defined) {
                side.on(s.context, [&] {
                    side.bind_framebuffer(0);
                    side.clear(7);
                    side.bind_framebuffer(bound[s.context] ? name(model::framebuffer, bound[s.context] - 1) : 0);
                });
                extra_defined = true;
            }
            return;
        case step::make_surface:
            extra_defined = false;
            return note("make surface", side.make_extra_surface());
        case step::destroy_surface:
            return note("destroy surface", side.destroy_extra_surface());
        default:
            break;
        }
        side.on(s.context, [&] { act(s); });
        if (s.what == step::delete_object && surface[1 - s.context] != 2) {
            // The other context's bindings keep what they held.
            side.on(1 - s.context, [&] { note("other bindings", side.bindings()); });
        }
    }

    void act(const step &s) {
        using object = model::object;
        {
            switch (s.what) {
            case step::make_texture: {
                name(object::texture, s.a) = side.gen(0);
                checked();
                side.bind_texture(name(object::texture, s.a));
                checked();
                std::vector<std::uint32_t> pixels(side_size * side_size, packed(s.b));
                side.tex_image(0, side_size, s.c == 3 ? nullptr : pixels.data());
                checked();
                if (s.c == 0 || s.c == 3) {
                    side.tex_parameter(0x2801, 0x2600);
                    checked();
                } else if (s.c == 2) {
                    for (int level = 1, size = side_size / 2; size >= 1; level++, size /= 2) {
                        side.tex_image(level, size, pixels.data());
                        checked();
                    }
                }
                side.bind_texture(0);
                checked();
                break;
            }
            case step::make_buffer: {
                name(object::buffer, s.a) = side.gen(1);
                checked();
                side.bind_buffer(name(object::buffer, s.a));
                checked();
                const std::array<float, 12> quad = cell_quad(s.b);
                side.buffer_data(quad.data(), sizeof(quad));
                checked();
                side.bind_buffer(0);
                checked();
                break;
            }
            case step::make_renderbuffer:
                name(object::renderbuffer, s.a) = side.gen(2);
                checked();
                side.bind_renderbuffer(name(object::renderbuffer, s.a));
                checked();
                side.renderbuffer_storage(s.b == 0 ? 0x8056 : s.b == 1 ? 0x8D62 : 0x81A5);
                checked();
                side.bind_renderbuffer(0);
                checked();
                break;
            case step::make_framebuffer:
                name(object::framebuffer, s.a) = side.gen(3);
                checked();
                break;
            case step::delete_object:
                if (s.c) {
                    bound[s.context] = 0;
                }
                side.remove(s.a, name(s.a, s.b));
                checked();
                name(s.a, s.b) = 0;
                completeness(s.context);
                note("bindings", side.bindings());
                break;
            case step::bind_framebuffer:
                bound[s.context] = s.a;
                side.bind_framebuffer(s.a ? name(object::framebuffer, s.a - 1) : 0);
                checked();
                completeness(s.context);
                break;
            case step::attach_texture:
                side.framebuffer_texture(s.a ? name(object::texture, s.a - 1) : 0);
                checked();
                completeness(s.context);
                break;
            case step::attach_renderbuffer:
                side.framebuffer_renderbuffer(s.b ? 0x8D00 : 0x8CE0, s.a ? name(object::renderbuffer, s.a - 1) : 0);
                checked();
                completeness(s.context);
                break;
            case step::make_shader:
                shader_types[s.a % slots] = s.b;
                name(object::shader, s.a) = side.create_shader(s.b == 0 ? 0x8B31 : 0x8B30);
                checked();
                side.shader_source(name(object::shader, s.a), shader_text(s.b, s.c));
                checked();
                side.compile(name(object::shader, s.a));
                checked();
                break;
            case step::recompile:
                side.shader_source(name(object::shader, s.a), shader_text(shader_types[s.a % slots], s.b));
                checked();
                side.compile(name(object::shader, s.a));
                checked();
                break;
            case step::delete_shader:
                side.delete_shader(name(object::shader, s.a));
                checked();
                break;
            case step::make_program:
                name(object::program, s.a) = side.create_program();
                checked();
                side.bind_position(name(object::program, s.a));
                checked();
                break;
            case step::attach_shader:
                side.attach(name(object::program, s.a), name(object::shader, s.b));
                checked();
                break;
            case step::detach_shader:
                side.detach(name(object::program, s.a), name(object::shader, s.b));
                checked();
                break;
            case step::link:
                side.link(name(object::program, s.a));
                checked();
                break;
            case step::delete_program:
                side.delete_program(name(object::program, s.a));
                checked();
                break;
            case step::draw: {
                if (s.a) {
                    side.use(name(object::program, s.a - 1));
                    checked();
                }
                side.bind_texture(s.b ? name(object::texture, s.b - 1) : 0);
                checked();
                draw_quad(s.c, s.d);
                break;
            }
            case step::redraw:
                side.draw();
                checked();
                break;
            case step::set_uniform:
                side.use(name(object::program, s.a));
                checked();
                side.uniform_colour(name(object::program, s.a), s.b);
                checked();
                break;
            case step::draw_fixed:
                draw_fixed(s);
                break;
            case step::clear:
                note("framebuffer", side.check_framebuffer());
                side.clear(s.a);
                checked();
                break;
            case step::flush:
                side.flush();
                checked();
                break;
            case step::finish:
                side.finish();
                checked();
                break;
            case step::read:
                note("framebuffer", side.check_framebuffer());
                checked();
                note_pixels(side.read());
                checked();
                break;
            default:
                break;
            }
        }
    }
    // Every call's error is read at once: the emulator keeps the last of a call's errors where
    // GL keeps the first.
    void checked() { note("error", side.error()); }
    // The bound framebuffer's completeness, asked for after every bind and every change of its
    // attachments: Mesa's draws in a context go by the completeness that context last found, also
    // from before a change, until something in the context asks for it again.
    void completeness(int context) {
        if (bound[context]) {
            note("framebuffer", side.check_framebuffer());
        }
    }

    void draw_fixed(const step &s) {
        using object = model::object;
        static constexpr unsigned modes[4] = {0x1E01 /* REPLACE */, 0x2100 /* MODULATE */, 0x2101 /* DECAL */,
            0x0104 /* ADD */};
        side.bind_texture(s.a ? name(object::texture, s.a - 1) : 0);
        checked();
        side.capability(0x0DE1, s.a != 0);
        checked();
        side.tex_env(modes[s.d & 3]);
        checked();
        const std::uint32_t colour = s.d >> 6 & 7;
        std::array<float, 24> vertex_colours{};
        for (int v = 0; v < 6; v++) {
            for (int k = 0; k < 4; k++) {
                vertex_colours[std::size_t(v * 4 + k)] = palette[(colour + 1) % palette.size()][k];
            }
        }
        side.colours(s.d >> 2 & 1 ? vertex_colours.data() : nullptr);
        checked();
        side.colour(colour);
        checked();
        const std::uint32_t func = s.d >> 3 & 7;
        side.capability(0x0BC0 /* ALPHA_TEST */, func != 7);
        checked();
        side.alpha_func(0x0200 + func);
        checked();
        side.texcoords(s.a != 0);
        checked();
        draw_quad(s.b, s.c);
    }

    // The quad from the buffer of the slot + 1 (its own cell), or from a client array at the
    // cell when there is none.
    void draw_quad(std::uint32_t buffer, std::uint32_t cell) {
        using object = model::object;
        const std::array<float, 12> quad = cell_quad(cell);
        if (buffer && name(object::buffer, buffer - 1)) {
            side.bind_buffer(name(object::buffer, buffer - 1));
            checked();
            side.positions(nullptr);
            checked();
            side.bind_buffer(0);
            checked();
        } else {
            side.positions(quad.data());
            checked();
        }
        side.draw();
        checked();
    }

    gl_side &side;
    std::vector<std::string> trace;
    std::size_t index = 0;
    std::array<std::array<unsigned, slots>, model::kinds> names{};
    std::array<std::uint32_t, slots> shader_types{};
    std::array<int, 2> surface = {0, 0};
    // The slot + 1 of the framebuffer each context bound last (0 none): what it binds again
    // after clearing the third pbuffer, and whether its completeness is asked for.
    std::array<std::uint32_t, 2> bound = {0, 0};
    bool extra_defined = false;
};

// The first entry where the traces differ, with its neighbourhood; empty when they agree.
inline std::string first_difference(const std::vector<std::string> &a, const std::vector<std::string> &b,
    const std::vector<step> &steps) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            std::ostringstream out;
            out << "emulated: " << a[i] << "\nreference: " << b[i] << "\n";
            if (std::getenv("ULMARO_SWEEP_ALL_STEPS")) {
                for (std::size_t k = i > 40 ? i - 40 : 0; k < i; k++) {
                    out << "  both: " << a[k] << "\n";
                }
            }
            const std::size_t at = std::strtoul(a[i].c_str(), nullptr, 10);
            const std::size_t shown = std::getenv("ULMARO_SWEEP_ALL_STEPS") ? at : 12;
            for (std::size_t k = at > shown ? at - shown : 0; k <= at && k < steps.size(); k++) {
                out << "  " << k << ": " << steps[k].describe() << "\n";
            }
            return out.str();
        }
    }
    if (a.size() != b.size()) {
        return "the traces differ in length";
    }
    return {};
}


// The emulator: the dispatcher's host functions on two guest threads of one process, over the
// OpenGL driver on llvmpipe that runs each list as it is submitted, in submission order.
// The emulator's side of a sweep: a guest process with two threads, each a context's, an arena
// of guest memory for the calls' arguments, and the OpenGL driver on llvmpipe running lists as
// they are submitted. An EGL display is initialised on the first thread.
class two_thread_guest {
public:
    explicit two_thread_guest(const char *name)
        : host(vec2(side_size, side_size), name)
        , machine(name, epoc94, true) {
        machine.d->init_static_strings(&host.driver);
        egl().set_graphics_driver(&host.driver);
        data = make_guest_data(machine.kern(), machine.pr, arena_size);
        threads[0] = machine.thr;
        threads[1] = machine.kern().create<kernel::thread>(machine.kern().get_memory_system(),
            machine.kern().get_ntimer(), machine.pr, kernel::local_access, "second", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
    }

    egl_controller &egl() { return *dispatch::get_egl_controller(machine.sys()); }

protected:
    static constexpr std::uint32_t arena_size = 0x10000;

    ulmaro::system *sys() { return machine.sys(); }
    // The guest thread of the context becomes the kernel's current one, and the arena is free.
    void select(int context) {
        next = 0;
        kernel::thread_scheduler *scheduler = machine.kern().get_thread_scheduler();
        if (scheduler->current_thread() != threads[context]) {
            scheduler->switch_context(scheduler->current_thread(), threads[context]);
        }
    }
    void write(std::uint32_t at, const void *bytes, std::uint32_t size) { machine.pr->get_memory().write(at, bytes, size); }
    std::uint32_t out(std::uint32_t size) {
        const std::uint32_t at = data + next;
        next += (size + 15) & ~15u;
        return at;
    }
    std::uint32_t put(const void *bytes, std::uint32_t size) {
        const std::uint32_t at = out(size);
        write(at, bytes, size);
        return at;
    }
    // Bytes at a place of their own at the arena's end, which the calls' arguments never reach.
    static constexpr std::uint32_t kept_positions = 0;
    static constexpr std::uint32_t kept_colours = 0x40;
    static constexpr std::uint32_t kept_texcoords = 0xC0;
    static constexpr std::uint32_t kept_size = 0x100;
    std::uint32_t keep(std::uint32_t place, const void *bytes, std::uint32_t size) {
        const std::uint32_t at = data + arena_size - kept_size + place;
        write(at, bytes, size);
        return at;
    }
    unsigned word(std::uint32_t at) {
        unsigned value = 0;
        machine.pr->get_memory().read(at, &value, 4);
        return value;
    }

    immediate_gl_host host;
    dispatch_machine machine;
    std::uint32_t data = 0;
    std::uint32_t next = 0;
    kernel::thread *threads[2] = {};
};

class emulated_side final : public gl_side, public two_thread_guest {
public:
    explicit emulated_side(bool es1, std::uint64_t budget = 0)
        : two_thread_guest("gl_identity_sweep")
        , es1(es1) {
        if (budget) {
            egl().graphics_memory->set_limit(budget);
        }
        display = dispatch::eglGetDisplay(sys(), 0);
        dispatch::eglInitialize(sys(), display, guest_span<int>(), guest_span<int>());
        config = es1 ? 0x6 : 0xE;
        for (int ctx = 0; ctx < 2; ctx++) {
            select(ctx);
            surfaces[ctx] = pbuffer();
            const int version[] = {0x3098, es1 ? 1 : 2, 0x3038};
            contexts[ctx] = dispatch::eglCreateContext(sys(), display, config, ctx ? contexts[0] : 0,
                ptr<const int>(put(version, sizeof(version))));
            make_current(ctx, 0);
        }
    }
    ~emulated_side() override {
        for (int ctx = 0; ctx < 2; ctx++) {
            select(ctx);
            dispatch::eglMakeCurrent(sys(), display, 0, 0, 0);
        }
        for (const unsigned c : contexts) {
            dispatch::eglDestroyContext(sys(), display, c);
        }
    }

    void on(int context, const std::function<void()> &calls) override {
        select(context);
        calls();
    }
    unsigned make_extra_surface() override {
        next = 0;
        extra = pbuffer();
        return extra != 0;
    }
    unsigned destroy_extra_surface() override {
        const unsigned done = dispatch::eglDestroySurface(sys(), display, extra);
        extra = 0;
        return done;
    }
    unsigned make_current(int context, int surface) override {
        select(context);
        const unsigned s = surface == 0 ? surfaces[context] : surface == 1 ? extra : 0;
        return dispatch::eglMakeCurrent(sys(), display, s, s, s ? contexts[context] : 0);
    }

    unsigned gen(unsigned kind) override {
        const std::uint32_t at = out(4);
        using gen_function = void (*)(system *, int, ptr<unsigned>);
        static constexpr gen_function makers[4] = {dispatch::glGenTextures, dispatch::glGenBuffers,
            dispatch::glGenRenderbuffers, dispatch::glGenFramebuffers};
        makers[kind](sys(), 1, ptr<unsigned>(at));
        return word(at);
    }
    void remove(unsigned kind, unsigned name) override {
        const ptr<const unsigned> at(put(&name, 4));
        switch (kind) {
        case 0:
            return dispatch::glDeleteTextures(sys(), 1, at);
        case 1:
            return dispatch::glDeleteBuffers(sys(), 1, at);
        case 2:
            return dispatch::glDeleteRenderbuffers(sys(), 1, at);
        default:
            return dispatch::glDeleteFramebuffers(sys(), 1, at);
        }
    }
    void bind_texture(unsigned name) override {
        dispatch::glActiveTexture(sys(), 0x84C0);
        dispatch::glBindTexture(sys(), 0x0DE1, name);
    }
    void tex_image(int level, int size, const void *pixels) override {
        dispatch::glTexImage2D(sys(), 0x0DE1, level, 0x1908, size, size, 0, 0x1908, 0x1401,
            ptr<const void>(pixels ? put(pixels, std::uint32_t(size * size * 4)) : 0));
    }
    void tex_parameter(unsigned pname, int value) override { dispatch::glTexParameteri(sys(), 0x0DE1, pname, value); }
    void bind_buffer(unsigned name) override { dispatch::glBindBuffer(sys(), 0x8892, name); }
    void buffer_data(const void *bytes, int size) override {
        dispatch::glBufferData(sys(), 0x8892, size, ptr<const void>(put(bytes, std::uint32_t(size))), 0x88E4);
    }
    void bind_renderbuffer(unsigned name) override { dispatch::glBindRenderbuffer(sys(), 0x8D41, name); }
    void renderbuffer_storage(unsigned format) override {
        dispatch::glRenderbufferStorage(sys(), 0x8D41, format, side_size, side_size);
    }
    void bind_framebuffer(unsigned name) override {
        if (!es1) {
            dispatch::glBindFramebuffer(sys(), 0x8D40, name);
        }
    }
    void framebuffer_texture(unsigned texture) override {
        dispatch::glFramebufferTexture2D(sys(), 0x8D40, 0x8CE0, 0x0DE1, texture);
    }
    void framebuffer_renderbuffer(unsigned attachment, unsigned renderbuffer) override {
        dispatch::glFramebufferRenderbuffer(sys(), 0x8D40, attachment, 0x8D41, renderbuffer);
    }
    unsigned check_framebuffer() override { return es1 ? 0x8CD5 : dispatch::glCheckFramebufferStatus(sys(), 0x8D40); }
    unsigned create_shader(unsigned type) override { return dispatch::glCreateShader(sys(), type); }
    void shader_source(unsigned shader, const std::string &text) override {
        const std::uint32_t string = put(text.c_str(), std::uint32_t(text.size() + 1));
        dispatch::glShaderSource(sys(), shader, 1, ptr<const unsigned>(put(&string, 4)), ptr<const int>(0));
    }
    void compile(unsigned shader) override { dispatch::glCompileShader(sys(), shader); }
    void delete_shader(unsigned shader) override { dispatch::glDeleteShader(sys(), shader); }
    unsigned create_program() override { return dispatch::glCreateProgram(sys()); }
    void attach(unsigned program, unsigned shader) override { dispatch::glAttachShader(sys(), program, shader); }
    void detach(unsigned program, unsigned shader) override { dispatch::glDetachShader(sys(), program, shader); }
    void bind_position(unsigned program) override {
        dispatch::glBindAttribLocation(sys(), program, 0, ptr<const char>(put("a_pos", 6)));
    }
    void link(unsigned program) override { dispatch::glLinkProgram(sys(), program); }
    void use(unsigned program) override { dispatch::glUseProgram(sys(), program); }
    void delete_program(unsigned program) override { dispatch::glDeleteProgram(sys(), program); }
    void uniform_colour(unsigned program, std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        const int location = dispatch::glGetUniformLocation(sys(), program, ptr<const char>(put("u_colour", 9)));
        dispatch::glUniform4f(sys(), location, v[0], v[1], v[2], v[3]);
    }
    void positions(const float *client) override {
        // Client arrays stay where they were given until the next, as the guest's would: a draw
        // with what is bound reads them again.
        const std::uint32_t at = client ? keep(kept_positions, client, 48) : 0;
        if (es1) {
            dispatch::glVertexPointer(sys(), 2, 0x1406, 0, at);
            dispatch::glEnableClientState(sys(), 0x8074);
        } else {
            dispatch::glVertexAttribPointer(sys(), 0, 2, 0x1406, false, 0, at);
            dispatch::glEnableVertexAttribArray(sys(), 0);
        }
    }
    void texcoords(bool on) override {
        if (on) {
            dispatch::glTexCoordPointer(sys(), 2, 0x1406, 0, keep(kept_texcoords, quad_coordinates, sizeof(quad_coordinates)));
            dispatch::glEnableClientState(sys(), 0x8078);
        } else {
            dispatch::glDisableClientState(sys(), 0x8078);
        }
    }
    void colours(const float *client) override {
        if (client) {
            dispatch::glColorPointer(sys(), 4, 0x1406, 0, keep(kept_colours, client, 96));
            dispatch::glEnableClientState(sys(), 0x8076);
        } else {
            dispatch::glDisableClientState(sys(), 0x8076);
        }
    }
    void colour(std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        dispatch::glColor4f(sys(), v[0], v[1], v[2], v[3]);
    }
    void capability(unsigned cap, bool on) override { (on ? dispatch::glEnable : dispatch::glDisable)(sys(), cap); }
    void tex_env(unsigned mode) override { dispatch::glTexEnvi(sys(), 0x2300, 0x2200, int(mode)); }
    void alpha_func(unsigned func) override { dispatch::glAlphaFunc(sys(), func, 0.5f); }
    void draw() override { dispatch::glDrawArrays(sys(), 4, 0, 6); }
    void clear(std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        dispatch::glClearColor(sys(), v[0], v[1], v[2], v[3]);
        dispatch::glClear(sys(), 0x4000);
    }
    void flush() override { dispatch::glFlush(sys()); }
    void finish() override { dispatch::glFinish(sys()); }
    std::vector<std::uint8_t> read() override {
        const std::uint32_t n = side_size * side_size * 4;
        const std::uint32_t at = out(n);
        std::vector<std::uint8_t> pixels(n, 0);
        write(at, pixels.data(), n);
        dispatch::glReadPixels(sys(), 0, 0, side_size, side_size, 0x1908, 0x1401, ptr<void>(at));
        machine.pr->get_memory().read(at, pixels.data(), n);
        return pixels;
    }
    unsigned error() override { return dispatch::glGetError(sys()); }
    unsigned bindings() override {
        const auto held = [&](unsigned pname) {
            const std::uint32_t at = out(4);
            write(at, "\0\0\0\0", 4);
            dispatch::glGetIntegerv(sys(), pname, ptr<int>(at));
            return word(at) != 0;
        };
        if (es1) {
            return (held(0x8069) ? 1u : 0u) | (held(0x8896) ? 2u : 0u);
        }
        const std::uint32_t at = out(4);
        write(at, "\0\0\0\0", 4);
        dispatch::glGetVertexAttribiv(sys(), 0, 0x889F, ptr<int>(at));
        return (held(0x8069) ? 1u : 0u) | (word(at) ? 2u : 0u) | (held(0x8CA6) ? 4u : 0u);
    }

private:
    unsigned pbuffer() {
        const int attributes[] = {0x3057, side_size, 0x3056, side_size, 0x3038};
        return dispatch::eglCreatePbufferSurface(sys(), display, config, ptr<const int>(put(attributes, sizeof(attributes))));
    }

    bool es1;
    unsigned display = 0;
    unsigned config = 0;
    unsigned surfaces[2] = {};
    unsigned contexts[2] = {};
    unsigned extra = 0;
};

// Mesa's own OpenGL ES: two contexts of one share group, each current on a host thread of its
// own with its pbuffer.
class mesa_side final : public gl_side {
public:
    explicit mesa_side(bool es1)
        : es1(es1) {
        auto get_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        eglInitialize(display, nullptr, nullptr);
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
            es1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
            EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLint count = 0;
        eglChooseConfig(display, wanted, &config, 1, &count);
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, es1 ? 1 : 2, EGL_NONE};
        for (int ctx = 0; ctx < 2; ctx++) {
            surfaces[ctx] = pbuffer();
            contexts[ctx] = eglCreateContext(display, config, ctx ? contexts[0] : EGL_NO_CONTEXT, version);
            workers[ctx] = std::make_unique<worker>();
            make_current(ctx, 0);
        }
    }
    ~mesa_side() override {
        for (int ctx = 0; ctx < 2; ctx++) {
            on(ctx, [&] { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); });
            workers[ctx].reset();
            eglDestroyContext(display, contexts[ctx]);
            eglDestroySurface(display, surfaces[ctx]);
        }
        if (extra != EGL_NO_SURFACE) {
            eglDestroySurface(display, extra);
        }
    }
    bool usable() const { return contexts[0] != EGL_NO_CONTEXT && contexts[1] != EGL_NO_CONTEXT; }

    void on(int context, const std::function<void()> &calls) override { workers[context]->run(calls); }
    unsigned make_extra_surface() override {
        extra = pbuffer();
        return extra != EGL_NO_SURFACE;
    }
    unsigned destroy_extra_surface() override {
        const unsigned done = eglDestroySurface(display, extra);
        extra = EGL_NO_SURFACE;
        return done;
    }
    unsigned make_current(int context, int surface) override {
        unsigned done = 0;
        on(context, [&] {
            const EGLSurface s = surface == 0 ? surfaces[context] : surface == 1 ? extra : EGL_NO_SURFACE;
            done = eglMakeCurrent(display, s, s, s != EGL_NO_SURFACE ? contexts[context] : EGL_NO_CONTEXT);
        });
        return done;
    }

    unsigned gen(unsigned kind) override {
        static const char *const names[4] = {"glGenTextures", "glGenBuffers", "glGenRenderbuffers", "glGenFramebuffers"};
        unsigned name = 0;
        gl<void (*)(int, unsigned *)>(names[kind])(1, &name);
        return name;
    }
    void remove(unsigned kind, unsigned name) override {
        static const char *const names[4] = {"glDeleteTextures", "glDeleteBuffers", "glDeleteRenderbuffers",
            "glDeleteFramebuffers"};
        gl<void (*)(int, const unsigned *)>(names[kind])(1, &name);
        finish();
    }
    void bind_texture(unsigned name) override {
        gl<void (*)(unsigned)>("glActiveTexture")(0x84C0);
        gl<void (*)(unsigned, unsigned)>("glBindTexture")(0x0DE1, name);
    }
    void tex_image(int level, int size, const void *pixels) override {
        gl<void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *)>("glTexImage2D")(0x0DE1, level,
            0x1908, size, size, 0, 0x1908, 0x1401, pixels);
    }
    void tex_parameter(unsigned pname, int value) override {
        gl<void (*)(unsigned, unsigned, int)>("glTexParameteri")(0x0DE1, pname, value);
    }
    void bind_buffer(unsigned name) override { gl<void (*)(unsigned, unsigned)>("glBindBuffer")(0x8892, name); }
    void buffer_data(const void *bytes, int size) override {
        gl<void (*)(unsigned, long, const void *, unsigned)>("glBufferData")(0x8892, size, bytes, 0x88E4);
    }
    void bind_renderbuffer(unsigned name) override {
        gl<void (*)(unsigned, unsigned)>("glBindRenderbuffer")(0x8D41, name);
    }
    void renderbuffer_storage(unsigned format) override {
        gl<void (*)(unsigned, unsigned, int, int)>("glRenderbufferStorage")(0x8D41, format, side_size, side_size);
    }
    void bind_framebuffer(unsigned name) override {
        if (!es1) {
            gl<void (*)(unsigned, unsigned)>("glBindFramebuffer")(0x8D40, name);
        }
    }
    void framebuffer_texture(unsigned texture) override {
        gl<void (*)(unsigned, unsigned, unsigned, unsigned, int)>("glFramebufferTexture2D")(0x8D40, 0x8CE0, 0x0DE1,
            texture, 0);
    }
    void framebuffer_renderbuffer(unsigned attachment, unsigned renderbuffer) override {
        gl<void (*)(unsigned, unsigned, unsigned, unsigned)>("glFramebufferRenderbuffer")(0x8D40, attachment, 0x8D41,
            renderbuffer);
    }
    unsigned check_framebuffer() override {
        return es1 ? 0x8CD5 : gl<unsigned (*)(unsigned)>("glCheckFramebufferStatus")(0x8D40);
    }
    unsigned create_shader(unsigned type) override { return gl<unsigned (*)(unsigned)>("glCreateShader")(type); }
    void shader_source(unsigned shader, const std::string &text) override {
        const char *string = text.c_str();
        gl<void (*)(unsigned, int, const char *const *, const int *)>("glShaderSource")(shader, 1, &string, nullptr);
    }
    void compile(unsigned shader) override { gl<void (*)(unsigned)>("glCompileShader")(shader); }
    void delete_shader(unsigned shader) override { gl<void (*)(unsigned)>("glDeleteShader")(shader); }
    unsigned create_program() override { return gl<unsigned (*)()>("glCreateProgram")(); }
    void attach(unsigned program, unsigned shader) override {
        gl<void (*)(unsigned, unsigned)>("glAttachShader")(program, shader);
    }
    void detach(unsigned program, unsigned shader) override {
        gl<void (*)(unsigned, unsigned)>("glDetachShader")(program, shader);
    }
    void bind_position(unsigned program) override {
        gl<void (*)(unsigned, unsigned, const char *)>("glBindAttribLocation")(program, 0, "a_pos");
    }
    void link(unsigned program) override { gl<void (*)(unsigned)>("glLinkProgram")(program); }
    void use(unsigned program) override { gl<void (*)(unsigned)>("glUseProgram")(program); }
    void delete_program(unsigned program) override { gl<void (*)(unsigned)>("glDeleteProgram")(program); }
    void uniform_colour(unsigned program, std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        const int location = gl<int (*)(unsigned, const char *)>("glGetUniformLocation")(program, "u_colour");
        gl<void (*)(int, float, float, float, float)>("glUniform4f")(location, v[0], v[1], v[2], v[3]);
    }
    void positions(const float *client) override {
        if (client) {
            std::memcpy(position_copy, client, sizeof(position_copy));
        }
        const void *at = client ? static_cast<const void *>(position_copy) : nullptr;
        if (es1) {
            gl<void (*)(int, unsigned, int, const void *)>("glVertexPointer")(2, 0x1406, 0, at);
            gl<void (*)(unsigned)>("glEnableClientState")(0x8074);
        } else {
            gl<void (*)(unsigned, int, unsigned, unsigned char, int, const void *)>("glVertexAttribPointer")(0, 2,
                0x1406, 0, 0, at);
            gl<void (*)(unsigned)>("glEnableVertexAttribArray")(0);
        }
    }
    void texcoords(bool on) override {
        if (on) {
            gl<void (*)(int, unsigned, int, const void *)>("glTexCoordPointer")(2, 0x1406, 0, quad_coordinates);
            gl<void (*)(unsigned)>("glEnableClientState")(0x8078);
        } else {
            gl<void (*)(unsigned)>("glDisableClientState")(0x8078);
        }
    }
    void colours(const float *client) override {
        if (client) {
            std::memcpy(colour_copy, client, sizeof(colour_copy));
            gl<void (*)(int, unsigned, int, const void *)>("glColorPointer")(4, 0x1406, 0, colour_copy);
            gl<void (*)(unsigned)>("glEnableClientState")(0x8076);
        } else {
            gl<void (*)(unsigned)>("glDisableClientState")(0x8076);
        }
    }
    void colour(std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        gl<void (*)(float, float, float, float)>("glColor4f")(v[0], v[1], v[2], v[3]);
    }
    void capability(unsigned cap, bool on) override { gl<void (*)(unsigned)>(on ? "glEnable" : "glDisable")(cap); }
    void tex_env(unsigned mode) override { gl<void (*)(unsigned, unsigned, int)>("glTexEnvi")(0x2300, 0x2200, int(mode)); }
    void alpha_func(unsigned func) override { gl<void (*)(unsigned, float)>("glAlphaFunc")(func, 0.5f); }
    void draw() override { gl<void (*)(unsigned, int, int)>("glDrawArrays")(4, 0, 6); }
    void clear(std::uint32_t c) override {
        const auto &v = palette[c % palette.size()];
        gl<void (*)(float, float, float, float)>("glClearColor")(v[0], v[1], v[2], v[3]);
        gl<void (*)(unsigned)>("glClear")(0x4000);
    }
    void flush() override { gl<void (*)()>("glFlush")(); }
    void finish() override { gl<void (*)()>("glFinish")(); }
    std::vector<std::uint8_t> read() override {
        std::vector<std::uint8_t> pixels(side_size * side_size * 4, 0);
        gl<void (*)(int, int, int, int, unsigned, unsigned, void *)>("glReadPixels")(0, 0, side_size, side_size, 0x1908,
            0x1401, pixels.data());
        return pixels;
    }
    unsigned error() override { return gl<unsigned (*)()>("glGetError")(); }
    unsigned bindings() override {
        const auto held = [&](unsigned pname) {
            int value = 0;
            gl<void (*)(unsigned, int *)>("glGetIntegerv")(pname, &value);
            return value != 0;
        };
        if (es1) {
            return (held(0x8069) ? 1u : 0u) | (held(0x8896) ? 2u : 0u);
        }
        int buffer = 0;
        gl<void (*)(unsigned, unsigned, int *)>("glGetVertexAttribiv")(0, 0x889F, &buffer);
        return (held(0x8069) ? 1u : 0u) | (buffer ? 2u : 0u) | (held(0x8CA6) ? 4u : 0u);
    }

private:
    template <typename F> static F gl(const char *name) { return reinterpret_cast<F>(eglGetProcAddress(name)); }

    // A host thread that runs what it is given, one call at a time, and waits for more.
    class worker {
    public:
        worker()
            : thread([this] { loop(); }) {}
        ~worker() {
            run({});
            thread.join();
        }
        void run(const std::function<void()> &calls) {
            std::unique_lock lock(mutex);
            task = calls ? calls : std::function<void()>([this] { stopping = true; });
            pending = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !pending; });
        }

    private:
        void loop() {
            std::unique_lock lock(mutex);
            while (!stopping) {
                changed.wait(lock, [this] { return pending; });
                task();
                pending = false;
                changed.notify_all();
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> task;
        bool pending = false;
        bool stopping = false;
        std::thread thread;
    };

    EGLSurface pbuffer() {
        const EGLint attributes[] = {EGL_WIDTH, side_size, EGL_HEIGHT, side_size, EGL_NONE};
        return eglCreatePbufferSurface(display, config, attributes);
    }

    bool es1;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLSurface surfaces[2] = {EGL_NO_SURFACE, EGL_NO_SURFACE};
    EGLContext contexts[2] = {EGL_NO_CONTEXT, EGL_NO_CONTEXT};
    EGLSurface extra = EGL_NO_SURFACE;
    std::unique_ptr<worker> workers[2];
    float position_copy[12] = {};
    float colour_copy[24] = {};
};

// One sequence of the seed's choices on both implementations: the first difference of their
// traces, empty when they agree.
inline std::string sweep_gl(choices &pick, bool es1, std::size_t length, std::uint64_t emulated_budget = 0) {
    generator made(pick, es1);
    const std::vector<step> steps = made.sequence(length);
    std::vector<std::string> emulated;
    {
        emulated_side side(es1, emulated_budget);
        runner run(side);
        emulated = run.run(steps);
    }
    std::vector<std::string> reference;
    {
        mesa_side side(es1);
        if (!side.usable()) {
            return "Mesa made no shared OpenGL ES contexts";
        }
        runner run(side);
        reference = run.run(steps);
    }
    return first_difference(emulated, reference, steps);
}
}  // namespace ulmaro::test::sweep
