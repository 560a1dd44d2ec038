#pragma once

// An OpenVG context drawing into a 320 x 240 surface on the answering driver, for benchmarks of
// the emulator's side of OpenVG: paths made from host arrays, and the draw steps of vgDrawPath.

#include <cstdint>
#include <memory>
#include <vector>

#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "support/answering_driver.h"

namespace ulmaro::bench {

struct vg_setup {
    answering_driver driver;
    gnuVG::ShaderCache cache;
    gnuVG::Context ctx{&cache};
    dispatch::egl_surface surface{nullptr, nullptr, vec2(320, 240), 0x80000001, 6};
    gnuVG::GraphicState env{&driver, &cache};

    vg_setup() {
        ctx.draw_surface = &surface;
        ctx.read_surface = &surface;
        ctx.on_surface_changed(&driver, nullptr, nullptr);
    }
    std::shared_ptr<gnuVG::Path> path(const std::vector<std::uint8_t> &segments, const std::vector<float> &coordinates) {
        const std::uint32_t h = gnuVG::Object::create<gnuVG::Path>(ctx, gnuVG::VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
        auto made = std::static_pointer_cast<gnuVG::Path>(ctx.objects.at(h));
        made->vgAppendPathData(static_cast<std::int32_t>(segments.size()), segments.data(), coordinates.data());
        return made;
    }

    void draw(gnuVG::Path &path, gnuVG::VGbitfield modes) {
        if (ctx.builder.size() >= gnuVG::Context::auto_flush_commands) {
            ctx.flush(env, false);
        }
        // Simplified again every time, as after the guest changed the path.
        path.changed = true;
        ctx.prepare_matrices(0);
        ctx.reset_glyph_adjustment();
        ctx.apply_pending_state(env);
        path.vgDrawPath(env, modes);
    }
};

}  // namespace ulmaro::bench
