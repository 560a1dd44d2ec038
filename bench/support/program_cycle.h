#pragma once

// Frames that cycle through many generated programs, as games draw them, for the benchmarks of
// the program caches: an OpenGL ES 1.1 context drawing N fixed-function states (lights, fog
// modes, alpha test), 20 small draws each, and an OpenVG context drawing N paint combinations
// (kinds and spreads of paint, masking, colour transform, paths and images drawn with paint), a
// few draws each, through the OpenGL driver on llvmpipe, which counts the programs it links.

#include <vector>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "egl/egl_fixture.h"
#include "support/es1_pbuffer_context.h"
#include "support/immediate_ogl_driver.h"

// The driver's GL loader names GL functions by macros; the dispatcher's entry points of the same
// names are meant here.
#undef glClear
#undef glDisable
#undef glDrawArrays
#undef glEnable
#undef glEnableClientState
#undef glGetError
#undef glNormalPointer
#undef glVertexPointer

namespace ulmaro::bench {

namespace d = dispatch;

inline constexpr int side = 16;
inline constexpr int es1_draws_per_state = 20;
inline constexpr int vg_draws_per_combination = 4;

inline constexpr float triangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
inline constexpr float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};

inline constexpr unsigned gl_lighting = 0x0B50;
inline constexpr unsigned gl_light0 = 0x4000;
inline constexpr unsigned gl_fog = 0x0B60;
inline constexpr unsigned gl_alpha_test = 0x0BC0;
inline constexpr unsigned gl_fog_mode = 0x0B65;
inline constexpr unsigned fog_modes[] = {0, 0x2601, 0x0800, 0x0801};

// The calls that set fixed-function state `i`: lit by the lights of its low four bits, fogged
// by the mode of the next two and alpha-tested by the next, so that 128 states are 128 programs.
template <typename Calls>
void set_es1_state(const Calls &gl, int i) {
    (i >> 6 & 1 ? gl.enable : gl.disable)(gl_alpha_test);
    for (unsigned light = 0; light < 4; light++) {
        (i >> light & 1 ? gl.enable : gl.disable)(gl_light0 + light);
    }
    const unsigned fog = fog_modes[(i >> 4) & 3];
    if (fog) {
        gl.enable(gl_fog);
        gl.fog(gl_fog_mode, static_cast<float>(fog));
    } else {
        gl.disable(gl_fog);
    }
}

struct es1_calls {
    ulmaro::system *sys;
    struct enabler {
        ulmaro::system *sys;
        void (*call)(ulmaro::system *, unsigned);
        void operator()(unsigned cap) const { call(sys, cap); }
    };
    enabler enable{sys, d::glEnable};
    enabler disable{sys, d::glDisable};
    struct fogger {
        ulmaro::system *sys;
        void operator()(unsigned pname, float value) const { d::glFogf(sys, pname, value); }
    };
    fogger fog{sys};
};

struct es1_cycle : es1_pbuffer_context {
    explicit es1_cycle(drivers::graphics_driver &driver)
        : es1_pbuffer_context(driver, side) {
        w.write(0x1000, triangle, sizeof(triangle));
        w.write(0x1100, normals, sizeof(normals));
        ulmaro::system *sys = w.m.sys();
        d::glEnableClientState(sys, 0x8074);
        d::glEnableClientState(sys, 0x8075);
        d::glVertexPointer(sys, 2, 0x1406, 0, w.m.data + 0x1000);
        d::glNormalPointer(sys, 0x1406, 0, w.m.data + 0x1100);
        d::glEnable(sys, gl_lighting);
        ok = ok && ctx && d::glGetError(sys) == 0;
    }
    // States first to first + states - 1, then the list submitted as at the end of a frame.
    void frame(drivers::graphics_driver &driver, int states, int first = 0) {
        ulmaro::system *sys = w.m.sys();
        const es1_calls gl{sys};
        d::glClear(sys, 0x4000);
        for (int i = first; i < first + states; i++) {
            set_es1_state(gl, i);
            for (int n = 0; n < es1_draws_per_state; n++) {
                d::glDrawArrays(sys, 4, 0, 3);
            }
        }
        ctx->flush(&w.egl(), &driver, true);
    }
    bool draw_failed() { return d::glGetError(w.m.sys()) != 0; }
    std::size_t programs() { return w.egl().es1_shaders.program_count(); }
};

// Counts the programs the driver links, for the counters.
struct counting_driver final : test::immediate_ogl_driver {
    using immediate_ogl_driver::immediate_ogl_driver;
    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            links += list.commands[i].opcode == drivers::opcode_create_shader_program;
        }
        immediate_ogl_driver::submit_command_list(list);
    }
    std::size_t links = 0;
};

struct counted_gl_host {
    explicit counted_gl_host(const std::string &name)
        : data(name)
        , gl(test::headless_gl::api::core, vec2(side, side))
        , driver(drivers::window_system_info{}, gl.factory()) {}
    test::shader_data_folder data;
    test::headless_gl gl;
    counting_driver driver;
};

