#pragma once

// The sweep of object identity for OpenVG: seeded random sequences of OpenVG and EGL calls over
// two OpenVG contexts, each current on a guest thread of its own with its own objects (the
// emulator shares no OpenVG objects between contexts; they share the program cache, the budget
// and the surfaces). Images (made, filled, copied, blurred, children), paints (colour, linear and
// radial gradients, patterns), paths (appended, transformed), the surface mask and mask layers,
// fonts with path and image glyphs are made, drawn with and destroyed; contexts clear, flush,
// finish, are made current on their own pbuffer, on a third one that comes and goes (and may be
// destroyed while current), or on none, and are destroyed and made again.
//
// There is no host OpenVG, so the reference is the same sequence through the emulator run so
// that nothing can be deferred: every call is followed by vgFinish, and only one context is
// current at a time (the other is released before a context's calls and made current again at
// its own; one current on the third pbuffer stays current, as its release would destroy a
// pbuffer destroyed while current before its time), so that no list ever waits, no object is
// retired while another list may name it and no handle is handed out while its old object is
// pending. The run as generated, both contexts current and their lists submitted when the
// emulator chooses, must give the same error after every call and the same pixels at every read
// (an image by vgGetImageSubData; the surface, which the emulator does not read back through
// OpenVG, as the driver holds it once its context finished). Some reads are also checked against
// values known beforehand: a clear of the whole surface reads back its colour, a solid fill of a
// cell reads back the paint's colour, and a destroyed handle answers VG_BAD_HANDLE_ERROR.
//
// Sequences stay within what OpenVG defines: a handle is used only while its object lives in the
// context that made it, except right after its destruction, before that context makes anything,
// where its use must be the bad-handle error.

#include "gl_identity_sweep.h"

#include "dispatch/libraries/vg/openvg_values.h"

namespace ulmaro::test::sweep::vg {

using namespace gnuVG;

inline constexpr std::uint32_t vg_slots = 5;
// Layers and fonts per context.
inline constexpr std::uint32_t few_slots = 2;
inline constexpr std::uint32_t glyphs = 4;

// What the generator chose.
struct vg_step {
    enum kind : std::uint8_t {
        make_image,
        child_image,
        destroy_image,
        image_data,
        clear_image,
        copy_image,
        blur,
        get_pixels,
        read_image,
        set_pixels,
        make_paint,
        destroy_paint,
        set_paint,
        make_path,
        append_path,
        transform_path,
        destroy_path,
        draw_path,
        draw_image,
        make_layer,
        destroy_layer,
        fill_layer,
        mask,
        render_to_mask,
        masking,
        make_font,
        destroy_font,
        glyph_path,
        glyph_image,
        draw_glyphs,
        blend,
        clear,
        check_clear,
        check_fill,
        stale_use,
        flush,
        finish,
        make_current,
        make_surface,
        destroy_surface,
        remake_context,
        read,
    };
    kind what;
    int context = 0;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::string describe() const {
        static const char *const names[] = {"make image", "child image", "destroy image", "image data", "clear image",
            "copy image", "blur", "get pixels", "read image", "set pixels", "make paint", "destroy paint", "set paint",
            "make path", "append path", "transform path", "destroy path", "draw path", "draw image", "make layer",
            "destroy layer", "fill layer", "mask", "render to mask", "masking", "make font", "destroy font",
            "glyph path", "glyph image", "draw glyphs", "blend", "clear", "check clear", "check fill", "stale use",
            "flush", "finish", "make current", "make surface", "destroy surface", "remake context", "read"};
        std::ostringstream out;
        out << names[what] << " on " << context << " (" << a << ", " << b << ", " << c << ", " << d << ")";
        return out.str();
    }
};

// The objects of one context, by slot: whether each lives.
struct vg_objects {
    std::array<bool, vg_slots> images{}, paints{}, paths{};
    std::array<bool, few_slots> layers{}, fonts{};
    // Per font, which glyph indices are defined.
    std::array<std::array<bool, glyphs>, few_slots> glyph_set{};
};

// The generator: steps that keep to what OpenVG defines (see the header's note).
class vg_generator {
public:
    explicit vg_generator(choices &pick)
        : pick(pick) {}

    std::vector<vg_step> sequence(std::size_t length) {
        std::vector<vg_step> out;
        while (out.size() < length) {
            next(out);
        }
        return out;
    }

private:
    template <std::size_t n> std::int32_t made(const std::array<bool, n> &of) {
        const std::uint32_t start = pick.below(n);
        for (std::uint32_t i = 0; i < n; i++) {
            if (of[(start + i) % n]) {
                return std::int32_t((start + i) % n);
            }
        }
        return -1;
    }
    template <std::size_t n> std::int32_t free(const std::array<bool, n> &of) {
        const std::uint32_t start = pick.below(n);
        for (std::uint32_t i = 0; i < n; i++) {
            if (!of[(start + i) % n]) {
                return std::int32_t((start + i) % n);
            }
        }
        return -1;
    }
    bool extra_free(int ctx) const { return extra_surface && surface[1 - ctx] != 1; }

