/*
 * Keeps a font's glyphs in a sparse map and draws them through the context. Both glyph setters go
 * through reserve_glyph, which charges the memory budget, raises the slot count and makes the
 * entry; clearing empties an entry but removes neither it nor its slot. Drawing looks the index
 * up, draws the path or image with the glyph's origin, then moves the context's glyph origin by
 * the escapement, so that the next glyph follows on. Parameter queries answer the glyph count
 * alone and record an error for the rest.
 */
#include "dispatch/libraries/vg/gnuVG_font.h"

#include <limits>

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

void Font::Glyph::clear() {
    path.reset();
    image.reset();
    origin[0] = origin[1] = 0;
    escapement[0] = escapement[1] = 0;
}

// The path comes by value, so a glyph given the path it already holds keeps it through the clear.
// Clearing first also drops an image set earlier: a glyph holds a path or an image, not both.
void Font::Glyph::set_path(std::shared_ptr<Path> p, bool hinted, const float (&o)[2], const float (&e)[2]) {
    clear();
    path = std::move(p);
    isHinted = hinted;
    origin[0] = o[0];
    origin[1] = o[1];
    escapement[0] = e[0];
    escapement[1] = e[1];
}

void Font::Glyph::set_image(std::shared_ptr<Image> i, const float (&o)[2], const float (&e)[2]) {
    clear();
    image = std::move(i);
    origin[0] = o[0];
    origin[1] = o[1];
    escapement[0] = e[0];
    escapement[1] = e[1];
}

void Font::refuse() {
    context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

float Font::vgGetParameterf(std::int32_t) {
    refuse();
    return 0.0f;
}

std::int32_t Font::vgGetParameteri(std::int32_t param) {
    if (static_cast<VGuint>(param) == VG_FONT_NUM_GLYPHS) {
        // An index of 2^31 or more makes a count beyond VGint: the largest one answers.
        return slot_count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                   ? std::numeric_limits<std::int32_t>::max()
                   : static_cast<std::int32_t>(slot_count);
    }
    refuse();
    return 0;
}

std::int32_t Font::vgGetParameterVectorSize(std::int32_t param) {
    if (static_cast<VGuint>(param) == VG_FONT_NUM_GLYPHS) {
        return 1;
    }
    refuse();
    return 0;
}

void Font::vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) {
    if (count != 1) {
        refuse();
        return;
    }
    values[0] = vgGetParameterf(param);
}

// A wrong count leaves values untouched, while a refused parameter still writes the 0 that
// vgGetParameteri returns.
void Font::vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) {
    if (count != 1) {
        refuse();
        return;
    }
    values[0] = vgGetParameteri(param);
}

namespace {

// A glyph's entry in the map, as the context's budget counts it.
constexpr std::uint64_t glyph_bytes = sizeof(Font::Glyph) + 48;

std::uint64_t font_bytes(std::size_t glyphs) {
    return sizeof(Font) + object_overhead + glyphs * glyph_bytes;
}

}  // namespace

void Font::do_state(kernel::state_archive &archive) {
    archive.value(glyphs);
    archive.raw(slot_count);
    // The charge is a total for the whole font, so it is worked out again from the size of the
    // restored map.
    if (archive.loading) {
        charge(font_bytes(glyphs.size()));
    }
}

// Charging comes before inserting, so a refusal leaves the map and the count as they were. The
// pointer stays good while other glyphs are added, since map nodes do not move.
Font::Glyph *Font::reserve_glyph(std::uint32_t index) {
    if (const auto found = glyphs.find(index); found != glyphs.end()) {
        return &found->second;
    }
    if (!charge(font_bytes(glyphs.size() + 1))) {
        return nullptr;
    }
    // Widened before the 1 is added, so index 4294967295 gives 4294967296 and not 0. On an empty
    // font, setting index 9 and then 3 leaves the count at 10.
    slot_count = std::max<std::uint64_t>(slot_count, static_cast<std::uint64_t>(index) + 1);
    return &glyphs[index];
}

void Font::vgSetGlyphToPath(std::uint32_t index, std::shared_ptr<Path> path, bool hinted, const float (&origin)[2],
    const float (&escapement)[2]) {
    if (Glyph *glyph = reserve_glyph(index)) {
        glyph->set_path(std::move(path), hinted, origin, escapement);
    }
}

void Font::vgSetGlyphToImage(std::uint32_t index, std::shared_ptr<Image> image, const float (&origin)[2],
    const float (&escapement)[2]) {
    if (Glyph *glyph = reserve_glyph(index)) {
        glyph->set_image(std::move(image), origin, escapement);
    }
}

// The entry stays in the map, so neither the slot count nor the charge falls. Drawn later, it
// shows nothing and moves the origin by zero.
void Font::vgClearGlyph(std::uint32_t index) {
    const auto found = glyphs.find(index);
    if (found != glyphs.end()) {
        found->second.clear();
    }
}

void Font::draw(GraphicState &env, const Glyph &glyph, VGbitfield modes) {
    context->set_glyph_adjustment(Point(glyph.origin[0], glyph.origin[1]));
    if (glyph.path) {
        context->apply_pending_state(env);
        glyph.path->vgDrawPath(env, modes);
    } else if (glyph.image) {
        glyph.image->vgDrawImage(env, true);
    }
}

// With neither mode bit, or an index past the slots, this returns before touching the context.
// Image glyphs need a mode bit too.
void Font::vgDrawGlyph(GraphicState &env, std::uint32_t index, VGbitfield modes, bool) {
    if (!(modes & (VG_STROKE_PATH | VG_FILL_PATH)) || index >= slot_count) {
        return;
    }
    context->prepare_matrices(4);
    const auto found = glyphs.find(index);
    if (found == glyphs.end()) {
        // A slot below the count that was never set: an empty glyph, drawn as nothing.
        return;
    }
    draw(env, found->second, modes);
    context->advance_glyph_origin(found->second.escapement);
}

void Font::vgDrawGlyphs(GraphicState &env, std::int32_t count, const std::uint32_t *indices,
    const float *adjustments_x, const float *adjustments_y, VGbitfield modes, bool) {
    if (!(modes & (VG_STROKE_PATH | VG_FILL_PATH))) {
        return;
    }
    context->prepare_matrices(4);
    for (std::int32_t i = 0; i < count; i++) {
        const auto found = glyphs.find(indices[i]);
        // Past the slots, an index is skipped along with its adjustments; below them, an unset one
        // still moves the origin by its adjustments. An escapement of (10, 0) with an x adjustment
        // of 1.5 moves it by (11.5, 0).
        if (indices[i] >= slot_count) {
            continue;
        }
        float advance[2] = {0, 0};
        if (found != glyphs.end()) {
            advance[0] = found->second.escapement[0];
            advance[1] = found->second.escapement[1];
        }
        if (adjustments_x) {
            advance[0] += adjustments_x[i];
        }
        if (adjustments_y) {
            advance[1] += adjustments_y[i];
        }
        if (found != glyphs.end()) {
            draw(env, found->second, modes);
        }
        context->advance_glyph_origin(advance);
        // A long run flushes on the way, so that the builder never overflows.
        if (context->builder.size() >= Context::auto_flush_commands) {
            context->flush(env, false);
        }
    }
}

}  // namespace ulmaro::gnuVG
