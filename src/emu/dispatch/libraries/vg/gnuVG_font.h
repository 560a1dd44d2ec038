#pragma once

// The OpenVG font: glyphs by index, each a path or an image with an origin and an escapement.
// Glyphs are kept in a sparse map, so that an index near 2^32 costs one entry; the glyph count
// the font reports is one past the highest index ever set. Drawing a glyph draws its path or
// image with the glyph matrix and moves the context's glyph origin by the escapement.

#include <cstdint>
#include <map>
#include <memory>

#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/openvg_values.h"

namespace ulmaro::gnuVG {

class Path;
class Image;

class Font : public Object {
public:
    struct Glyph {
        bool isHinted = false;
        std::shared_ptr<Path> path;
        std::shared_ptr<Image> image;
        float origin[2] = {0, 0};
        float escapement[2] = {0, 0};

        // Releases the path and image and zeroes origin and escapement; isHinted stays.
        void clear();
        void set_path(std::shared_ptr<Path> p, bool hinted, const float (&o)[2], const float (&e)[2]);
        void set_image(std::shared_ptr<Image> i, const float (&o)[2], const float (&e)[2]);
    };

    explicit Font(Context *context)
        : Object(context, sizeof(Font)) {}

    void vgSetParameterf(std::int32_t, float) override { refuse(); }
    void vgSetParameteri(std::int32_t, std::int32_t) override { refuse(); }
    void vgSetParameterfv(std::int32_t, std::int32_t, const float *) override { refuse(); }
    void vgSetParameteriv(std::int32_t, std::int32_t, const std::int32_t *) override { refuse(); }
    float vgGetParameterf(std::int32_t param) override;
    std::int32_t vgGetParameteri(std::int32_t param) override;
    std::int32_t vgGetParameterVectorSize(std::int32_t param) override;
    void vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) override;
    void vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) override;
    void do_state(kernel::state_archive &archive) override;

    void vgSetGlyphToPath(std::uint32_t index, std::shared_ptr<Path> path, bool hinted, const float (&origin)[2],
        const float (&escapement)[2]);
    void vgSetGlyphToImage(std::uint32_t index, std::shared_ptr<Image> image, const float (&origin)[2],
        const float (&escapement)[2]);
    void vgClearGlyph(std::uint32_t index);
    void vgDrawGlyph(GraphicState &env, std::uint32_t index, VGbitfield modes, bool hinting);
    void vgDrawGlyphs(GraphicState &env, std::int32_t count, const std::uint32_t *indices, const float *adjustments_x,
        const float *adjustments_y, VGbitfield modes, bool hinting);

    // One past the highest index set; 0 for a font never given a glyph.
    std::uint64_t glyph_count() const { return slot_count; }

    std::map<std::uint32_t, Glyph> glyphs;

private:
    void refuse();
    // Draws the glyph and answers its escapement.
    void draw(GraphicState &env, const Glyph &glyph, VGbitfield modes);
    // The glyph of the index, made (and charged) when the font has none; null, with
    // VG_OUT_OF_MEMORY_ERROR recorded, past the context's budget.
    Glyph *reserve_glyph(std::uint32_t index);
    std::uint64_t slot_count = 0;
};

}  // namespace ulmaro::gnuVG