    void next(std::vector<vg_step> &out) {
        const int ctx = int(pick.below(2));
        vg_objects &o = objects[ctx];
        if (surface[ctx] == 2) {
            // Without a surface a context makes no OpenVG calls here: made current again first.
            const std::uint32_t s = extra_free(ctx) ? pick.below(2) : 0;
            out.push_back({vg_step::make_current, ctx, s});
            surface[ctx] = int(s);
            return;
        }
        const std::uint32_t roll = pick.below(100);
        const auto one = [&](vg_step::kind what, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0,
                             std::uint32_t d = 0) { out.push_back({what, ctx, a, b, c, d}); };
        const std::int32_t image = made(o.images), paint = made(o.paints), path = made(o.paths);
        const std::int32_t layer = made(o.layers), font = made(o.fonts);
        if (roll < 6) {
            // Format (sRGBA, sRGBX, sRGB 565, lRGBA), side 8 or 16, filled or not.
            if (const std::int32_t s = free(o.images); s >= 0) {
                one(vg_step::make_image, std::uint32_t(s), pick.below(4), pick.below(2), pick.below(7) + 1);
                o.images[std::size_t(s)] = true;
            }
        } else if (roll < 8) {
            const std::int32_t s = free(o.images);
            if (s >= 0 && image >= 0) {
                one(vg_step::child_image, std::uint32_t(s), std::uint32_t(image));
                o.images[std::size_t(s)] = true;
            }
        } else if (roll < 12) {
            if (image >= 0) {
                one(vg_step::destroy_image, std::uint32_t(image));
                o.images[std::size_t(image)] = false;
            }
        } else if (roll < 15) {
            if (image >= 0) {
                one(vg_step::image_data, std::uint32_t(image), pick.below(palette.size()));
            }
        } else if (roll < 17) {
            if (image >= 0) {
                one(vg_step::clear_image, std::uint32_t(image), pick.below(palette.size()), pick.below(4));
            }
        } else if (roll < 19) {
            const std::int32_t other = made(o.images);
            if (image >= 0 && other >= 0) {
                one(vg_step::copy_image, std::uint32_t(image), std::uint32_t(other), pick.below(3));
            }
        } else if (roll < 21) {
            const std::int32_t other = made(o.images);
            if (image >= 0 && other >= 0) {
                one(vg_step::blur, std::uint32_t(image), std::uint32_t(other), pick.below(3), pick.below(4));
            }
        } else if (roll < 23) {
            if (image >= 0) {
                one(vg_step::get_pixels, std::uint32_t(image), pick.below(16));
            }
        } else if (roll < 25) {
            if (image >= 0) {
                one(vg_step::read_image, std::uint32_t(image));
            }
        } else if (roll < 26) {
            if (image >= 0) {
                one(vg_step::set_pixels, std::uint32_t(image), pick.below(16));
            }
        } else if (roll < 30) {
            // Colour, linear, radial or pattern (of a live image, else colour).
            if (const std::int32_t s = free(o.paints); s >= 0) {
                const std::uint32_t type = pick.below(4);
                one(vg_step::make_paint, std::uint32_t(s), type == 3 && image < 0 ? 0 : type,
                    pick.below(palette.size()), std::uint32_t(image < 0 ? 0 : image));
                o.paints[std::size_t(s)] = true;
            }
        } else if (roll < 32) {
            if (paint >= 0) {
                one(vg_step::destroy_paint, std::uint32_t(paint));
                o.paints[std::size_t(paint)] = false;
            }
        } else if (roll < 36) {
            // Slot + 1 (0 the default paint), fill, stroke or both.
            one(vg_step::set_paint, paint < 0 || pick.chance(15) ? 0 : std::uint32_t(paint) + 1, pick.below(3) + 1);
        } else if (roll < 40) {
            if (const std::int32_t s = free(o.paths); s >= 0) {
                one(vg_step::make_path, std::uint32_t(s), pick.below(4));
                o.paths[std::size_t(s)] = true;
            }
        } else if (roll < 41) {
            const std::int32_t other = made(o.paths);
            if (path >= 0 && other >= 0) {
                one(vg_step::append_path, std::uint32_t(path), std::uint32_t(other));
            }
        } else if (roll < 42) {
            const std::int32_t other = made(o.paths);
            if (path >= 0 && other >= 0) {
                one(vg_step::transform_path, std::uint32_t(path), std::uint32_t(other), pick.below(16));
            }
        } else if (roll < 45) {
            if (path >= 0) {
                one(vg_step::destroy_path, std::uint32_t(path));
                o.paths[std::size_t(path)] = false;
            }
        } else if (roll < 53) {
            if (path >= 0) {
                one(vg_step::draw_path, std::uint32_t(path), pick.below(16), pick.below(3) + 1);
            }
        } else if (roll < 57) {
            if (image >= 0) {
                one(vg_step::draw_image, std::uint32_t(image), pick.below(16), pick.below(3));
            }
        } else if (roll < 58) {
            if (const std::int32_t s = free(o.layers); s >= 0) {
                one(vg_step::make_layer, std::uint32_t(s));
                o.layers[std::size_t(s)] = true;
            }
        } else if (roll < 59) {
            if (layer >= 0) {
                one(vg_step::destroy_layer, std::uint32_t(layer));
                o.layers[std::size_t(layer)] = false;
            }
        } else if (roll < 60) {
            if (layer >= 0) {
                one(vg_step::fill_layer, std::uint32_t(layer), pick.below(16), pick.below(2));
            }
        } else if (roll < 62) {
            // Operation (clear, fill, set, union, intersect, subtract), from a layer (slot + 1) or
            // not, over a cell's rows.
            const std::uint32_t operation = pick.below(6);
            one(vg_step::mask, operation, operation >= 2 && layer >= 0 ? std::uint32_t(layer) + 1 : 0,
                pick.below(16));
        } else if (roll < 63) {
            if (path >= 0) {
                one(vg_step::render_to_mask, std::uint32_t(path), 2 + pick.below(4), pick.below(16));
            }
        } else if (roll < 65) {
            one(vg_step::masking, pick.below(2));
        } else if (roll < 66) {
            if (const std::int32_t s = free(o.fonts); s >= 0) {
                one(vg_step::make_font, std::uint32_t(s));
                o.fonts[std::size_t(s)] = true;
                o.glyph_set[std::size_t(s)] = {};
            }
        } else if (roll < 67) {
            if (font >= 0) {
                one(vg_step::destroy_font, std::uint32_t(font));
                o.fonts[std::size_t(font)] = false;
            }
        } else if (roll < 69) {
            if (font >= 0 && path >= 0) {
                const std::uint32_t index = pick.below(glyphs);
                one(vg_step::glyph_path, std::uint32_t(font), index, std::uint32_t(path));
                o.glyph_set[std::size_t(font)][index] = true;
            }
        } else if (roll < 70) {
            if (font >= 0 && image >= 0) {
                const std::uint32_t index = pick.below(glyphs);
                one(vg_step::glyph_image, std::uint32_t(font), index, std::uint32_t(image));
                o.glyph_set[std::size_t(font)][index] = true;
            }
        } else if (roll < 73) {
            if (font >= 0) {
                // Up to three defined glyphs from a cell.
                std::uint32_t indices = 0, count = 0;
                for (std::uint32_t i = 0; i < glyphs && count < 3; i++) {
                    const std::uint32_t g = (i + pick.below(glyphs)) % glyphs;
                    if (o.glyph_set[std::size_t(font)][g]) {
                        indices |= g << (2 * count);
                        count++;
                    }
                }
                if (count) {
                    one(vg_step::draw_glyphs, std::uint32_t(font), count, indices, pick.below(16));
                }
            }
        } else if (roll < 75) {
            one(vg_step::blend, pick.below(4));
        } else if (roll < 78) {
            one(vg_step::clear, pick.below(palette.size()), pick.below(17));
        } else if (roll < 79) {
            one(vg_step::check_clear, pick.below(palette.size()));
        } else if (roll < 81) {
            one(vg_step::check_fill, pick.below(palette.size()), pick.below(16));
        } else if (roll < 83) {
            one(vg_step::stale_use, pick.below(5));
        } else if (roll < 86) {
            one(vg_step::flush);
        } else if (roll < 87) {
            one(vg_step::finish);
        } else if (roll < 91) {
            const std::uint32_t s = extra_free(ctx) ? pick.below(3) : pick.chance(20) ? 2 : 0;
            one(vg_step::make_current, s);
            surface[ctx] = int(s);
        } else if (roll < 93) {
            if (!extra_surface && surface[0] != 1 && surface[1] != 1) {
                one(vg_step::make_surface);
                extra_surface = true;
            } else if (extra_surface) {
                // Also while current: it stays until the context that has it leaves it.
                one(vg_step::destroy_surface);
                extra_surface = false;
            }
        } else if (roll < 94) {
            // Released, destroyed, made again and current on its own pbuffer.
            one(vg_step::remake_context);
            objects[ctx] = {};
            surface[ctx] = 0;
        } else {
            one(vg_step::read);
        }
    }

