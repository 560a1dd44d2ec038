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
// The sequences stay within what GL defines for shared objects: an object changed in one context
// is used in the other only after the first flushed (the generator adds the flush), a draw binds
// its program and texture anew, and nothing is deleted while the other context still has it
// bound or a framebuffer other than the deleter's bound one attaches it (GL keeps such an object
// alive past its deletion, which the emulator does not). Names differ between the two
// implementations: the calls name objects by their place in the model.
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
            "draw fixed"};
        std::ostringstream out;
        out << names[what] << " on " << context << " (" << a << ", " << b << ", " << c << ", " << d << ")";
        return out.str();
    }
};

// The model the generator keeps, in slots per kind: whether each is made, and what uses it.
struct model {
    // Object kinds of the slots.
    enum object : std::uint32_t { texture, buffer, renderbuffer, framebuffer, shader, program, kinds };
    struct slot {
        bool made = false;
        // The context whose unflushed commands changed it, or -1.
        int changed_by = -1;
        // Framebuffer: what its colour and depth attachments are (kind, slot), or none.
        int colour_kind = -1, colour_slot = -1, depth_slot = -1;
        // Shader: vertex (0) or fragment; program: the shaders attached (slot or -1).
        std::uint32_t shader_type = 0;
        int vertex = -1, fragment = -1;
        // Program: whether its last link had both stages attached (and so succeeded).
        bool linked = false;
        // Framebuffer: counts the changes of its attachments.
        int revision = 0;
        // Program: the context that made it, and the contexts (bits) that drew with it.
        int maker = -1;
        int drawn_by = 0;
    };
    std::array<std::array<slot, slots>, kinds> objects;
    // Per context: the framebuffer slot bound (-1 none), the program current, the surface.
    std::array<int, 2> bound_framebuffer = {-1, -1};
    // The revision of the bound framebuffer each context has seen: a change another context
    // made shows only once the framebuffer is bound again.
    std::array<int, 2> bound_revision = {0, 0};
    std::array<int, 2> current_program = {-1, -1};
    std::array<int, 2> surface = {0, 0};
    bool extra_surface = false;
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

    model::slot &at(std::uint32_t kind, std::uint32_t s) { return m.objects[kind][s % slots]; }

    // The other context's pending changes to the object reach the driver first.
    void used(std::vector<step> &out, int context, std::uint32_t kind, std::uint32_t s) {
        model::slot &o = at(kind, s);
        if (o.changed_by >= 0 && o.changed_by != context) {
            flush_context(out, o.changed_by);
        }
        if (kind == object::framebuffer) {
            if (o.colour_kind >= 0 && o.colour_slot >= 0) {
                used(out, context, std::uint32_t(o.colour_kind), std::uint32_t(o.colour_slot));
            }
            if (o.depth_slot >= 0) {
                used(out, context, object::renderbuffer, std::uint32_t(o.depth_slot));
            }
        }
        if (kind == object::program) {
            for (const int shader : {o.vertex, o.fragment}) {
                if (shader >= 0) {
                    used(out, context, object::shader, std::uint32_t(shader));
                }
            }
        }
    }
    void changed(int context, std::uint32_t kind, std::uint32_t s) { at(kind, s).changed_by = context; }
    // What the context changed has reached the driver.
    void flushed(int context) {
        for (auto &kind : m.objects) {
            for (model::slot &o : kind) {
                if (o.changed_by == context) {
                    o.changed_by = -1;
                }
            }
        }
    }
    void flush_context(std::vector<step> &out, int context) {
        out.push_back({step::flush, context});
        flushed(context);
    }
    // What a context draws into: its bound framebuffer's attachments change.
    void drawn_into(int context) {
        if (m.bound_framebuffer[context] < 0) {
            return;
        }
        const model::slot &fb = at(object::framebuffer, std::uint32_t(m.bound_framebuffer[context]));
        if (fb.colour_kind >= 0 && fb.colour_slot >= 0) {
            changed(context, std::uint32_t(fb.colour_kind), std::uint32_t(fb.colour_slot));
        }
    }
    // Whether deleting the object leaves GL nothing to keep alive past its deletion.
    bool deletable(int context, std::uint32_t kind, std::uint32_t s) {
        for (std::uint32_t f = 0; f < slots; f++) {
            const model::slot &fb = at(object::framebuffer, f);
            if (!fb.made) {
                continue;
            }
            const bool attaches = (int(kind) == fb.colour_kind && int(s) == fb.colour_slot) ||
                                  (kind == object::renderbuffer && int(s) == fb.depth_slot);
            if (attaches && m.bound_framebuffer[context] != int(f)) {
                return false;
            }
            if (kind == object::framebuffer && int(s) == m.bound_framebuffer[1 - context]) {
                return false;
            }
        }
        return true;
    }
    void forget_attachments_of(int context, std::uint32_t kind, std::uint32_t s) {
        if (m.bound_framebuffer[context] < 0) {
            return;
        }
        model::slot &fb = at(object::framebuffer, std::uint32_t(m.bound_framebuffer[context]));
        if (fb.colour_kind == int(kind) && fb.colour_slot == int(s)) {
            fb.colour_kind = fb.colour_slot = -1;
            revised(context);
        }
        if (kind == object::renderbuffer && fb.depth_slot == int(s)) {
            fb.depth_slot = -1;
            revised(context);
        }
    }
    std::int32_t made_slot(std::uint32_t kind) {
        const std::uint32_t start = pick.below(slots);
        for (std::uint32_t i = 0; i < slots; i++) {
            const std::uint32_t s = (start + i) % slots;
            if (at(kind, s).made) {
                return std::int32_t(s);
            }
        }
        return -1;
    }
    std::int32_t free_slot(std::uint32_t kind) {
        const std::uint32_t start = pick.below(slots);
        for (std::uint32_t i = 0; i < slots; i++) {
            const std::uint32_t s = (start + i) % slots;
            if (!at(kind, s).made) {
                return std::int32_t(s);
            }
        }
        return -1;
    }

