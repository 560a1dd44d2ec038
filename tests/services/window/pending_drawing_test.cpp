// Collecting drawing into a canvas's pending segment: blits draw snapshots of their bitmaps with
// textures uploaded at once, a later change of the guest's bitmap leaves stored blits as they
// were, a new pending segment starts under the last clip, and bitmaps the cache refuses stay as
// the guest named them.

#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/pending_drawing.h"
#include "services/window/fbs_link.h"
#include "support/fake_fbs_lookup.h"
#include "support/graphics_command_text.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace ulmaro::epoc {
namespace {

namespace rec = bitmap_record;

using test::fake_fbs_lookup;

class pending_drawing_test : public ::testing::Test {
protected:
    test::recording_graphics_driver driver;
    test::bitmap_record_store records;
    test::bitmap_store_port port{records};
    bitmap_cache cache{&port, epoc94, &records.memory};
    fake_fbs_lookup fbs;
    std::unique_ptr<gdi_store_command_segment> segment;
    gdi_store_command state;
    pending_drawing canvas{segment, state, &driver, &cache, &fbs};

    static gdi_store_command blit(gdi_bitmap_ref source, gdi_bitmap_ref mask, std::uint32_t flags) {
        gdi_store_command c;
        c.kind = gdi_store_command_kind::bitmap_blit;
        c.payload.bitmap_blit = {source, mask, {1, 1, 0, 0}, {}, 0, 0, flags};
        return c;
    }
    std::size_t uploads_sent() const {
        std::size_t n = 0;
        for (const auto &c : driver.commands) {
            n += c.opcode == drivers::opcode_update_bitmap;
        }
        return n;
    }
};

TEST_F(pending_drawing_test, blits_draw_snapshots_of_their_bitmaps) {
    // A server bitmap as the source, a guest record as the mask.
    std::uint8_t *source = records.host(records.make_plain({4, 3, 11, 32}, 0x20));
    const std::uint32_t mask = records.make_plain({4, 3, 1, 1}, 0xFF);
    ref_count_object server_bitmap;
    server_bitmap.count = 1;
    fbs.records[&server_bitmap] = source;
    gdi_bitmap_ref s;
    s.object = &server_bitmap;
    gdi_bitmap_ref m;
    m.address = mask;
    collect_draw_command(canvas, blit(s, m, blit_mask_is_record));

    ASSERT_TRUE(segment);
    ASSERT_EQ(segment->commands.size(), 1u);
    const auto &stored = segment->commands[0];
    // A copy: collecting more commands below may move the segment's commands.
    const gdi_bitmap_blit_command p = stored.payload.bitmap_blit;
    EXPECT_EQ(p.flags, blit_source_is_record | blit_source_is_copy | blit_mask_is_record | blit_mask_is_copy);
    EXPECT_NE(p.source.record, source);
    EXPECT_NE(p.mask.record, records.host(mask));
    EXPECT_EQ(p.source_texture, driver.created.at(0));
    EXPECT_EQ(p.mask_texture, driver.created.at(1));
    EXPECT_EQ(stored.retained.size(), 2u);
    // Both textures were filled at once, and the server bitmap needs no reference of the segment.
    EXPECT_EQ(uploads_sent(), 2u);
    EXPECT_TRUE(segment->bitmaps.empty());

    // The guest resizes and repaints its bitmap: the stored blit still draws what it saw.
    test::put_field(source, rec::width_offset, 2);
    source[rec::size] ^= 0xFF;
    drivers::graphics_command_builder builder;
    gdi_command_drawer(&driver, &builder, &cache, 0, {}, 1.0f, {}, false, &fbs).draw_segment(*segment);
    const auto drawn = test::text_of(builder);
    const std::string want = "bitmap " + std::to_string(driver.created.at(0)) + " mask " +
                             std::to_string(driver.created.at(1)) + " dest 1,1,4,3 src 0,0,0,0 origin 0,0 angle 0 flags 8";
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), want), drawn.end());
    EXPECT_EQ(driver.created.size(), 2u);

    // Collected again, the changed bitmap gets a driver bitmap of its own; the first one stays
    // while the first blit holds it.
    collect_draw_command(canvas, blit(s, m, blit_mask_is_record));
    const auto &again = segment->commands[1].payload.bitmap_blit;
    EXPECT_NE(again.source_texture, p.source_texture);
    EXPECT_EQ(again.mask_texture, p.mask_texture);
    EXPECT_TRUE(cache.retired()->handles.empty());
    segment.reset();
    EXPECT_EQ(cache.retired()->handles, (std::vector<std::uint64_t>{driver.created.at(0)}));
}

TEST_F(pending_drawing_test, a_new_pending_segment_starts_under_the_last_clip) {
    gdi_store_command clip;
    clip.kind = gdi_store_command_kind::clip_to_rect;
    clip.payload.clip_rect = {{2, 2, 5, 5}};
    const gdi_colour red{{255, 0, 0, 255}};
    collect_draw_command(canvas, clip);
    collect_draw_command(canvas, gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, red, {0, 0, 9, 9}));
    EXPECT_EQ(segment->commands.size(), 2u);
    EXPECT_EQ(state.kind, gdi_store_command_kind::clip_to_rect);

    // The screen drew the pending segment and dropped it.
    segment.reset();
    collect_draw_command(canvas, gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, red, {1, 1, 2, 2}));
    ASSERT_EQ(segment->commands.size(), 2u);
    EXPECT_EQ(segment->commands[0].kind, gdi_store_command_kind::clip_to_rect);
    EXPECT_EQ(segment->commands[0].payload.clip_rect.area, rect(2, 2, 5, 5));
    EXPECT_EQ(segment->commands[1].payload.rect_fill.area, rect(1, 1, 2, 2));
}

TEST_F(pending_drawing_test, bitmaps_without_a_texture_stay_as_named) {
    const std::uint32_t empty = records.make_plain({0, 3, 11, 32}, 0);
    ref_count_object unknown;
    gdi_bitmap_ref s;
    s.address = empty;
    gdi_bitmap_ref m;
    m.object = &unknown;
    collect_draw_command(canvas, blit(s, m, blit_source_is_record));
    const auto &stored = segment->commands.at(0);
    EXPECT_EQ(stored.payload.bitmap_blit.source.address, empty);
    EXPECT_EQ(stored.payload.bitmap_blit.mask.object, &unknown);
    EXPECT_EQ(stored.payload.bitmap_blit.source_texture, 0u);
    EXPECT_EQ(stored.payload.bitmap_blit.flags, blit_source_is_record);
    EXPECT_TRUE(stored.retained.empty());
    EXPECT_TRUE(driver.created.empty());
    // The segment holds a reference on the server object; it goes before the object does.
    EXPECT_EQ(unknown.count, 1);
    segment.reset();
    EXPECT_EQ(unknown.count, 0);
}

} // namespace
} // namespace ulmaro::epoc