    choices &pick;
    std::array<vg_objects, 2> objects{};
    // Per context: its own pbuffer (0), the third one (1), none (2).
    std::array<int, 2> surface = {0, 0};
    bool extra_surface = false;
};

// The emulator's OpenVG and EGL host functions on two guest threads of one process, over the
// OpenGL driver on llvmpipe running each list as it is submitted. With `finish_every_call`, each
// call is followed by vgFinish and only one context is current at a time.
class vg_runner : public two_thread_guest {
public:
    // With a count of programs kept, the program cache keeps no more.
    explicit vg_runner(bool finish_every_call, std::size_t kept_programs = 0)
        : two_thread_guest("vg_identity_sweep")
        , finishing(finish_every_call) {
        select(0);
        display = dispatch::eglGetDisplay(sys(), 0);
        dispatch::eglInitialize(sys(), display, guest_span<int>(), guest_span<int>());
        for (int ctx = 0; ctx < 2; ctx++) {
            select(ctx);
            surfaces[ctx] = pbuffer();
            make_context(ctx);
        }
        if (kept_programs) {
            egl().vg_shader_cache.keep_at_most(kept_programs);
        }
    }
    ~vg_runner() {
        for (int ctx = 0; ctx < 2; ctx++) {
            select(ctx);
            dispatch::eglMakeCurrent(sys(), display, 0, 0, 0);
            dispatch::eglDestroyContext(sys(), display, contexts[ctx]);
        }
    }

    std::vector<std::string> run(const std::vector<vg_step> &steps) {
        trace.clear();
        // A new pbuffer's pixels are undefined: each is cleared the first time it is current.
        for (int ctx = 0; ctx < 2; ctx++) {
            on(ctx, [&] { clear_all(7); });
        }
        for (std::size_t i = 0; i < steps.size(); i++) {
            index = i;
            if (i == squeeze_at) {
                squeeze();
            }
            perform(steps[i]);
        }
        index = steps.size();
        for (int ctx = 0; ctx < 2; ctx++) {
            if (surface[ctx] != 0) {
                if (finishing) {
                    release_other(ctx);
                }
                select(ctx);
                surface[ctx] = 0;
                note("make current", make_current(ctx, 0));
                current_now[ctx] = true;
            }
            on(ctx, [&] {
                note_pixels(read_surface());
            });
        }
        return trace;
    }