    void next(std::vector<step> &out) {
        const int ctx = int(pick.below(2));
        if (m.surface[ctx] == 2) {
            // Without a surface a context makes no GL calls here: made current again first.
            out.push_back({step::make_current, ctx, std::uint32_t(extra_free(ctx) ? pick.below(2) : 0)});
            m.surface[ctx] = int(out.back().a);
            return;
        }
        const std::uint32_t roll = pick.below(m.es1 ? 58 : 100);
        std::uint32_t kind;
        if (m.es1) {
            // ES 1.1: textures and buffers, fixed-function draws.
            if (roll < 10) {
                return make_object(out, ctx, object::texture);
            }
            if (roll < 15) {
                return make_object(out, ctx, object::buffer);
            }
            if (roll < 22) {
                return delete_one(out, ctx, pick.chance(70) ? object::texture : object::buffer);
            }
            if (roll < 40) {
                return draw_fixed(out, ctx);
            }
            return common(out, ctx, roll - 40);
        }
        if (roll < 8) {
            return make_object(out, ctx, object::texture);
        }
        if (roll < 11) {
            return make_object(out, ctx, object::buffer);
        }
        if (roll < 13) {
            return make_object(out, ctx, object::renderbuffer);
        }
        if (roll < 15) {
            return make_object(out, ctx, object::framebuffer);
        }
        if (roll < 22) {
            kind = pick.below(4);
            return delete_one(out, ctx, kind);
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
                out.push_back({step::recompile, ctx, std::uint32_t(s), pick.below(10)});
                changed(ctx, object::shader, std::uint32_t(s));
            }
            return;
        }
        if (roll < 43) {
            const std::int32_t s = made_slot(object::shader);
            if (s >= 0) {
                out.push_back({step::delete_shader, ctx, std::uint32_t(s)});
                at(object::shader, std::uint32_t(s)).made = false;
                for (model::slot &p : m.objects[object::program]) {
                    if (p.vertex == s) {
                        p.vertex = -2;
                    }
                    if (p.fragment == s) {
                        p.fragment = -2;
                    }
                }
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
            if (p >= 0 && own_program(ctx, std::uint32_t(p))) {
                used(out, ctx, object::program, std::uint32_t(p));
                out.push_back({step::link, ctx, std::uint32_t(p)});
                model::slot &program = at(object::program, std::uint32_t(p));
                program.linked = program.vertex != -1 && program.fragment != -1;
                changed(ctx, object::program, std::uint32_t(p));
            }
            return;
        }
        if (roll < 60) {
            const std::int32_t p = made_slot(object::program);
            if (p >= 0 && own_program(ctx, std::uint32_t(p))) {
                out.push_back({step::delete_program, ctx, std::uint32_t(p)});
                at(object::program, std::uint32_t(p)).made = false;
            }
            return;
        }
        if (roll < 75) {
            return draw(out, ctx);
        }
        return common(out, ctx, roll - 75);
    }

