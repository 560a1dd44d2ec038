// The window server's drawing against the real font and bitmap server: a bitmap the window
// server creates through the server's port is blitted, and the pixels written into its guest
// data are what the driver receives.

#include <gtest/gtest.h>

#include <cstring>

#include "drivers/graphics/command_builder.h"
#include "fbs_machine.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/gdi_store.h"
#include "support/graphics_command_text.h"
#include "support/recording_graphics_driver.h"

namespace ulmaro::test {
namespace {

// The blit's rectangles are left at zero, so the size it is drawn at has to come from the 3 x 2
// bitmap.
TEST(fbs_window_path, blit_of_a_created_bitmap_uploads_its_pixels) {
    fbs_machine m(epoc94);
    epoc::ref_count_object *bmp = m.fbs->create_bitmap(3, 2, 12);
    ASSERT_NE(bmp, nullptr);
    std::uint8_t *pixels = m.fbs->bitmap_rows(bmp).data;
    ASSERT_NE(pixels, nullptr);
    // Four bytes for each of the six pixels, 24 in all, copied as one block: the test relies on
    // the two rows of 12 bytes following each other without padding.
    std::vector<std::uint8_t> written(3 * 2 * 4);
    for (std::size_t i = 0; i < written.size(); i++) {
        // 17 is odd, so the 24 values all differ modulo 256 (i = 23 gives 394, stored as 138). A
        // shifted, swapped or dropped byte therefore shows in the comparison.
        written[i] = static_cast<std::uint8_t>(17 * i + 3);
    }
    std::memcpy(pixels, written.data(), written.size());

    recording_graphics_driver driver;
    epoc::bitmap_cache cache(m.fbs, epoc94, m.kern().get_memory_system());
    drivers::graphics_command_builder builder;
    epoc::gdi_store_command blit;
    blit.kind = epoc::gdi_store_command_kind::bitmap_blit;
    blit.payload.bitmap_blit = {{}, {}, {0, 0, 0, 0}, {}, 0, 0, 0};
    blit.payload.bitmap_blit.source.object = bmp;
    // The drawer records into the builder, so the checks below read the commands there and not
    // from the driver.
    epoc::gdi_command_drawer(&driver, &builder, &cache, 1, {}, 1.0f, {}, false, m.fbs).draw_command(blit);

    const std::vector<std::string> lines = text_of(builder);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(lines.back().find(" dest ")), " dest 0,0,3,2 src 0,0,0,0 origin 0,0 angle 0 flags 8");
    bool uploaded = false;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        const drivers::graphics_command &c = builder.commands()[i];
        if (c.opcode != drivers::opcode_update_bitmap) {
            continue;
        }
        const auto p = drivers::read_payload<drivers::payload::update_bitmap>(c);
        ASSERT_EQ(p.size, written.size());
        EXPECT_EQ(std::vector<std::uint8_t>(p.data, p.data + p.size), written);
        uploaded = true;
    }
    // Without this flag the loop would also pass when no upload was recorded.
    EXPECT_TRUE(uploaded);
    bmp->release();
}

} // namespace
} // namespace ulmaro::test
