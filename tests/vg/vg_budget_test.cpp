// What an OpenVG context makes the host hold, counted against the graphics memory it draws on:
// image pixels (on the storage a child keeps alive after its parent goes) and the host copy of a
// new image's zero fill, objects, path data and glyphs; past the budget a creation or a growth
// is VG_OUT_OF_MEMORY_ERROR with nothing made, and whatever goes, by whatever path, gives its
// charge back.

#include "dispatch/libraries/vg/gnuVG_font.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_paint.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

struct vg_budget : testing::Test {
    vg_world w;
    Context &ctx = w.ctx();
    GraphicState env = w.env();

    void SetUp() override { ctx.max_image_dimension = 16384; }

    std::uint32_t image(std::int32_t width, std::int32_t height) {
        try {
            return Object::create<Image>(ctx, env, VG_sRGBA_8888, width, height, 0u);
        } catch (const Image::FailedToCreateImageException &) {
            return 0;
        }
    }
    std::uint32_t path() { return Object::create<Path>(ctx, VG_PATH_DATATYPE_F, 0xFFFu, 1.0f, 0.0f); }
    void destroy(std::uint32_t handle) { ctx.destroy_object(env, handle); }
    // A budget of its own for what is made from now on.
    void limit_to(std::uint64_t bytes) { ctx.memory = std::make_shared<common::memory_budget>(bytes); }
};

}  // namespace

TEST_F(vg_budget, image_pixels_are_charged_until_the_last_image_on_them_goes) {
    const std::uint64_t before = ctx.memory->used();
    // A gigabyte of pixels is refused at once, with nothing made.
    EXPECT_EQ(image(16384, 16384), 0u);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(ctx.memory->used(), before);

    // Images of 16 MiB: while one is made the budget must also hold its zero fill's host copy,
    // until the driver has run it, so one fewer fit than the budget's room for their pixels.
    constexpr std::uint64_t image_bytes = 2048ull * 2048 * 4;
    const std::size_t fit = static_cast<std::size_t>((ctx.memory->limit() - before) / image_bytes) - 1;
    ASSERT_GE(fit, 3u);
    std::vector<std::uint32_t> images;
    for (std::size_t i = 0; i <= fit; i++) {
        images.push_back(image(2048, 2048));
    }
    EXPECT_NE(images[fit - 1], 0u);
    EXPECT_EQ(images[fit], 0u);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_LE(ctx.memory->used(), ctx.memory->limit());

    // A child keeps its parent's pixels, and their charge, after the parent goes.
    auto parent = std::static_pointer_cast<Image>(ctx.objects.at(images[0]));
    const std::uint32_t child = parent->vgChildImage(0, 0, 16, 16);
    ASSERT_NE(child, 0u);
    parent.reset();
    destroy(images[0]);
    EXPECT_EQ(image(2048, 2048), 0u);
    destroy(child);
    const std::uint32_t again = image(2048, 2048);
    EXPECT_NE(again, 0u);
    destroy(again);
    for (std::size_t i = 1; i < fit; i++) {
        destroy(images[i]);
    }
    // The zero fills' copies go once their list is submitted (this driver runs it at once).
    ctx.flush(env, false);
    EXPECT_EQ(ctx.memory->used(), before);
}

TEST_F(vg_budget, a_new_images_zero_fill_is_charged_until_its_list_is_submitted) {
    const std::uint64_t before = ctx.memory->used();
    constexpr std::uint64_t pixels = 512 * 512 * 4;
    const std::uint32_t made = image(512, 512);
    ASSERT_NE(made, 0u);
    // The pixels, and the host copy of the zero fill the builder holds.
    EXPECT_GE(ctx.memory->used() - before, 2 * pixels);
    ctx.flush(env, false);
    EXPECT_LT(ctx.memory->used() - before, pixels + (64 << 10));
    // The pixels stay charged until the driver has run the list that lets the texture go.
    destroy(made);
    EXPECT_GE(ctx.memory->used() - before, pixels);
    ctx.flush(env, false);
    EXPECT_EQ(ctx.memory->used(), before);
}

TEST_F(vg_budget, objects_stop_at_the_budget_and_their_charges_come_back) {
    limit_to(1 << 20);
    const std::uint64_t before = ctx.memory->used();
    const std::uint8_t segments[] = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH};
    const float points[] = {0, 0, 10, 0, 10, 10};
    std::vector<std::uint32_t> made;
    for (;;) {
        const std::uint32_t p = path();
        if (!p) {
            break;
        }
        made.push_back(p);
        static_cast<Path &>(*ctx.objects.at(p)).vgAppendPathData(4, segments, points);
        const std::uint32_t paint = Object::create<Paint>(ctx);
        if (!paint) {
            break;
        }
        made.push_back(paint);
    }
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_GT(made.size(), 100u);
    EXPECT_LE(ctx.memory->used(), ctx.memory->limit());
    for (const std::uint32_t h : made) {
        destroy(h);
    }
    EXPECT_EQ(ctx.memory->used(), before);
    EXPECT_NE(path(), 0u);
}

TEST_F(vg_budget, path_data_and_glyphs_past_the_budget_are_refused) {
    limit_to(64 << 10);
    const std::uint32_t p = path();
    ASSERT_NE(p, 0u);
    Path &grown = static_cast<Path &>(*ctx.objects.at(p));
    const std::vector<std::uint8_t> lines(4096, VG_LINE_TO);
    const std::vector<float> points(2 * lines.size(), 1.0f);
    // 4,096 lines would pass 64 KiB: nothing of them is appended.
    grown.vgAppendPathData(static_cast<std::int32_t>(lines.size()), lines.data(), points.data());
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_TRUE(grown.segments.empty());
    grown.vgAppendPathData(64, lines.data(), points.data());
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
    EXPECT_EQ(grown.segments.size(), 64u);
    // Cleared, the path gives its data's charge back.
    const std::uint64_t full = ctx.memory->used();
    grown.vgClearPath(0xFFF);
    EXPECT_LT(ctx.memory->used(), full);

    const std::uint32_t f = Object::create<Font>(ctx);
    ASSERT_NE(f, 0u);
    Font &font = static_cast<Font &>(*ctx.objects.at(f));
    const auto glyph_path = std::static_pointer_cast<Path>(ctx.objects.at(p));
    std::uint32_t index = 0;
    while (index < 100000) {
        font.vgSetGlyphToPath(index * 7919, glyph_path, false, {0, 0}, {1, 0});
        if (ctx.get_error() != VG_NO_ERROR) {
            break;
        }
        index++;
    }
    EXPECT_LT(index, 100000u);
    EXPECT_EQ(font.glyphs.size(), index);
    EXPECT_LE(ctx.memory->used(), ctx.memory->limit());
}

TEST_F(vg_budget, a_context_holds_at_most_its_objects) {
    std::size_t made = 0;
    while (made < Context::max_objects + 10 && Object::create<Paint>(ctx)) {
        made++;
    }
    EXPECT_EQ(ctx.objects.size(), Context::max_objects);
    EXPECT_EQ(ctx.get_error(), VG_OUT_OF_MEMORY_ERROR);
}

}  // namespace ulmaro::test