    // What a check against a known value found wrong, empty when every check held.
    const std::string &failed_checks() const { return checks; }
    // Before the step of the index, the graphics memory is limited to what it holds then, and
    // from then on each charge that the controller's reclaimer cannot make room for raises the
    // limit just enough: every call of the step makes what it needs, and each of its programs
    // needs a thorough reclaim first.
    std::size_t squeeze_at = ~std::size_t{0};

private:
    void squeeze() {
        egl_controller &controller = egl();
        controller.submit_current_lists();
        drivers::finish_lists(controller.get_graphics_driver());
        common::memory_budget &memory = *controller.graphics_memory;
        memory.set_limit(memory.used());
        memory.set_reclaimer([&controller, &memory](std::uint64_t bytes, bool thorough) {
            controller.reclaim_programs(bytes, thorough);
            if (!memory.has_room(bytes)) {
                memory.set_limit(memory.used() + bytes);
            }
        });
    }

    static constexpr std::uint32_t config = 0x16;
    static constexpr std::uint32_t fill = VG_FILL_PATH, stroke = VG_STROKE_PATH;

    struct handles {
        std::array<unsigned, vg_slots> images{}, paints{}, paths{};
        std::array<unsigned, few_slots> layers{}, fonts{};
        // The last handle destroyed, and whether the context has made anything since.
        unsigned stale = 0;
        bool made_since = true;
        // Whether the stale handle was an image (0), a paint, a path, a layer or a font (4).
        int stale_kind = 0;
        // The paint and path of the fill check.
        unsigned check_paint = 0, check_path = 0;
    };

    // Runs the calls as the context's thread; when finishing, the other context is released
    // first, unless it is current on the third pbuffer: releasing it would destroy a pbuffer
    // destroyed while current before its time (it has nothing pending either way).
    void on(int ctx, const std::function<void()> &calls) {
        if (finishing) {
            release_other(ctx);
            select(ctx);
            if (!current_now[ctx] && surface[ctx] != 2) {
                dispatch::eglMakeCurrent(sys(), display, surface_handle(ctx), surface_handle(ctx), contexts[ctx]);
                current_now[ctx] = true;
            }
        }
        select(ctx);
        calls();
    }
    void release_other(int ctx) {
        const int other = 1 - ctx;
        if (current_now[other] && surface[other] != 1) {
            select(other);
            dispatch::eglMakeCurrent(sys(), display, 0, 0, 0);
            current_now[other] = false;
        }
    }
    // One OpenVG call, then (when finishing) vgFinish, then its error traced.
    template <typename Call> void call(Call &&c) {
        c();
        if (finishing) {
            dispatch::vgFinish(sys());
        }
        note("error", unsigned(dispatch::vgGetError(sys())));
    }
    unsigned surface_handle(int ctx) const { return surface[ctx] == 0 ? surfaces[ctx] : surface[ctx] == 1 ? extra_of[ctx] : 0; }

    void perform(const vg_step &s) {
        const int ctx = s.context;
        handles &h = objects[ctx];
        switch (s.what) {
        case vg_step::make_current: {
            if (finishing) {
                release_other(ctx);
            }
            select(ctx);
            surface[ctx] = int(s.a);
            extra_of[ctx] = s.a == 1 ? extra : 0;
            note("make current", make_current(ctx, int(s.a)));
            current_now[ctx] = s.a != 2;
            if (s.a == 1 && !extra_defined) {
                clear_all(7);
                extra_defined = true;
            }
            return;
        }
        case vg_step::make_surface:
            select(ctx);
            next = 0;
            extra = pbuffer();
            extra_defined = false;
            note("make surface", extra != 0);
            return;
        case vg_step::destroy_surface:
            select(ctx);
            note("destroy surface", dispatch::eglDestroySurface(sys(), display, extra));
            extra = 0;
            return;
        case vg_step::remake_context:
            if (finishing) {
                release_other(ctx);
            }
            select(ctx);
            dispatch::eglMakeCurrent(sys(), display, 0, 0, 0);
            note("destroy context", dispatch::eglDestroyContext(sys(), display, contexts[ctx]));
            surface[ctx] = 0;
            extra_of[ctx] = 0;
            make_context(ctx);
            return;
        default:
            break;
        }
        on(ctx, [&] { perform_vg(s, h); });
    }

