#pragma once

// Turns stored drawing commands into the graphics driver's builder commands for one target:
// window coordinates are shifted by the window's position and scaled to target pixels, guest
// bitmaps become driver bitmaps through the bitmap cache and text goes through the font's glyph
// atlas. A coordinate names the pixel whose top-left corner it is: straight solid lines and
// outline edges become the rectangles of the pixels they cover, other lines run between pixel
// centres. The drawer only appends commands; the canvas owns the builder, binds the target and
// submits the list.

#include "common/region.h"
#include "common/vecx.h"
#include "services/window/bitmap/bitmap_cache.h"

#include <cstdint>
#include <vector>

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
} // namespace ulmaro::drivers

namespace ulmaro::epoc {

class bitmap_cache;
class fbs_object_lookup;
class gdi_store_command_segment;
struct gdi_store_command;
struct gdi_rect_command;
struct gdi_line_command;
struct gdi_polygon_command;
struct gdi_bitmap_blit_command;
union gdi_bitmap_ref;
struct gdi_text_command;
struct gdi_clip_rect_command;
struct gdi_clip_region_command;
struct gdi_bitmap_upload_command;
struct gdi_texture_blit_command;

class gdi_command_drawer {
public:
    enum class rect_blend { none, invert, alpha };

    // texture_filter: 0 linear, 1 nearest, for every texture drawn. alpha_write: the target is
    // an off-screen bitmap whose alpha must be written. fbs: the font and bitmap server, which
    // gives the records of the server bitmaps that blits name (none: such blits draw handle 0).
    gdi_command_drawer(drivers::graphics_driver *driver, drivers::graphics_command_builder *builder,
        bitmap_cache *cache, std::uint16_t texture_filter, vec2 position, float scale, common::region drawing_clip,
        bool alpha_write, fbs_object_lookup *fbs = nullptr);

    void draw_command(const gdi_store_command &command);
    void draw_segment(const gdi_store_command_segment &segment);
    // Only the segment's texture uploads, in order.
    void upload_segment_bitmaps(const gdi_store_command_segment &segment);

    // Window coordinates to target pixels.
    rect map_rect(const rect &area) const;
    vec2 map_point(const vec2 &point) const;

private:
    void draw_rect(const gdi_rect_command &command, rect_blend blend);
    void draw_line(const gdi_line_command &command);
    void draw_polygon(const gdi_polygon_command &command);
    void draw_bitmap(const gdi_bitmap_blit_command &command);
    void draw_text(const gdi_text_command &command);
    void clip_rect(const gdi_clip_rect_command &command);
    void clip_region(const gdi_clip_region_command &command);
    void reset_clip();
    void update_bitmap(const gdi_bitmap_upload_command &command);
    void draw_texture(const gdi_texture_blit_command &command);
    void apply_clip(const common::region &region);
    // The target rectangle of a straight line between two window points with the pen.
    rect straight_line_rect(vec2 a, vec2 b, vec2 pen) const;
    // The driver's outline through the mapped points (null for none).
    void emit_outline(const vec2 *points, std::uint32_t count);
    // A solid rectangle of target pixels; one of zero width or height draws nothing (the
    // driver would take 0 for the whole target).
    void fill_target_rect(const rect &target);
    void set_texture_filter(std::uint64_t texture);
    // One bitmap of a blit as the drawer reads it: its record (null when there is none or it
    // cannot be read) and where the cache finds its pixels (nothing for the command's own copy,
    // whose texture the command names).
    struct blit_bitmap {
        const std::uint8_t *record = nullptr;
        bitmap_source source;
        std::uint8_t copy[bitmap_record::size] = {};
    };
    void resolve_bitmap(const gdi_bitmap_ref &ref, std::uint32_t flags, std::uint32_t record_flag,
        std::uint32_t copy_flag, blit_bitmap &out) const;

    drivers::graphics_driver *driver_;
    drivers::graphics_command_builder *builder_;
    bitmap_cache *cache_;
    fbs_object_lookup *fbs_;
    float scale_;
    vec2 position_;
    common::region drawing_clip_;
    std::uint16_t texture_filter_;
    bool alpha_write_;
    std::vector<vec2> scaled_points_;
};

} // namespace ulmaro::epoc
