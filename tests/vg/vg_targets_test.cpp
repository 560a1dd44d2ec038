// Render targets and flushing on a recording driver: the automatic flush before the builder
// fills, the two lists of every flush, the mask that follows its surface, a target that cannot
// get a framebuffer, and the context's save and restore.

#include "dispatch/libraries/vg/vg_image_calls.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

namespace ulmaro::test {
namespace {

using namespace gnuVG;
namespace d = dispatch;

d::VGParamType P(VGuint v) {
    return static_cast<d::VGParamType>(v);
}

struct vg_targets : testing::Test {
    vg_world w;
    system *sys() { return w.sys(); }

    // The clear commands received, as their colour and bits.
    std::vector<std::array<float, 5>> clears() const {
        std::vector<std::array<float, 5>> out;
        for (const auto &c : w.driver.commands) {
            if (c.opcode == drivers::opcode_clear) {
                const auto p = drivers::read_payload<drivers::payload::clear>(c);
                out.push_back({p.r, p.g, p.b, p.a, static_cast<float>(p.clear_bits)});
            }
        }
        return out;
    }
};

TEST_F(vg_targets, a_lookup_flushes_at_twelve_thousand_commands) {
    Context &ctx = w.ctx();
    d::vgFlush(sys());
    while (ctx.builder.size() < 11999) {
        ctx.builder.set_feature(0, false);
    }
    std::size_t lists = w.driver.list_sizes.size();
    d::vgSetf(sys(), P(VG_STROKE_LINE_WIDTH), 2);
    EXPECT_EQ(w.driver.list_sizes.size(), lists);
    ctx.builder.set_feature(0, false);
    d::vgSetf(sys(), P(VG_STROKE_LINE_WIDTH), 3);
    ASSERT_EQ(w.driver.list_sizes.size(), lists + 2);
    EXPECT_EQ(w.driver.list_sizes[lists + 1], 12000u);
    // The next list starts with the target and the baseline state.
    EXPECT_LT(ctx.builder.size(), 10u);
    EXPECT_EQ(ctx.builder.commands()[0].opcode, drivers::opcode_bind_bitmap);
    EXPECT_EQ(ctx.line_width, 3.0f);
}

TEST_F(vg_targets, a_flush_sends_the_uploads_ahead_of_the_drawing) {
    GraphicState env = w.env();
    d::vgClear(sys(), 1, 2, 3, 4);
    std::size_t lists = w.driver.list_sizes.size();
    d::vgFlush(sys());
    ASSERT_EQ(w.driver.list_sizes.size(), lists + 2);
    EXPECT_GT(w.driver.list_sizes[lists], 0u);
    // The rectangle's corners reached a buffer before the list that draws them.
    ASSERT_FALSE(w.driver.buffer_uploads.empty());
    const auto &bytes = w.driver.buffer_uploads.front().bytes;
    ASSERT_GE(bytes.size(), 32u);
    float corners[8];
    std::memcpy(corners, bytes.data(), 32);
    EXPECT_EQ(std::vector<float>(corners, corners + 8), (std::vector<float>{1, 2, 4, 2, 4, 6, 1, 6}));
    // Nothing recorded: still two lists, the first without uploads.
    lists = w.driver.list_sizes.size();
    w.ctx().flush(env, false);
    ASSERT_EQ(w.driver.list_sizes.size(), lists + 2);
    EXPECT_EQ(w.driver.list_sizes[lists], 0u);
}

TEST_F(vg_targets, the_mask_follows_a_grown_surface) {
    Context &ctx = w.ctx();
    d::vgSeti(sys(), P(VG_MASKING), 1);
    EXPECT_EQ(d::vgGeti(sys(), P(VG_MASKING)), 1);
    EXPECT_EQ(ctx.mask_record.width, 64);
    EXPECT_EQ(ctx.mask_record.height, 48);
    ASSERT_NE(ctx.temporary_b.color_texture, 0u);
    const std::uint64_t mask_texture = ctx.mask_record.color_texture;
    d::vgFlush(sys());
    const std::size_t cleared = clears().size();
    ASSERT_GE(cleared, 1u);
    EXPECT_EQ(clears().back(), (std::array<float, 5>{0, 0, 0, 1, 1}));
    // Again at the same size: nothing is remade.
    d::vgSeti(sys(), P(VG_MASKING), 1);
    d::vgFlush(sys());
    EXPECT_EQ(clears().size(), cleared);
    EXPECT_EQ(ctx.mask_record.color_texture, mask_texture);
    // The surface grows: the mask and both scratch targets are remade at its size and cleared.
    w.egl().get_surface(w.surface_handle)->size = vec2(80, 60);
    ctx.on_surface_resized(&w.driver);
    for (const FrameBuffer *record : {&ctx.mask_record, &ctx.temporary_a, &ctx.temporary_b}) {
        EXPECT_EQ(record->width, 80);
        EXPECT_EQ(record->height, 60);
        EXPECT_NE(record->color_texture, 0u);
    }
    d::vgFlush(sys());
    EXPECT_EQ(clears().size(), cleared + 1);
    // The old textures were recycled, not lost: the mask took one back from the free list.
    EXPECT_EQ(ctx.mask_record.color_texture, mask_texture);
}

TEST_F(vg_targets, a_target_without_framebuffer_keeps_the_previous_one_and_draws_nothing) {
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    FrameBuffer image;
    ASSERT_TRUE(ctx.allocate_texture(env, image, VG_sRGBA_8888, 16, 16, VG_IMAGE_QUALITY_BETTER, true));
    w.driver.fail_framebuffers = true;
    d::vgFlush(sys());
    EXPECT_FALSE(ctx.render_to(env, image));
    EXPECT_EQ(ctx.current_target, &ctx.surface_record);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    // A blur needs a scratch target it cannot get: nothing is drawn.
    ctx.render_texture(env, image, 5, 5, nullptr, false, false);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(ctx.current_target, &ctx.surface_record);
    const std::size_t draws = w.driver.count(drivers::opcode_draw_indexed);
    const std::size_t binds = w.driver.count(drivers::opcode_bind_framebuffer);
    d::vgFlush(sys());
    EXPECT_EQ(w.driver.count(drivers::opcode_draw_indexed), draws);
    EXPECT_EQ(w.driver.count(drivers::opcode_bind_framebuffer), binds);
    // An unsupported format makes no texture at all.
    FrameBuffer odd;
    EXPECT_FALSE(ctx.allocate_texture(env, odd, VG_BW_1, 4, 4, VG_IMAGE_QUALITY_FASTER, true));
    EXPECT_EQ(odd.color_texture, 0u);
    EXPECT_EQ(ctx.get_internal_framebuffer(4), nullptr);
    EXPECT_EQ(ctx.get_internal_framebuffer(3), &ctx.mask_record);
}

TEST_F(vg_targets, scratch_targets_of_ever_new_sizes_are_kept_a_few_at_a_time) {
    Context &ctx = w.ctx();
    // A blur between two images of a size not seen before; both go afterwards.
    auto blur = [&](int width) {
        const unsigned source = d::vgCreateImage(sys(), d::VGImageFormat(VG_sRGBA_8888), width, 4, 0);
        const unsigned target = d::vgCreateImage(sys(), d::VGImageFormat(VG_sRGBA_8888), width, 4, 0);
        d::vgGaussianBlur(sys(), target, source, 1, 1, d::VGTilingMode(VG_TILE_PAD));
        d::vgDestroyImage(sys(), source);
        d::vgDestroyImage(sys(), target);
        d::vgFlush(sys());
    };
    for (int width = 1; width <= 20; width++) {
        blur(width);
    }
    EXPECT_EQ(ctx.free_temporaries.size(), Context::max_free_temporaries);
    const std::size_t textures = w.driver.created_textures.size();
    const std::size_t held = ctx.free_textures.size() + ctx.free_framebuffers.size();
    // Later sizes reuse the driver objects the oldest targets gave back.
    for (int width = 21; width <= 60; width++) {
        blur(width);
    }
    EXPECT_EQ(ctx.free_temporaries.size(), Context::max_free_temporaries);
    EXPECT_EQ(ctx.free_textures.size() + ctx.free_framebuffers.size(), held);
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
    EXPECT_GT(w.driver.created_textures.size(), textures);
}

TEST_F(vg_targets, save_and_restore_keep_the_state) {
    Context &ctx = w.ctx();
    d::vgSetf(sys(), P(VG_STROKE_LINE_WIDTH), 6);
    d::vgSeti(sys(), P(VG_BLEND_MODE), VG_BLEND_SRC_IN);
    d::vgSeti(sys(), P(VG_STROKE_JOIN_STYLE), VG_JOIN_BEVEL);
    d::vgSeti(sys(), P(VG_MATRIX_MODE), VG_MATRIX_FILL_PAINT_TO_USER);
    d::vgTranslate(sys(), 3, 4);
    d::vgSetfv(sys(), P(VG_STROKE_DASH_PATTERN), 3, ptr<const float>(w.put<float>(0x100, {1, 2, 3})));
    d::vgSetiv(sys(), P(VG_SCISSOR_RECTS), 4, ptr<const int>(w.put<std::int32_t>(0x200, {1, 2, 3, 4})));
    d::vgSeti(sys(), P(VG_SCISSORING), 1);
    d::vgSeti(sys(), P(VG_MASKING), 1);
    const std::uint32_t paint = Object::create<Paint>(ctx);
    ctx.set_paint(std::static_pointer_cast<Paint>(ctx.get_object(paint)), VG_STROKE_PATH);
    d::vgFlush(sys());

    kernel::state_archive archive;
    ctx.serialize(archive);
    Context restored(&w.egl().vg_shader_cache);
    archive.loading = true;
    restored.serialize(archive);
    EXPECT_EQ(archive.byte_position, archive.bytes.size());
    EXPECT_EQ(archive.value_index, archive.values.size());
    EXPECT_EQ(restored.line_width, 6.0f);
    EXPECT_EQ(restored.blend_code, 0x3000u);
    EXPECT_EQ(restored.join_style, VG_JOIN_BEVEL);
    EXPECT_EQ(restored.matrix_index, 2);
    EXPECT_EQ(restored.user_matrix[2].m[2], 3.0f);
    EXPECT_EQ(restored.user_matrix[2].m[5], 4.0f);
    EXPECT_EQ(restored.dash_pattern, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(restored.scissor_count, 1);
    EXPECT_TRUE(restored.scissoring);
    EXPECT_TRUE(restored.masking);
    EXPECT_EQ(restored.mask_record.width, 64);
    EXPECT_EQ(restored.objects.size(), 3u);
    EXPECT_EQ(restored.stroke_paint->get_handle(), paint);
    EXPECT_EQ(restored.ids.allocate(), 4u);
    EXPECT_EQ(restored.current_target, &restored.surface_record);
    // The restore's driver objects are made again on first use: no framebuffer survives.
    EXPECT_EQ(restored.mask_record.framebuffer, 0u);
}

}  // namespace
}  // namespace ulmaro::test