    void perform_vg(const vg_step &s, handles &h) {
        namespace d = dispatch;
        switch (s.what) {
        case vg_step::make_image: {
            static constexpr VGuint formats[] = {VG_sRGBA_8888, VG_sRGBX_8888, VG_sRGB_565, VG_lRGBA_8888};
            const int size = s.c ? 16 : 8;
            call([&] { h.images[s.a] = d::vgCreateImage(sys(), d::VGImageFormat(formats[s.b]), size, size, s.d); });
            made(h);
            if (s.c) {
                image_data(h.images[s.a], s.a);
            }
            return;
        }
        case vg_step::child_image:
            // A rectangle of the slot's own, so that no two slots share a child's handle.
            call([&] { h.images[s.a] = d::vgChildImage(sys(), h.images[s.b], int(s.a % 2) * 4, int(s.a / 2 % 2) * 4, 4, 4); });
            made(h);
            return;
        case vg_step::destroy_image:
            call([&] { d::vgDestroyImage(sys(), h.images[s.a]); });
            gone(h, h.images[s.a], 0);
            return;
        case vg_step::image_data:
            return image_data(h.images[s.a], s.b);
        case vg_step::clear_image:
            set_clear_colour(s.b);
            call([&] { d::vgClearImage(sys(), h.images[s.a], int(s.c) * 2, int(s.c), 6, 5); });
            return;
        case vg_step::copy_image:
            call([&] { d::vgCopyImage(sys(), h.images[s.a], int(s.c) * 3, 1, h.images[s.b], 0, int(s.c), 8, 6, false); });
            return;
        case vg_step::blur:
            call([&] {
                d::vgGaussianBlur(sys(), h.images[s.a], h.images[s.b], 0.5f + float(s.c), 1.0f, d::VGTilingMode(VG_TILE_FILL + s.d));
            });
            return;
        case vg_step::get_pixels:
            call([&] { d::vgGetPixels(sys(), h.images[s.a], 1, 0, int(s.b % 4) * 4, int(s.b / 4) * 4, 8, 8); });
            return;
        case vg_step::read_image: {
            const std::uint32_t n = 16 * 16 * 4;
            const std::uint32_t at = out(n);
            std::vector<std::uint8_t> pixels(n, 0x5A);
            write(at, pixels.data(), n);
            call([&] { d::vgGetImageSubData(sys(), h.images[s.a], ptr<void>(at), 64, d::VGImageFormat(VG_sRGBA_8888), 0, 0, 16, 16); });
            machine.pr->get_memory().read(at, pixels.data(), n);
            note_pixels(pixels);
            return;
        }
        case vg_step::set_pixels:
            call([&] { d::vgSetPixels(sys(), int(s.b % 4) * 4, int(s.b / 4) * 4, h.images[s.a], 0, 0, 8, 8); });
            return;
        case vg_step::make_paint: {
            call([&] { h.paints[s.a] = d::vgCreatePaint(sys()); });
            made(h);
            const unsigned p = h.paints[s.a];
            static constexpr VGuint types[] = {VG_PAINT_TYPE_COLOR, VG_PAINT_TYPE_LINEAR_GRADIENT,
                VG_PAINT_TYPE_RADIAL_GRADIENT, VG_PAINT_TYPE_PATTERN};
            call([&] { d::vgSetParameteri(sys(), p, int(VG_PAINT_TYPE), int(types[s.b])); });
            if (s.b == 0) {
                call([&] { d::vgSetColor(sys(), p, rgba(s.c)); });
            } else if (s.b < 3) {
                const auto &from = palette[s.c % palette.size()];
                const auto &to = palette[(s.c + 3) % palette.size()];
                const float stops[10] = {0, from[0], from[1], from[2], 1, 1, to[0], to[1], to[2], 1};
                call([&] { d::vgSetParameterfv(sys(), p, int(VG_PAINT_COLOR_RAMP_STOPS), 10, floats(stops, 10)); });
                const float linear[4] = {0, 0, 16, 12};
                const float radial[5] = {8, 8, 6, 6, 10};
                call([&] {
                    if (s.b == 1) {
                        d::vgSetParameterfv(sys(), p, int(VG_PAINT_LINEAR_GRADIENT), 4, floats(linear, 4));
                    } else {
                        d::vgSetParameterfv(sys(), p, int(VG_PAINT_RADIAL_GRADIENT), 5, floats(radial, 5));
                    }
                });
                call([&] { d::vgSetParameteri(sys(), p, int(VG_PAINT_COLOR_RAMP_SPREAD_MODE), int(VG_COLOR_RAMP_SPREAD_PAD + s.c % 3)); });
            } else {
                call([&] { d::vgSetParameteri(sys(), p, int(VG_PAINT_PATTERN_TILING_MODE), int(VG_TILE_FILL + s.c % 4)); });
                call([&] { d::vgPaintPattern(sys(), p, h.images[s.d]); });
            }
            return;
        }
        case vg_step::destroy_paint:
            call([&] { d::vgDestroyPaint(sys(), h.paints[s.a]); });
            gone(h, h.paints[s.a], 1);
            return;
        case vg_step::set_paint:
            call([&] { d::vgSetPaint(sys(), s.a ? h.paints[s.a - 1] : 0, s.b); });
            return;
        case vg_step::make_path: {
            call([&] {
                h.paths[s.a] = d::vgCreatePath(sys(), 0, d::VGPathDatatype(VG_PATH_DATATYPE_F), 1.0f, 0.0f, 0, 0, 0xFFF);
            });
            made(h);
            append_shape(h.paths[s.a], s.b);
            return;
        }
        case vg_step::append_path:
            call([&] { d::vgAppendPath(sys(), h.paths[s.a], h.paths[s.b]); });
            return;
        case vg_step::transform_path:
            user_matrix(VG_MATRIX_PATH_USER_TO_SURFACE, s.c);
            call([&] { d::vgTransformPath(sys(), h.paths[s.a], h.paths[s.b]); });
            return;
        case vg_step::destroy_path:
            call([&] { d::vgDestroyPath(sys(), h.paths[s.a]); });
            gone(h, h.paths[s.a], 2);
            return;
        case vg_step::draw_path:
            user_matrix(VG_MATRIX_PATH_USER_TO_SURFACE, s.b);
            call([&] { d::vgDrawPath(sys(), h.paths[s.a], s.c); });
            return;
        case vg_step::draw_image:
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_IMAGE_MODE), int(VG_DRAW_IMAGE_NORMAL + s.c)); });
            user_matrix(VG_MATRIX_IMAGE_USER_TO_SURFACE, s.b);
            call([&] { d::vgDrawImage(sys(), h.images[s.a]); });
            return;
        case vg_step::make_layer:
            call([&] { h.layers[s.a] = d::vgCreateMaskLayer(sys(), side_size, side_size); });
            made(h);
            return;
        case vg_step::destroy_layer:
            call([&] { d::vgDestroyMaskLayer(sys(), h.layers[s.a]); });
            gone(h, h.layers[s.a], 3);
            return;
        case vg_step::fill_layer:
            call([&] { d::vgFillMaskLayer(sys(), h.layers[s.a], int(s.b % 4) * 4, int(s.b / 4) * 4, 8, 4, float(s.c)); });
            return;
        case vg_step::mask: {
            const unsigned layer = s.b ? h.layers[s.b - 1] : 0;
            call([&] {
                d::vg_mask_emu(sys(), layer, d::VGMaskOperation(VG_CLEAR_MASK + s.a), int(s.c % 4) * 4, 0, 8,
                    int(s.c / 4) * 4 + 4);
            });
            return;
        }
        case vg_step::render_to_mask:
            user_matrix(VG_MATRIX_PATH_USER_TO_SURFACE, s.c);
            call([&] { d::vgRenderToMask(sys(), h.paths[s.a], fill, d::VGMaskOperation(VG_CLEAR_MASK + s.b)); });
            return;
        case vg_step::masking:
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_MASKING), int(s.a)); });
            return;
        case vg_step::make_font:
            call([&] { h.fonts[s.a] = d::vgCreateFont(sys(), int(glyphs)); });
            made(h);
            return;
        case vg_step::destroy_font:
            call([&] { d::vgDestroyFont(sys(), h.fonts[s.a]); });
            gone(h, h.fonts[s.a], 4);
            return;
        case vg_step::glyph_path:
        case vg_step::glyph_image: {
            const float origin[2] = {0, 0};
            const float escapement[2] = {4, float(s.b % 2) * 4};
            const ptr<const float> o = floats(origin, 2), e = floats(escapement, 2);
            call([&] {
                if (s.what == vg_step::glyph_path) {
                    d::vgSetGlyphToPath(sys(), h.fonts[s.a], s.b, h.paths[s.c], false, o, e);
                } else {
                    d::vgSetGlyphToImage(sys(), h.fonts[s.a], s.b, h.images[s.c], o, e);
                }
            });
            return;
        }
        case vg_step::draw_glyphs: {
            unsigned indices[3] = {};
            for (std::uint32_t i = 0; i < s.b; i++) {
                indices[i] = (s.c >> (2 * i)) & 3;
            }
            const float origin[2] = {float(s.d % 4) * 4, float(s.d / 4) * 4};
            call([&] { d::vgSetfv(sys(), d::VGParamType(VG_GLYPH_ORIGIN), 2, floats(origin, 2)); });
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_MATRIX_MODE), int(VG_MATRIX_GLYPH_USER_TO_SURFACE)); });
            call([&] { d::vgLoadIdentity(sys()); });
            const std::uint32_t at = put(indices, sizeof(indices));
            call([&] {
                d::vgDrawGlyphs(sys(), h.fonts[s.a], int(s.b), ptr<const unsigned>(at), ptr<const float>(0),
                    ptr<const float>(0), fill, false);
            });
            return;
        }
        case vg_step::blend: {
            static constexpr VGuint modes[] = {VG_BLEND_SRC_OVER, VG_BLEND_SRC, VG_BLEND_MULTIPLY, VG_BLEND_ADDITIVE};
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_BLEND_MODE), int(modes[s.a])); });
            return;
        }
        case vg_step::clear:
            if (s.b == 16) {
                return clear_all(s.a);
            }
            set_clear_colour(s.a);
            call([&] { d::vgClear(sys(), int(s.b % 4) * 4, int(s.b / 4) * 4, 6, 6); });
            return;
        case vg_step::check_clear: {
            // Clearing ignores the mask, the blend mode and the paints: every pixel is the colour.
            clear_all(s.a);
            const std::vector<std::uint8_t> pixels = read_surface();
            note_pixels(pixels);
            expect_all(pixels, s.a, "cleared surface");
            return;
        }
        case vg_step::check_fill: {
            // A solid paint of an opaque colour over a cell, without masking, source over:
            // every pixel inside the cell is the colour.
            if (!h.check_paint) {
                call([&] { h.check_paint = d::vgCreatePaint(sys()); });
                call([&] { h.check_path = d::vgCreatePath(sys(), 0, d::VGPathDatatype(VG_PATH_DATATYPE_F), 1.0f, 0.0f, 0, 0, 0xFFF); });
                made(h);
                append_shape(h.check_path, 0);
            }
            call([&] { d::vgSetColor(sys(), h.check_paint, rgba(s.a)); });
            call([&] { d::vgSetPaint(sys(), h.check_paint, fill); });
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_MASKING), 0); });
            call([&] { d::vgSeti(sys(), d::VGParamType(VG_BLEND_MODE), int(VG_BLEND_SRC_OVER)); });
            user_matrix(VG_MATRIX_PATH_USER_TO_SURFACE, s.b);
            call([&] { d::vgDrawPath(sys(), h.check_path, fill); });
            const std::vector<std::uint8_t> pixels = read_surface();
            note_pixels(pixels);
            std::vector<std::uint8_t> cell;
            for (std::uint32_t row = s.b / 4 * 4; row < s.b / 4 * 4 + 4 && !pixels.empty(); row++) {
                const auto from = pixels.begin() + std::ptrdiff_t((row * side_size + s.b % 4 * 4) * 4);
                cell.insert(cell.end(), from, from + 16);
            }
            expect_all(cell, s.a, "filled cell");
            return;
        }
        case vg_step::stale_use: {
            // Right after a destruction, before anything is made, the old handle is a bad one.
            if (h.made_since || !h.stale) {
                return;
            }
            const unsigned stale = h.stale;
            call([&] {
                switch (h.stale_kind) {
                case 0:
                    return s.a % 2 ? d::vgDrawImage(sys(), stale) : d::vgDestroyImage(sys(), stale);
                case 1:
                    return s.a % 2 ? d::vgSetPaint(sys(), stale, fill) : d::vgSetColor(sys(), stale, 0xFF0000FF);
                case 2:
                    return s.a % 2 ? d::vgDrawPath(sys(), stale, fill) : d::vgDestroyPath(sys(), stale);
                case 3:
                    return d::vgFillMaskLayer(sys(), stale, 0, 0, 4, 4, 1.0f);
                default:
                    return d::vgDestroyFont(sys(), stale);
                }
            });
            const unsigned answered = word_of_last_error();
            if (answered != VG_BAD_HANDLE_ERROR) {
                fail_check("destroyed handle answered 0x" + hex(answered));
            }
            return;
        }
        case vg_step::flush:
            call([&] { d::vgFlush(sys()); });
            return;
        case vg_step::finish:
            call([&] { d::vgFinish(sys()); });
            return;
        case vg_step::read:
            call([] {});
            note_pixels(read_surface());
            return;
        default:
            return;
        }
    }

    void made(handles &h) { h.made_since = true; }
    void gone(handles &h, unsigned handle, int kind) {
        h.stale = handle;
        h.stale_kind = kind;
        h.made_since = false;
    }

    // Four quadrants of palette colours from `colour` on, in the image's own size.
    void image_data(unsigned image, std::uint32_t colour) {
        std::uint32_t pixels[16 * 16];
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                pixels[y * 16 + x] = rgba(colour + std::uint32_t(x / 4 % 2) + 2 * std::uint32_t(y / 4 % 2));
            }
        }
        const std::uint32_t at = put(pixels, sizeof(pixels));
        call([&] {
            dispatch::vgImageSubData(sys(), image, ptr<const void>(at), 64, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0,
                16, 16);
        });
    }
    // A square of a cell (0), a triangle in it (1), a square of four cells (2), a curved blob (3).
    void append_shape(unsigned path, std::uint32_t shape) {
        std::vector<std::uint8_t> segments;
        std::vector<float> coordinates;
        switch (shape) {
        case 0:
            segments = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH};
            coordinates = {0, 0, 4, 0, 4, 4, 0, 4};
            break;
        case 1:
            segments = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH};
            coordinates = {0.5f, 0.5f, 3.5f, 0.5f, 2, 3.5f};
            break;
        case 2:
            segments = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH};
            coordinates = {0, 0, 8, 0, 8, 8, 0, 8};
            break;
        default:
            segments = {VG_MOVE_TO, VG_CUBIC_TO, VG_QUAD_TO, VG_CLOSE_PATH};
            coordinates = {1, 0, 7, 0, 7, 6, 3, 6, 0, 6, 1, 0};
            break;
        }
        const std::uint32_t at_segments = put(segments.data(), std::uint32_t(segments.size()));
        const std::uint32_t at_coordinates = put(coordinates.data(), std::uint32_t(coordinates.size() * 4));
        call([&] {
            dispatch::vgAppendPathData(sys(), path, int(segments.size()), ptr<const std::uint8_t>(at_segments),
                ptr<const void>(at_coordinates));
        });
    }
    // The matrix of the mode: a translation to the cell.
    void user_matrix(VGuint mode, std::uint32_t cell) {
        namespace d = dispatch;
        call([&] { d::vgSeti(sys(), d::VGParamType(VG_MATRIX_MODE), int(mode)); });
        call([&] { d::vgLoadIdentity(sys()); });
        call([&] { d::vgTranslate(sys(), float(cell % 4) * 4, float(cell / 4) * 4); });
    }
    void set_clear_colour(std::uint32_t colour) {
        const auto &c = palette[colour % palette.size()];
        call([&] { dispatch::vgSetfv(sys(), dispatch::VGParamType(VG_CLEAR_COLOR), 4, floats(c.data(), 4)); });
    }
    void clear_all(std::uint32_t colour) {
        set_clear_colour(colour);
        call([&] { dispatch::vgClear(sys(), 0, 0, side_size, side_size); });
    }
    // The surface's pixels, RGBA from the bottom row, as the driver holds them once the
    // context finished: the emulator reads no pixels from a drawing surface through OpenVG.
    std::vector<std::uint8_t> read_surface() {
        call([&] { dispatch::vgFinish(sys()); });
        return read_bitmap(current_context());
    }
    // The bitmap of the context's draw surface as the driver holds it.
    std::vector<std::uint8_t> read_bitmap(int ctx) {
        std::vector<std::uint8_t> pixels(side_size * side_size * 4);
        // The context's own surface record: a pbuffer destroyed while current has no handle.
        const dispatch::egl_context *current = egl().current_context(threads[ctx]->unique_id());
        const dispatch::egl_surface *s = current ? current->draw_surface : nullptr;
        if (!s || !drivers::read_bitmap(&host.driver, s->bitmap, vec2(0, 0), vec2(side_size, side_size), 32, pixels.data())) {
            pixels.clear();
        }
        return pixels;
    }
    int current_context() const {
        kernel::thread_scheduler *scheduler = const_cast<dispatch_machine &>(machine).kern().get_thread_scheduler();
        return scheduler->current_thread() == threads[0] ? 0 : 1;
    }
    static std::uint32_t rgba(std::uint32_t colour) {
        const auto &c = palette[colour % palette.size()];
        return (c[0] > 0 ? 0xFF000000u : 0) | (c[1] > 0 ? 0xFF0000u : 0) | (c[2] > 0 ? 0xFF00u : 0) | 0xFFu;
    }
    // Every pixel (RGBA bytes) is the palette colour.
    void expect_all(const std::vector<std::uint8_t> &pixels, std::uint32_t colour, const char *what) {
        const auto &c = palette[colour % palette.size()];
        const std::uint8_t want[4] = {std::uint8_t(c[0] * 255), std::uint8_t(c[1] * 255), std::uint8_t(c[2] * 255), 255};
        if (pixels.empty()) {
            fail_check(std::string(what) + " not read");
        }
        for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
            if (std::memcmp(pixels.data() + i, want, 4) != 0) {
                std::uint32_t got = 0;
                std::memcpy(&got, pixels.data() + i, 4);
                fail_check(std::string(what) + " pixel " + std::to_string(i / 4) + " is 0x" + hex(got) + " (RGBA bytes), not colour " +
                           std::to_string(colour));
                return;
            }
        }
    }
    void fail_check(const std::string &what) {
        if (checks.empty()) {
            checks = std::to_string(index) + ": " + what + (finishing ? " (finishing)" : " (deferred)");
        }
    }
    unsigned word_of_last_error() const {
        const std::string &last = trace.back();
        return unsigned(std::strtoul(last.substr(last.rfind("0x") + 2).c_str(), nullptr, 16));
    }
    static std::string hex(unsigned value) {
        std::ostringstream out;
        out << std::hex << value;
        return out.str();
    }

    void note(const std::string &what, unsigned value) { trace.push_back(std::to_string(index) + ": " + what + " 0x" + hex(value)); }
    // The pixels as runs: count x value.
    void note_pixels(const std::vector<std::uint8_t> &pixels) {
        std::ostringstream out;
        out << index << ": pixels";
        for (std::size_t i = 0; i + 4 <= pixels.size();) {
            std::uint32_t value = 0;
            std::memcpy(&value, pixels.data() + i, 4);
            std::size_t run = 0;
            for (; i + 4 <= pixels.size(); i += 4, run++) {
                std::uint32_t here = 0;
                std::memcpy(&here, pixels.data() + i, 4);
                if (here != value) {
                    break;
                }
            }
            out << " " << run << "x" << std::hex << value << std::dec;
        }
        trace.push_back(out.str());
    }

    unsigned make_current(int ctx, int s) {
        const unsigned handle = s == 0 ? surfaces[ctx] : s == 1 ? extra : 0;
        return dispatch::eglMakeCurrent(sys(), display, handle, handle, handle ? contexts[ctx] : 0);
    }
    void make_context(int ctx) {
        contexts[ctx] = dispatch::eglCreateContext(sys(), display, config, 0, ptr<const int>(0));
        note("make context", contexts[ctx] != 0);
        note("make current", make_current(ctx, 0));
        objects[ctx] = handles{};
        current_now[ctx] = true;
    }

    ptr<const float> floats(const float *values, std::uint32_t count) { return ptr<const float>(put(values, count * 4)); }
    unsigned pbuffer() {
        const int attributes[] = {0x3057, side_size, 0x3056, side_size, 0x3038};
        return dispatch::eglCreatePbufferSurface(sys(), display, config, ptr<const int>(put(attributes, sizeof(attributes))));
    }

    bool finishing;
    unsigned display = 0;
    unsigned surfaces[2] = {};
    unsigned contexts[2] = {};
    unsigned extra = 0;
    // The third pbuffer each context has current (it may outlive its handle).
    unsigned extra_of[2] = {};
    bool extra_defined = false;
    std::array<int, 2> surface = {0, 0};
    std::array<handles, 2> objects{};
    // Whether the context is current on its thread.
    std::array<bool, 2> current_now = {false, false};
    std::vector<std::string> trace;
    std::string checks;
    std::size_t index = 0;
};

