// The OpenVG context's blending: the blend modes' internal codes and the driver's blend formula
// for each, and the blend and scissor state a draw applies before it runs.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include "common/log.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "drivers/graphics/command_builder.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

std::uint32_t blend_code_of(VGuint mode) {
    switch (mode) {
    case VG_BLEND_SRC_OVER:
        return 0;
    case VG_BLEND_SRC:
        return 0x1000;
    default:
        return (mode >= VG_BLEND_DST_OVER && mode <= VG_BLEND_ADDITIVE) ? (mode - VG_BLEND_SRC) << 12 : 0xFFFFFFFFu;
    }
}

VGuint blend_mode_of(std::uint32_t code) {
    if (code == 0) {
        return VG_BLEND_SRC_OVER;
    }
    if (code == 0x1000) {
        return VG_BLEND_SRC;
    }
    return VG_BLEND_SRC + (code >> 12);
}

void Context::apply_blend_mode() {
    switch (blend_code) {
    case 0x1000:
        builder.set_feature(feature_blend, false);
        return;
    case 0x3000:
        // Source in: the source colour where the destination has coverage, alpha αs·αd.
        builder.set_feature(feature_blend, true);
        builder.blend_formula(blend_add, blend_add, factor_one, factor_zero, factor_dst_alpha, factor_zero);
        return;
    case 0:
        break;
    default:
        LOG_ERROR(hle_dispatcher, "Unsupported blend mode {}", blend_code);
        break;
    }
    // Source over: αs·cs + (1 − αs)·cd, alpha αs + αd·(1 − αs).
    builder.set_feature(feature_blend, true);
    builder.blend_formula(blend_add, blend_add, factor_src_alpha, factor_one_minus_src_alpha, factor_one,
        factor_one_minus_src_alpha);
}

void Context::apply_pending_state(GraphicState &env) {
    if (!pending_state) {
        return;
    }
    if (pending_state & pending_scissor_rects) {
        render_scissor_stencil(env);
    } else if (pending_state & pending_scissoring) {
        builder.set_feature(feature_stencil_test, scissoring && scissor_count > 0);
    }
    if (pending_state & pending_blend) {
        apply_blend_mode();
    }
    pending_state = 0;
}

}  // namespace ulmaro::gnuVG