    // Whether the context may link or delete the program: only the context that made it, and
    // only while the other context never drew with it (so never has it current, which GL keeps
    // alive past a delete). Mesa's llvmpipe crashes in a context's next draw, with any program,
    // after the other context linked again or deleted a program the first one linked or drew with.
    bool own_program(int ctx, std::uint32_t p) {
        const model::slot &program = at(object::program, p);
        return program.maker == ctx && (program.drawn_by & (1 << (1 - ctx))) == 0;
    }

    // Whether the third pbuffer is there and not current with the other context (EGL binds a
    // surface to one context at a time).
    bool extra_free(int ctx) const { return m.extra_surface && m.surface[1 - ctx] != 1; }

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
            out.push_back({step::make_current, ctx, surface});
            m.surface[ctx] = int(surface);
            if (surface == 2) {
                flushed(ctx);
            }
        } else if (roll < 15) {
            if (!m.extra_surface) {
                out.push_back({step::make_surface, ctx});
                m.extra_surface = true;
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
        if (bound >= 0) {
            used(out, ctx, object::framebuffer, std::uint32_t(bound));
            if (m.bound_revision[ctx] != at(object::framebuffer, std::uint32_t(bound)).revision) {
                // By way of the default framebuffer: Mesa takes binding the bound framebuffer
                // again as no change, and keeps the completeness it found before the other
                // context changed the attachments.
                out.push_back({step::bind_framebuffer, ctx, 0});
                out.push_back({step::bind_framebuffer, ctx, std::uint32_t(bound + 1)});
                m.bound_revision[ctx] = at(object::framebuffer, std::uint32_t(bound)).revision;
            }
        }
    }
    // The context changed the attachments of its bound framebuffer, and sees it.
    void revised(int ctx) {
        model::slot &fb = at(object::framebuffer, std::uint32_t(m.bound_framebuffer[ctx]));
        fb.revision++;
        m.bound_revision[ctx] = fb.revision;
    }

    void make_object(std::vector<step> &out, int ctx, std::uint32_t kind) {
        const std::int32_t s = free_slot(kind);
        if (s < 0) {
            return delete_one(out, ctx, kind);
        }
        step made{};
        made.context = ctx;
        made.a = std::uint32_t(s);
        switch (kind) {
        case object::texture:
            // Colour, and how complete: its first level sampled nearest (0), the first level alone
            // under the mipmapped default (1, incomplete), the whole chain under it (2).
            made.what = step::make_texture;
            made.b = pick.below(palette.size());
            made.c = pick.below(3);
            // ES 1.1: complete textures only; the emulator samples an incomplete one as black
            // where GL takes texturing on its unit as disabled.
            if (m.es1 && made.c == 1) {
                made.c = 2;
            }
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
        at(kind, std::uint32_t(s)).made = true;
        at(kind, std::uint32_t(s)).colour_kind = -1;
        at(kind, std::uint32_t(s)).depth_slot = -1;
        // The renderbuffer's format: colour (0, 1) or depth (2).
        at(kind, std::uint32_t(s)).shader_type = made.b;
        changed(ctx, kind, std::uint32_t(s));
    }

    void delete_one(std::vector<step> &out, int ctx, std::uint32_t kind) {
        const std::int32_t s = made_slot(kind);
        if (s < 0 || !deletable(ctx, kind, std::uint32_t(s))) {
            return;
        }
        out.push_back({step::delete_object, ctx, kind, std::uint32_t(s)});
        at(kind, std::uint32_t(s)) = model::slot{};
        forget_attachments_of(ctx, kind, std::uint32_t(s));
        if (kind == object::framebuffer && m.bound_framebuffer[ctx] == s) {
            m.bound_framebuffer[ctx] = -1;
        }
    }

    void bind_fb(std::vector<step> &out, int ctx) {
        const std::int32_t s = pick.chance(25) ? -1 : made_slot(object::framebuffer);
        if (s >= 0) {
            used(out, ctx, object::framebuffer, std::uint32_t(s));
            if (s == m.bound_framebuffer[ctx] && m.bound_revision[ctx] != at(object::framebuffer, std::uint32_t(s)).revision) {
                // As in used_target: Mesa sees the other context's changes only through another binding.
                out.push_back({step::bind_framebuffer, ctx, 0});
            }
        }
        out.push_back({step::bind_framebuffer, ctx, std::uint32_t(s + 1)});
        m.bound_framebuffer[ctx] = s;
        if (s >= 0) {
            m.bound_revision[ctx] = at(object::framebuffer, std::uint32_t(s)).revision;
        }
    }

    void attach(std::vector<step> &out, int ctx) {
        const bool renderbuffer = pick.chance(40);
        const std::uint32_t kind = renderbuffer ? object::renderbuffer : object::texture;
        const std::int32_t s = pick.chance(15) ? -1 : made_slot(kind);
        if (s >= 0) {
            used(out, ctx, kind, std::uint32_t(s));
        }
        if (m.bound_framebuffer[ctx] >= 0) {
            // What the other context drew into the framebuffer reaches the driver before its
            // attachments change: GL leaves commands another context has not flushed undefined
            // against the change.
            used(out, ctx, object::framebuffer, std::uint32_t(m.bound_framebuffer[ctx]));
        }
        const bool depth = renderbuffer && s >= 0 && at(kind, std::uint32_t(s)).shader_type == 2;
        out.push_back({renderbuffer ? step::attach_renderbuffer : step::attach_texture, ctx, std::uint32_t(s + 1),
            depth ? 1u : 0u});
        if (m.bound_framebuffer[ctx] >= 0) {
            model::slot &fb = at(object::framebuffer, std::uint32_t(m.bound_framebuffer[ctx]));
            if (depth) {
                fb.depth_slot = s;
            } else {
                fb.colour_kind = s >= 0 ? int(kind) : -1;
                fb.colour_slot = s;
            }
            revised(ctx);
            changed(ctx, object::framebuffer, std::uint32_t(m.bound_framebuffer[ctx]));
        }
    }

    void make_shader(std::vector<step> &out, int ctx) {
        const std::int32_t s = free_slot(object::shader);
        if (s < 0) {
            return;
        }
        // Vertex (0) or fragment (1); the source variant.
        const std::uint32_t type = pick.below(2);
        out.push_back({step::make_shader, ctx, std::uint32_t(s), type, pick.below(10)});
        at(object::shader, std::uint32_t(s)) = model::slot{};
        at(object::shader, std::uint32_t(s)).made = true;
        at(object::shader, std::uint32_t(s)).shader_type = type;
        changed(ctx, object::shader, std::uint32_t(s));
    }

    void make_program(std::vector<step> &out, int ctx) {
        const std::int32_t p = free_slot(object::program);
        if (p < 0) {
            return;
        }
        out.push_back({step::make_program, ctx, std::uint32_t(p)});
        at(object::program, std::uint32_t(p)) = model::slot{};
        at(object::program, std::uint32_t(p)).made = true;
        at(object::program, std::uint32_t(p)).maker = ctx;
        changed(ctx, object::program, std::uint32_t(p));
    }

    void attach_shader(std::vector<step> &out, int ctx) {
        const std::int32_t p = made_slot(object::program);
        const std::int32_t s = made_slot(object::shader);
        if (p < 0 || s < 0) {
            return;
        }
        model::slot &program = at(object::program, std::uint32_t(p));
        int &held = at(object::shader, std::uint32_t(s)).shader_type == 0 ? program.vertex : program.fragment;
        if (held == s && pick.chance(60)) {
            out.push_back({step::detach_shader, ctx, std::uint32_t(p), std::uint32_t(s)});
            held = -1;
        } else {
            // Attaching over another shader of the stage is GL_INVALID_OPERATION on both.
            out.push_back({step::attach_shader, ctx, std::uint32_t(p), std::uint32_t(s)});
            if (held == -1) {
                held = s;
            }
        }
        changed(ctx, object::program, std::uint32_t(p));
    }

    void draw(std::vector<step> &out, int ctx) {
        // Only with a program linked: the emulator makes a program that is not current, where
        // GL refuses it and keeps the one before.
        std::int32_t p = made_slot(object::program);
        for (std::uint32_t i = 0; p >= 0 && i < slots && !at(object::program, std::uint32_t(p)).linked; i++) {
            p = std::int32_t((std::uint32_t(p) + 1) % slots);
            p = at(object::program, std::uint32_t(p)).made ? p : p;
        }
        if (p < 0 || !at(object::program, std::uint32_t(p)).made || !at(object::program, std::uint32_t(p)).linked) {
            return;
        }
        used(out, ctx, object::program, std::uint32_t(p));
        // Texture slot + 1 (0 none), buffer slot + 1 (0 client array), cell.
        std::int32_t t = pick.chance(70) ? made_slot(object::texture) : -1;
        const std::int32_t b = pick.chance(40) ? made_slot(object::buffer) : -1;
        // Not the texture the draw writes into: GL leaves sampling it undefined.
        if (t >= 0 && m.bound_framebuffer[ctx] >= 0) {
            const model::slot &fb = at(object::framebuffer, std::uint32_t(m.bound_framebuffer[ctx]));
            if (fb.colour_kind == int(object::texture) && fb.colour_slot == t) {
                t = -1;
            }
        }
        if (t >= 0) {
            used(out, ctx, object::texture, std::uint32_t(t));
        }
        if (b >= 0) {
            used(out, ctx, object::buffer, std::uint32_t(b));
        }
        used_target(out, ctx);
        out.push_back({step::draw, ctx, std::uint32_t(p), std::uint32_t(t + 1), std::uint32_t(b + 1), pick.below(16)});
        m.current_program[ctx] = p;
        at(object::program, std::uint32_t(p)).drawn_by |= 1 << ctx;
        drawn_into(ctx);
    }

    void draw_fixed(std::vector<step> &out, int ctx) {
        const std::int32_t t = pick.chance(60) ? made_slot(object::texture) : -1;
        const std::int32_t b = pick.chance(30) ? made_slot(object::buffer) : -1;
        if (t >= 0) {
            used(out, ctx, object::texture, std::uint32_t(t));
        }
        if (b >= 0) {
            used(out, ctx, object::buffer, std::uint32_t(b));
        }
        // The fixed-function state, each mix its own generated program: the texture
        // environment, vertex colours, the alpha function, the colour.
        const std::uint32_t state = pick.below(4) | pick.below(2) << 2 | pick.below(8) << 3 | pick.below(8) << 6;
        out.push_back({step::draw_fixed, ctx, std::uint32_t(t + 1), std::uint32_t(b + 1), pick.below(16), state});
    }

    choices &pick;
    model m;
};

// The shader sources by variant: vertex shaders place the quad (0-4 the same, 5-9 a translated
// copy that still covers the cell); fragment shaders give a palette colour (0-5) or sample unit 0
// (6-9).
inline std::string shader_text(std::uint32_t type, std::uint32_t variant) {
    if (type == 0) {
        return std::string("attribute vec2 a_pos;\nvarying vec2 v_at;\nvoid main() { v_at = (a_pos + 1.0) * 2.0; "
                           "gl_Position = vec4(a_pos") +
               (variant >= 5 ? " + vec2(0.0, 0.0)" : "") + ", 0.0, 1.0); }\n";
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
        using object = model::object;
        switch (s.what) {
        case step::make_current:
            surface[s.context] = int(s.a);
            note("make current", side.make_current(s.context, int(s.a)));
            if (s.a == 1 && !extra_defined) {
                side.on(s.context, [&] {
                    side.bind_framebuffer(0);
                    side.clear(7);
                    side.bind_framebuffer(bound[s.context]);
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
        side.on(s.context, [&] {
            switch (s.what) {
            case step::make_texture: {
                name(object::texture, s.a) = side.gen(0);
                checked();
                side.bind_texture(name(object::texture, s.a));
                checked();
                std::vector<std::uint32_t> pixels(side_size * side_size, packed(s.b));
                side.tex_image(0, side_size, pixels.data());
                checked();
                if (s.c == 0) {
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
                if (s.a == object::framebuffer && bound[s.context] == name(s.a, s.b)) {
                    bound[s.context] = 0;
                }
                side.remove(s.a, name(s.a, s.b));
                checked();
                name(s.a, s.b) = 0;
                completeness(s.context);
                break;
            case step::bind_framebuffer:
                bound[s.context] = s.a ? name(object::framebuffer, s.a - 1) : 0;
                side.bind_framebuffer(bound[s.context]);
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
                side.use(name(object::program, s.a));
                checked();
                side.bind_texture(s.b ? name(object::texture, s.b - 1) : 0);
                checked();
                draw_quad(s.c, s.d);
                break;
            }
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
        });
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
    std::array<unsigned, 2> bound = {0, 0};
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
            ptr<const void>(put(pixels, std::uint32_t(size * size * 4))));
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
    void positions(const float *client) override {
        const std::uint32_t at = client ? put(client, 48) : 0;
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
            dispatch::glTexCoordPointer(sys(), 2, 0x1406, 0, put(quad_coordinates, sizeof(quad_coordinates)));
            dispatch::glEnableClientState(sys(), 0x8078);
        } else {
            dispatch::glDisableClientState(sys(), 0x8078);
        }
    }
    void colours(const float *client) override {
        if (client) {
            dispatch::glColorPointer(sys(), 4, 0x1406, 0, put(client, 96));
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
