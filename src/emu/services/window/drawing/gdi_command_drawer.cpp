/*
 * Replays recorded drawing commands as calls on a graphics command builder. Coordinates are
 * shifted by the window position and scaled on the way, and clips are narrowed to the drawing clip
 * given at construction. Commands must run in recorded order, because a clip stays in force for
 * those after it. Blending, texture wrap and swizzle are builder state shared by the commands, so
 * the draw methods that change them for one command put them back or rely on draw_command to set
 * blending anew. Bitmaps are first resolved to a record and then to a texture from the cache.
 */
#include "services/window/drawing/gdi_command_drawer.h"

#include "drivers/graphics/command_builder.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/fbs_font.h"
#include "services/window/fbs_link.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ulmaro::epoc {

namespace {

namespace rec = bitmap_record;

// Builder numbering.
constexpr std::uint32_t feature_stencil = 1, feature_scissor = 2, feature_blend = 3;
constexpr std::uint32_t equation_add = 0;
constexpr std::uint32_t factor_one = 0, factor_zero = 1, factor_src_alpha = 2, factor_one_minus_src_alpha = 3,
                        factor_one_minus_src_colour = 7, factor_one_minus_dst_colour = 9;
constexpr std::uint16_t wrap_clamp = 0, wrap_repeat = 1;
constexpr std::uint32_t draw_flag_invert_mask = 2, draw_flag_flat_mask = 8;
constexpr std::uint8_t pen_solid = 1;
constexpr std::int32_t mode_256_grey = 4, mode_alpha = 12, mode_alpha_pre = 13;
constexpr std::uint32_t white[4] = {255, 255, 255, 255};

// The glyph range an atlas is first built with: 32..254.
constexpr char16_t atlas_first_char = 32;
constexpr std::uint32_t atlas_char_count = 223;

// Toward zero, like a float-to-integer conversion, but saturating: guest coordinates may scale
// beyond the 32-bit range.
std::int32_t trunc_to_int(float v) {
    // Casting NaN or an out-of-range float to an integer is undefined, so those values are handled
    // before the cast.
    if (std::isnan(v)) {
        return 0;
    }
    // The bound is 2^31, which a float holds exactly; 2147483647 has no exact float, so the test
    // is >= on the next value up.
    if (v >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

void copy_colour(const gdi_colour &colour, std::uint32_t (&out)[4]) {
    std::copy(std::begin(colour.c), std::end(colour.c), out);
}

} // namespace

// The cache and the fbs lookup may be null, in which case bitmaps that depend on them get no
// record or texture. The builder is used without a check and must outlive the drawer's calls.
gdi_command_drawer::gdi_command_drawer(drivers::graphics_driver *driver, drivers::graphics_command_builder *builder,
    bitmap_cache *cache, std::uint16_t texture_filter, vec2 position, float scale, common::region drawing_clip,
    bool alpha_write, fbs_object_lookup *fbs)
    : driver_(driver)
    , builder_(builder)
    , cache_(cache)
    , fbs_(fbs)
    , scale_(scale)
    , position_(position)
    , drawing_clip_(std::move(drawing_clip))
    , texture_filter_(texture_filter)
    , alpha_write_(alpha_write) {}

// Scales the two edges and takes the size from their difference, so that neighbouring rectangles
// still meet after truncation. At scale 1.5 and position 0, x 1 with width 1 becomes 1..3 and x 2
// with width 1 becomes 3..4; scaling the width by itself would give 1 and leave pixel 2 uncovered.
// The sums are made in 64 bits, since guest coordinates plus the position may overflow 32.
rect gdi_command_drawer::map_rect(const rect &area) const {
    const auto x = static_cast<float>(std::int64_t{area.top.x} + position_.x);
    const auto y = static_cast<float>(std::int64_t{area.top.y} + position_.y);
    const auto x1 = static_cast<float>(std::int64_t{area.top.x} + position_.x + area.size.x);
    const auto y1 = static_cast<float>(std::int64_t{area.top.y} + position_.y + area.size.y);
    const std::int32_t left = trunc_to_int(x * scale_);
    const std::int32_t top = trunc_to_int(y * scale_);
    return {left, top, static_cast<std::int32_t>(std::int64_t{trunc_to_int(x1 * scale_)} - left),
        static_cast<std::int32_t>(std::int64_t{trunc_to_int(y1 * scale_)} - top)};
}

// Maps exactly as map_rect maps its top left corner, so points and rectangles of one window line
// up.
vec2 gdi_command_drawer::map_point(const vec2 &point) const {
    return {trunc_to_int(static_cast<float>(std::int64_t{point.x} + position_.x) * scale_),
        trunc_to_int(static_cast<float>(std::int64_t{point.y} + position_.y) * scale_)};
}

void gdi_command_drawer::draw_segment(const gdi_store_command_segment &segment) {
    for (const auto &command : segment.commands) {
        draw_command(command);
    }
}

// Performs the uploads of a segment and draws nothing. draw_segment goes through the same
// update_bitmap for these commands, so a segment passed to both has its uploads issued twice.
void gdi_command_drawer::upload_segment_bitmaps(const gdi_store_command_segment &segment) {
    for (const auto &command : segment.commands) {
        if (command.kind == gdi_store_command_kind::bitmap_upload) {
            update_bitmap(command.payload.bitmap_upload);
        }
    }
}

void gdi_command_drawer::draw_command(const gdi_store_command &command) {
    // Repeated before every command, because draw_rect, draw_bitmap and draw_texture may leave
    // blending switched off or with another formula.
    if (alpha_write_) {
        // Colour times source alpha replaces the destination colour; source alpha replaces its alpha.
        builder_->set_feature(feature_blend, true);
        builder_->blend_formula(equation_add, equation_add, factor_src_alpha, factor_zero, factor_one, factor_zero);
    }
    const auto &p = command.payload;
    switch (command.kind) {
    case gdi_store_command_kind::fill_rect:
        draw_rect(p.rect_fill, rect_blend::none);
        break;
    case gdi_store_command_kind::xor_rect:
        draw_rect(p.rect_fill, rect_blend::invert);
        break;
    case gdi_store_command_kind::line:
        draw_line(p.line);
        break;
    case gdi_store_command_kind::polygon:
        draw_polygon(p.polygon);
        break;
    case gdi_store_command_kind::bitmap_blit:
        draw_bitmap(p.bitmap_blit);
        break;
    case gdi_store_command_kind::text:
        draw_text(p.text);
        break;
    case gdi_store_command_kind::clip_to_rect:
        clip_rect(p.clip_rect);
        break;
    case gdi_store_command_kind::clip_to_region:
        clip_region(p.clip_region);
        break;
    case gdi_store_command_kind::clip_reset:
        reset_clip();
        break;
    case gdi_store_command_kind::bitmap_upload:
        update_bitmap(p.bitmap_upload);
        break;
    case gdi_store_command_kind::texture_blit:
        draw_texture(p.texture_blit);
        break;
    case gdi_store_command_kind::blend_rect:
        draw_rect(p.rect_fill, rect_blend::alpha);
        break;
    default:
        break;
    }
}

// Takes a rectangle already in target pixels and paints it with the current brush, which the
// caller must have set. Empty ones do occur: a one-pixel line at scale 0.4 may cover no pixel
// centre.
void gdi_command_drawer::fill_target_rect(const rect &target) {
    if (target.size.x != 0 && target.size.y != 0) {
        builder_->draw_rectangle(target);
    }
}

void gdi_command_drawer::draw_rect(const gdi_rect_command &command, rect_blend blend) {
    const rect target = map_rect(command.area);
    std::uint32_t colour[4];
    copy_colour(command.colour, colour);
    builder_->set_brush_colour(colour);
    // Leaves before blending is touched, so an empty rectangle changes nothing but the brush
    // colour.
    if (target.size.x == 0 || target.size.y == 0) {
        return;
    }
    switch (blend) {
    // A plain fill keeps the blending in force, which with alpha_write_ is the replacing formula
    // from draw_command.
    case rect_blend::none:
        builder_->draw_rectangle(target);
        return;
    case rect_blend::invert:
        // colour x (1 - destination) + destination x (1 - colour); the destination alpha stays.
        builder_->set_feature(feature_blend, true);
        // With a white brush this gives 1 - destination, a full inversion: 0.25 becomes 0.75. With
        // a black brush the destination stays as it is.
        builder_->blend_formula(equation_add, equation_add, factor_one_minus_dst_colour, factor_one_minus_src_colour,
            factor_zero, factor_one);
        break;
    case rect_blend::alpha:
        builder_->set_feature(feature_blend, true);
        // The alpha factors add coverage: a half-transparent colour over an opaque target gives
        // 0.5 + 1 x 0.5 = 1, so the target stays opaque.
        builder_->blend_formula(equation_add, equation_add, factor_src_alpha, factor_one_minus_src_alpha, factor_one,
            factor_one_minus_src_alpha);
        break;
    }
    builder_->draw_rectangle(target);
    builder_->set_feature(feature_blend, false);
}

// Works on each axis separately, so the same code serves horizontal lines, vertical lines and
// single points. At scale 2 and position 0, a one-pixel pen from x 2 to x 4 spans 4.0 to 10.0 and
// gives start 4 and width 6, two target pixels for each of the three window pixels.
rect gdi_command_drawer::straight_line_rect(vec2 a, vec2 b, vec2 pen) const {
    // The pen's rectangle swept from the centre of the first pixel to the centre of the last,
    // scaled: the target pixels whose centres lie inside it. Window pixel x has its centre at
    // (x + position + 0.5) times the scale.
    const auto extent = [this](std::int32_t from, std::int32_t to, std::int32_t shift, std::int32_t size) {
        const double half = 0.5 * static_cast<double>(size) * scale_;
        // Taking the smaller and the larger end makes the direction of the line irrelevant and
        // keeps the width from going negative.
        const double low = (static_cast<double>(std::min(from, to)) + shift + 0.5) * scale_ - half;
        const double high = (static_cast<double>(std::max(from, to)) + shift + 0.5) * scale_ + half;
        // The first pixel whose centre is at or beyond the edge. It serves as the included start
        // and the excluded end, so two rectangles sharing an edge neither overlap nor leave a gap.
        const auto first_pixel = [](double edge) { return trunc_to_int(static_cast<float>(std::ceil(edge - 0.5))); };
        const std::int32_t start = first_pixel(low);
        return std::pair{start, static_cast<std::int32_t>(std::int64_t{first_pixel(high)} - start)};
    };
    const auto [x, w] = extent(a.x, b.x, position_.x, pen.x);
    const auto [y, h] = extent(a.y, b.y, position_.y, pen.y);
    return rect(x, y, w, h);
}

void gdi_command_drawer::draw_line(const gdi_line_command &command) {
    std::uint32_t colour[4];
    copy_colour(command.colour, colour);
    builder_->set_brush_colour(colour);
    // A line whose ends coincide counts as straight and paints one spot of the pen's size.
    const bool straight = command.start.x == command.end.x || command.start.y == command.end.y;
    if (command.pen_style == pen_solid && straight) {
        fill_target_rect(straight_line_rect(command.start, command.end, command.pen_size));
        return;
    }
    // The driver runs the line between the centres of these pixels.
    builder_->set_pen_style(command.pen_style);
    builder_->draw_line(map_point(command.start), map_point(command.end));
}

// Splits a solid outline into straight edges, painted as rectangles, and runs of slanted edges,
// sent to the driver. With five points where only the edge from point 2 to 3 is straight, it emits
// points 0..2, one rectangle, then points 3..4.
void gdi_command_drawer::draw_polygon(const gdi_polygon_command &command) {
    // A missing point array is treated as an outline of no points, whatever count says.
    const std::uint32_t count = command.points ? command.count : 0;
    std::uint32_t colour[4];
    copy_colour(command.colour, colour);
    builder_->set_brush_colour(colour);
    builder_->set_pen_style(command.pen_style);
    // Styled pens go to the driver as one outline, without being split at straight edges. So do
    // outlines too short to have an edge.
    if (command.pen_style != pen_solid || count < 2) {
        emit_outline(command.points, count);
        return;
    }
    // Straight edges are one-pixel rectangles like straight lines; each run of slanted edges
    // goes to the driver as one outline through the pixels' centres.
    std::uint32_t run_start = count;
    for (std::uint32_t i = 0; i + 1 < count; i++) {
        const vec2 a = command.points[i];
        const vec2 b = command.points[i + 1];
        if (a.x != b.x && a.y != b.y) {
            // run_start equals count while no run is open, so the minimum opens a run at the first
            // slanted edge and leaves an open run's start alone.
            run_start = std::min(run_start, i);
            continue;
        }
        // Closes the run before the straight edge. Point i ends the last slanted edge and also
        // starts the straight one, hence the + 1 in the count.
        if (run_start < i) {
            emit_outline(command.points + run_start, i - run_start + 1);
        }
        run_start = count;
        fill_target_rect(straight_line_rect(a, b, vec2(1, 1)));
    }
    // Sends the run that reaches the last point, which no straight edge has closed. Without an
    // open run, run_start is count and the test fails.
    if (run_start + 1 < count) {
        emit_outline(command.points + run_start, count - run_start);
    }
}

void gdi_command_drawer::emit_outline(const vec2 *points, std::uint32_t count) {
    // The scaled points live until the builder has copied them; the buffer is reused.
    scaled_points_.resize(count);
    for (std::uint32_t i = 0; i < count; i++) {
        scaled_points_[i] = map_point(points[i]);
    }
    builder_->draw_polygon(count ? scaled_points_.data() : nullptr, count);
}

// Finds the record that describes a bitmap, in one of three ways. A copy taken when the command
// was recorded comes first, even when the record flag is set as well; then the record in guest
// memory; then the server object.
void gdi_command_drawer::resolve_bitmap(const gdi_bitmap_ref &ref, std::uint32_t flags, std::uint32_t record_flag,
    std::uint32_t copy_flag, blit_bitmap &out) const {
    if (flags & copy_flag) {
        // Only the record is set for a copy. It supplies the size and display mode, while
        // out.source stays as the caller made it.
        out.record = ref.record;
    } else if (flags & record_flag) {
        // The guest's own record, read now: it may have changed or gone since the guest drew.
        out.source = bitmap_source::at_guest(ref.address);
        // The record is set only after a successful read, so draw_bitmap can tell a guest record
        // that has gone by its missing record.
        if (cache_ && !out.source.empty() && cache_->read_record(out.source, out.copy)) {
            out.record = out.copy;
        }
    } else if (fbs_ && ref.object) {
        // The server gives the record of the bitmap's newest replacement, and none for an
        // object that is not one of its bitmaps.
        out.record = fbs_->bitmap_record(ref.object);
        out.source = bitmap_source::of_server(out.record);
    }
}

void gdi_command_drawer::set_texture_filter(std::uint64_t texture) {
    builder_->set_texture_filter(texture, false, texture_filter_);
    builder_->set_texture_filter(texture, true, texture_filter_);
}

// Resolves source and mask, finds their textures, settles the rectangles, then sets blending,
// filter and wrap before the one draw call and undoes them after it. The order matters, since the
// builder state must be complete when draw_bitmap is called on it.
void gdi_command_drawer::draw_bitmap(const gdi_bitmap_blit_command &command) {
    blit_bitmap source_bitmap;
    blit_bitmap mask_bitmap;
    resolve_bitmap(command.source, command.flags, blit_source_is_record, blit_source_is_copy, source_bitmap);
    resolve_bitmap(command.mask, command.flags, blit_mask_is_record, blit_mask_is_copy, mask_bitmap);
    // A guest record that can no longer be read (its memory freed or unmapped) draws nothing.
    const auto lost = [&command](const blit_bitmap &bitmap, std::uint32_t record_flag, std::uint32_t copy_flag) {
        // An empty source is not a loss: a command that names no mask goes on and draws without
        // one.
        return (command.flags & record_flag) && !(command.flags & copy_flag) && !bitmap.source.empty() &&
               !bitmap.record;
    };
    if (lost(source_bitmap, blit_source_is_record, blit_source_is_copy) ||
        lost(mask_bitmap, blit_mask_is_record, blit_mask_is_copy)) {
        return;
    }
    const std::uint8_t *source = source_bitmap.record;
    const std::uint8_t *mask = mask_bitmap.record;

    const auto texture_of = [this](const blit_bitmap &bitmap) -> std::uint64_t {
        // Gives 0 when there is no cache, no record or no source to look up.
        return cache_ && bitmap.record && !bitmap.source.empty()
                   ? cache_->get_texture(driver_, bitmap.source, builder_, nullptr, nullptr)
                   : 0;
    };
    // A texture named by the command itself takes precedence over the cache, and the same holds
    // for the mask.
    const std::uint64_t source_texture = command.source_texture ? command.source_texture : texture_of(source_bitmap);
    std::uint64_t mask_texture = command.mask_texture;
    if (!mask_texture && mask) {
        mask_texture = texture_of(mask_bitmap);
    }

    const vec2 bitmap_size = source ? vec2(rec::field<std::int32_t>(source, rec::width_offset),
                                          rec::field<std::int32_t>(source, rec::height_offset))
                                    : vec2();
    rect source_rect = command.source_rect;
    rect dest = command.dest;
    // Each axis falls back separately, first to the source rectangle and then to the bitmap. A
    // destination of 0 x 20 with a source rectangle of 16 x 16 becomes 16 x 20.
    if (dest.size.x == 0) {
        dest.size.x = source_rect.size.x ? source_rect.size.x : bitmap_size.x;
    }
    if (dest.size.y == 0) {
        dest.size.y = source_rect.size.y ? source_rect.size.y : bitmap_size.y;
    }
    rect target = map_rect(dest);

    // Keeps a bitmap smaller than its source rectangle from being stretched. At scale 2, a 10 x 10
    // bitmap asked for as 16 x 10 has a 32 x 20 target painted white, then is drawn into the left
    // 20 x 20 of it.
    if ((command.flags & blit_at_source_size) &&
        (source_rect.size.y > bitmap_size.y || source_rect.size.x > bitmap_size.x)) {
        // The white fill takes no account of a mask and would cover background that the mask is
        // meant to keep.
        if (!mask_texture) {
            // What the source does not cover shows white.
            builder_->set_brush_colour(white);
            fill_target_rect(target);
        }
        source_rect.size.y = std::min(source_rect.size.y, bitmap_size.y);
        source_rect.size.x = std::min(source_rect.size.x, bitmap_size.x);
        // Only the size is replaced; the top left corner stays where map_rect put it.
        target.size = {trunc_to_int(static_cast<float>(source_rect.size.x) * scale_),
            trunc_to_int(static_cast<float>(source_rect.size.y) * scale_)};
    }

    const bool invert = command.flags & blit_invert_mask;
    std::uint32_t draw_flags = draw_flag_flat_mask | (invert ? draw_flag_invert_mask : 0);
    bool red_as_alpha = false;
    if (mask) {
        const std::int32_t mask_mode = rec::current_display_mode(mask);
        builder_->set_feature(feature_blend, true);
        if (mask_mode == mode_256_grey || mask_mode == mode_alpha || mask_mode == mode_alpha_pre) {
            builder_->blend_formula(equation_add, equation_add, factor_src_alpha, factor_one_minus_src_alpha,
                factor_one, factor_one_minus_src_alpha);
            // Clears both flags, so blit_invert_mask takes effect only with masks of the other
            // modes.
            draw_flags = 0;
        } else {
            // Without alpha_write_ the target's alpha is added to in full instead of being reduced
            // first: source 0.5 over target 0.5 gives 1.0 rather than 0.75.
            builder_->blend_formula(equation_add, equation_add, factor_src_alpha, factor_one_minus_src_alpha,
                factor_one, alpha_write_ ? factor_one_minus_src_alpha : factor_one);
            // The mask's red channel acts as its alpha.
            builder_->set_swizzle(mask_texture, 0, 1, 2, 0);
            red_as_alpha = true;
        }
    } else if (alpha_write_ && source && rec::display_mode(source) == mode_alpha_pre) {
        // The colour is already multiplied by its alpha, and the formula from draw_command would
        // multiply it again: red 0.5 at alpha 0.5 would end as 0.25. With blending off the pixels
        // are copied as they are, and draw_command turns it on again for the next command.
        builder_->set_feature(feature_blend, false);
    }

    set_texture_filter(source_texture);
    if (mask_texture) {
        set_texture_filter(mask_texture);
    }

    // Repeating is set on both axes for this draw only. Left on, it would let filtering at the
    // edges of a later plain blit pick up pixels from the opposite side.
    if (command.flags & blit_tile) {
        builder_->set_texture_wrap(source_texture, 0, wrap_repeat);
        builder_->set_texture_wrap(source_texture, 1, wrap_repeat);
    }
    builder_->draw_bitmap(source_texture, mask_texture, target, source_rect, vec2(0, 0), 0.0f, draw_flags);
    if (command.flags & blit_tile) {
        builder_->set_texture_wrap(source_texture, 0, wrap_clamp);
        builder_->set_texture_wrap(source_texture, 1, wrap_clamp);
    }

    if (mask) {
        builder_->set_feature(feature_blend, false);
    }
    if (red_as_alpha) {
        // The texture outlives this command and may next be drawn as an ordinary bitmap, which
        // needs its own alpha channel back.
        builder_->set_swizzle(mask_texture, 0, 1, 2, 3);
    }
}

// Draws through the font's own atlas, which is built on first use and kept in the font object
// between commands. Outline fonts are rasterised at the target size, whereas bitmap fonts are
// rasterised once and their quads scaled.
void gdi_command_drawer::draw_text(const gdi_text_command &command) {
    std::uint32_t colour[4];
    copy_colour(command.colour, colour);
    builder_->set_brush_colour(colour);
    // The cast gives null for a missing object as well as for one that is not a font, and no text
    // is drawn for either.
    auto *font = dynamic_cast<fbs_font_object *>(command.font);
    if (!font) {
        return;
    }
    font_atlas_port &atlas = font->atlas();
    float glyph = 1.0f;
    std::int32_t extra = 0;
    if (font->is_scalable()) {
        // Outline glyphs are rendered at the size the font was matched at, scaled to the target,
        // and the pen moves by the advances of that same size: the design height the guest
        // asked for is larger than that em, and mixing the two would crowd the glyphs.
        const auto size = static_cast<std::int16_t>(trunc_to_int(static_cast<float>(font->second_size()) * scale_));
        // The atlas holds glyphs of one size, so a change of scale means a rebuild: size 12 is
        // built as 18 at scale 1.5 and as 24 at scale 2.
        if (!atlas.texture()) {
            atlas.init(font->adapter(), font->face_index(), atlas_first_char, atlas_char_count, size, size);
        } else if (atlas.built_size() != size) {
            // The old atlas is released before init builds the new one in the same object.
            atlas.free(driver_);
            atlas.init(font->adapter(), font->face_index(), atlas_first_char, atlas_char_count, size, size);
        }
        extra = size;
    } else {
        // Bitmap glyphs keep their size and are scaled as quads.
        if (!atlas.texture()) {
            // No size comparison is needed here, because the scale plays no part in the size these
            // glyphs are built at.
            atlas.init(font->adapter(), font->face_index(), atlas_first_char, atlas_char_count, font->pixel_height(),
                font->second_size());
        }
        glyph = scale_;
    }
    const rect box = map_rect(command.box);
    // A string must not be constructed from a null pointer, so missing text becomes an empty
    // string. Text that is present must end with a zero character.
    const std::u16string text = command.text ? std::u16string(command.text) : std::u16string();
    const std::vector<glyph_scale> scales = {{glyph, glyph}};
    atlas.draw_text(text, box, command.alignment, driver_, builder_, glyph, scales, alpha_write_, extra);
}

// Expects a region that includes the window position but not the scale, which the builder applies.
void gdi_command_drawer::apply_clip(const common::region &region) {
    if (!region.empty()) {
        builder_->clip_region(region, scale_);
        return;
    }
    // Nothing is drawn until the next clip command.
    builder_->set_feature(feature_stencil, false);
    // An empty scissor rectangle lets no pixel through. With both features off nothing would be
    // clipped, which is what reset_clip uses.
    builder_->set_feature(feature_scissor, true);
    builder_->clip_bitmap_rect(rect(0, 0, 0, 0));
}

// Intersecting with drawing_clip_ means a command can narrow the drawing area but not widen it.
// With position (10, 0), a 50 x 50 area at the origin and a 40 x 40 drawing clip at the origin
// leave 30 x 40 starting at (10, 0).
void gdi_command_drawer::clip_rect(const gdi_clip_rect_command &command) {
    common::region area;
    area.add_rect(rect(command.area.top + position_, command.area.size));
    apply_clip(common::region::intersect(area, drawing_clip_));
}

void gdi_command_drawer::clip_region(const gdi_clip_region_command &command) {
    common::region area;
    // Without rectangles the region stays empty, and apply_clip then blocks drawing.
    if (command.rects) {
        area.rects.assign(command.rects, command.rects + command.count);
    }
    area.advance(position_);
    apply_clip(common::region::intersect(area, drawing_clip_));
}

// Returns to the clip given at construction. When that clip is empty both features go off and
// drawing is unrestricted, unlike in apply_clip, where an empty region blocks it.
void gdi_command_drawer::reset_clip() {
    if (!drawing_clip_.empty()) {
        builder_->clip_region(drawing_clip_, scale_);
        return;
    }
    builder_->set_feature(feature_stencil, false);
    builder_->set_feature(feature_scissor, false);
}

void gdi_command_drawer::update_bitmap(const gdi_bitmap_upload_command &command) {
    // A handle of 0 means there is nothing to destroy.
    if (command.destroy_first) {
        builder_->destroy_bitmap(command.destroy_first);
    }
    // The command keeps its buffer (it is shared with its copies), so the list gets a copy.
    builder_->update_bitmap(command.target, command.buffer, command.buffer_size, vec2(0, 0), command.size,
        command.row_length, true);
    if (command.apply_swizzle) {
        builder_->set_swizzle(command.target, command.swizzle[0], command.swizzle[1], command.swizzle[2],
            command.swizzle[3]);
    }
}

void gdi_command_drawer::draw_texture(const gdi_texture_blit_command &command) {
    const rect target = map_rect(command.dest);
    // The texture holds premultiplied colour.
    builder_->set_feature(feature_blend, true);
    // The source factor is one because alpha is already in the colour: white at half alpha is
    // stored as 0.5, and over 0.2 it gives 0.5 + 0.2 x 0.5 = 0.6. Multiplying by alpha once more
    // would give 0.35.
    builder_->blend_formula(equation_add, equation_add, factor_one, factor_one_minus_src_alpha, factor_one,
        factor_one_minus_src_alpha);
    set_texture_filter(command.texture);
    builder_->draw_bitmap(command.texture, 0, target, rect(0, 0, 0, 0), vec2(0, 0), 0.0f, command.draw_flags);
    // Switched off so that the premultiplied formula does not carry over to later draws.
    builder_->set_feature(feature_blend, false);
}

} // namespace ulmaro::epoc