// The first entry where the traces differ, with the steps before it; empty when they agree.
inline std::string first_vg_difference(const std::vector<std::string> &a, const std::vector<std::string> &b,
    const std::vector<vg_step> &steps) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            std::ostringstream out;
            out << "deferred: " << a[i] << "\nfinishing: " << b[i] << "\n";
            const std::size_t at = std::strtoul(a[i].c_str(), nullptr, 10);
            const std::size_t shown = std::getenv("ULMARO_SWEEP_ALL_STEPS") ? at : 12;
            for (std::size_t k = at > shown ? at - shown : 0; k <= at && k < steps.size(); k++) {
                out << "  " << k << ": " << steps[k].describe() << "\n";
            }
            return out.str();
        }
    }
    return a.size() == b.size() ? std::string() : std::string("the traces differ in length");
}

// One sequence of the choices, deferred and finishing: the first difference of their traces or
// the first failed check, empty when they agree and every check held. A count of programs kept,
// when given, makes the shared program cache evict while the other context may still draw.
inline std::string sweep_vg(choices &pick, std::size_t length, std::size_t kept_programs = 0) {
    vg_generator made(pick);
    const std::vector<vg_step> steps = made.sequence(length);
    std::vector<std::string> deferred, finishing;
    std::string checks;
    {
        vg_runner run(false, kept_programs);
        deferred = run.run(steps);
        checks = run.failed_checks();
    }
    {
        vg_runner run(true, kept_programs);
        finishing = run.run(steps);
        if (checks.empty()) {
            checks = run.failed_checks();
        }
    }
    const std::string difference = first_vg_difference(deferred, finishing, steps);
    return difference.empty() ? checks : difference;
}

}  // namespace ulmaro::test::sweep::vg