// An OpenVG context on a pbuffer of the llvmpipe driver, with eight paints (a colour, linear and
// radial gradients of each spread, a pattern of an image), a path and an image of coverage.
struct vg_cycle {
    explicit vg_cycle(drivers::graphics_driver &driver) {
        using namespace gnuVG;
        w.egl().set_graphics_driver(&driver);
        const drivers::handle bitmap = drivers::create_bitmap(&driver, vec2(side, side), 32, 24);
        auto made = std::make_unique<d::egl_surface>(nullptr, nullptr, vec2(side, side), bitmap, 0x6);
        made->is_pbuffer = true;
        surface = w.egl().add_surface(std::move(made));
        context = w.egl().add_context(std::make_unique<gnuVG::Context>(&w.egl().vg_shader_cache, w.egl().graphics_memory));
        ok = bitmap && w.make_current(context, surface);
        ulmaro::system *sys = w.m.sys();
        image = d::vgCreateImage(sys, static_cast<d::VGImageFormat>(VG_sRGBA_8888), 8, 8, 0);
        d::vgClearImage(sys, image, 0, 0, 8, 8);
        // Coverage, which an image drawn in the multiply mode takes its colour from the paint for.
        coverage = d::vgCreateImage(sys, static_cast<d::VGImageFormat>(VG_A_8), 8, 8, 0);
        d::vgClearImage(sys, coverage, 0, 0, 8, 8);
        const std::uint32_t stops = put<float>(0x300, {0, 1, 0, 0, 1, 1, 0, 0, 1, 1});
        const std::uint32_t linear = put<float>(0x340, {0, 0, side, side});
        const std::uint32_t radial = put<float>(0x360, {side / 2, side / 2, side / 2, side / 2, side});
        const int spreads[] = {VG_COLOR_RAMP_SPREAD_PAD, VG_COLOR_RAMP_SPREAD_REPEAT, VG_COLOR_RAMP_SPREAD_REFLECT};
        for (int p = 0; p < 8; p++) {
            const unsigned paint = d::vgCreatePaint(sys);
            paints.push_back(paint);
            if (p == 0) {
                d::vgSetColor(sys, paint, 0x20C040FFu);
            } else if (p <= 6) {
                const bool is_linear = p <= 3;
                d::vgSetParameteri(sys, paint, VG_PAINT_TYPE,
                    is_linear ? VG_PAINT_TYPE_LINEAR_GRADIENT : VG_PAINT_TYPE_RADIAL_GRADIENT);
                d::vgSetParameteri(sys, paint, VG_PAINT_COLOR_RAMP_SPREAD_MODE, spreads[(p - 1) % 3]);
                d::vgSetParameterfv(sys, paint, VG_PAINT_COLOR_RAMP_STOPS, 10, ptr<const float>(stops));
                if (is_linear) {
                    d::vgSetParameterfv(sys, paint, VG_PAINT_LINEAR_GRADIENT, 4, ptr<const float>(linear));
                } else {
                    d::vgSetParameterfv(sys, paint, VG_PAINT_RADIAL_GRADIENT, 5, ptr<const float>(radial));
                }
            } else {
                d::vgSetParameteri(sys, paint, VG_PAINT_TYPE, VG_PAINT_TYPE_PATTERN);
                d::vgPaintPattern(sys, paint, image);
            }
        }
        path = d::vgCreatePath(sys, 0, d::VGPathDatatype(VG_PATH_DATATYPE_F), 1, 0, 0, 0, 0xFFF);
        const std::uint32_t segments = put<std::uint8_t>(0x100, {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO, VG_HLINE_TO, VG_CLOSE_PATH});
        const std::uint32_t coordinates = put<float>(0x140, {1, 1, side - 2, side - 2, 1});
        d::vgAppendPathData(sys, path, 5, ptr<const std::uint8_t>(segments), ptr<const void>(coordinates));
        const std::uint32_t transform = put<float>(0x380, {0.5f, 0.5f, 0.5f, 1, 0.1f, 0, 0, 0});
        d::vgSetfv(sys, static_cast<d::VGParamType>(VG_COLOR_TRANSFORM_VALUES), 8, ptr<const float>(transform));
        d::vgSeti(sys, static_cast<d::VGParamType>(VG_IMAGE_MODE), VG_DRAW_IMAGE_MULTIPLY);
        ok = ok && image && coverage && path && d::vgGetError(sys) == 0;
    }
    ~vg_cycle() {
        w.egl().make_current(w.thread_id(), 0);
        w.egl().destroy_all();
    }
    template <typename T> std::uint32_t put(std::uint32_t offset, const std::vector<T> &values) {
        w.write(offset, values.data(), static_cast<std::uint32_t>(values.size() * sizeof(T)));
        return w.m.data + offset;
    }
    // Combination c: the paint of its low three bits, masking by the next, the colour transform
    // by the next, and an image drawn with the paint instead of the path by the next.
    void frame(drivers::graphics_driver &, int combinations, int first = 0) {
        using namespace gnuVG;
        ulmaro::system *sys = w.m.sys();
        d::vgClear(sys, 0, 0, side, side);
        for (int c = first; c < first + combinations; c++) {
            d::vgSeti(sys, static_cast<d::VGParamType>(VG_MASKING), c >> 3 & 1);
            d::vgSeti(sys, static_cast<d::VGParamType>(VG_COLOR_TRANSFORM), c >> 4 & 1);
            d::vgSetPaint(sys, paints[static_cast<std::size_t>(c & 7)], VG_FILL_PATH);
            for (int n = 0; n < vg_draws_per_combination; n++) {
                if (c >> 5 & 1) {
                    d::vgDrawImage(sys, coverage);
                } else {
                    d::vgDrawPath(sys, path, VG_FILL_PATH);
                }
            }
        }
        d::vgFlush(sys);
    }
    bool draw_failed() { return d::vgGetError(w.m.sys()) != 0; }
    std::size_t programs() { return w.egl().vg_shader_cache.size(); }

    test::egl_world w;
    std::uint32_t surface = 0;
    std::uint32_t context = 0;
    std::vector<unsigned> paints;
    unsigned image = 0;
    unsigned coverage = 0;
    unsigned path = 0;
    bool ok = false;
};

}  // namespace ulmaro::bench
