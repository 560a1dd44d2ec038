#include "services/window/drawing/pending_drawing.h"

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/fbs_link.h"

#include <cstring>

namespace ulmaro::epoc {

namespace {

static_assert(sizeof(bitmap_snapshot::record) == bitmap_record::size);

// Points one bitmap of the blit at a snapshot of its record, drawn with the cache's texture of
// the live record. A bitmap the cache cannot give a texture for is left as the guest named it,
// so that the drawer looks it up again when it draws.
void snapshot_bitmap(pending_drawing &canvas, gdi_store_command &blit, gdi_bitmap_ref &ref, std::uint64_t &texture,
    std::uint32_t record_flag, std::uint32_t copy_flag, gdi_store_command &upload) {
    auto &flags = blit.payload.bitmap_blit.flags;
    bitmap_source live;
    if (flags & record_flag) {
        live = bitmap_source::at_guest(ref.address);
    } else if (canvas.fbs && ref.object) {
        live = bitmap_source::of_server(canvas.fbs->bitmap_record(ref.object));
    }
    if (live.empty() || !canvas.cache) {
        return;
    }
    auto snapshot = std::make_shared<bitmap_snapshot>();
    if (!canvas.cache->read_record(live, snapshot->record)) {
        return;
    }
    const std::uint64_t handle = canvas.cache->get_texture(canvas.driver, live, nullptr, &upload, &snapshot->texture);
    if (!handle) {
        return;
    }
    ref.record = snapshot->record;
    flags |= record_flag | copy_flag;
    texture = handle;
    blit.retained.push_back(std::move(snapshot));
}

bool is_clip(gdi_store_command_kind kind) {
    return kind == gdi_store_command_kind::clip_to_rect || kind == gdi_store_command_kind::clip_to_region ||
           kind == gdi_store_command_kind::clip_reset;
}

} // namespace

void collect_draw_command(pending_drawing &canvas, const gdi_store_command &command) {
    if (!canvas.segment) {
        canvas.segment = std::make_unique<gdi_store_command_segment>();
        // The new segment draws under the clipping in force.
        if (canvas.current_state.kind != gdi_store_command_kind::none) {
            canvas.segment->add_command(canvas.current_state);
        }
    }
    if (is_clip(command.kind)) {
        canvas.current_state = command;
    }
    if (command.kind != gdi_store_command_kind::bitmap_blit) {
        canvas.segment->add_command(command);
        return;
    }

    gdi_store_command blit = command;
    auto &p = blit.payload.bitmap_blit;
    gdi_store_command source_upload;
    gdi_store_command mask_upload;
    snapshot_bitmap(canvas, blit, p.source, p.source_texture, blit_source_is_record, blit_source_is_copy,
        source_upload);
    const bool has_mask = (p.flags & blit_mask_is_record) ? p.mask.address != 0 : p.mask.object != nullptr;
    if (has_mask) {
        snapshot_bitmap(canvas, blit, p.mask, p.mask_texture, blit_mask_is_record, blit_mask_is_copy, mask_upload);
    }
    gdi_store_command_segment uploads;
    for (auto *upload : {&source_upload, &mask_upload}) {
        if (upload->kind == gdi_store_command_kind::bitmap_upload) {
            uploads.add_command(*upload);
        }
    }
    if (!uploads.commands.empty()) {
        // The textures must hold the pixels before any list draws them.
        drivers::graphics_command_builder builder;
        gdi_command_drawer(canvas.driver, &builder, canvas.cache, 0, {}, 1.0f, {}, false)
            .upload_segment_bitmaps(uploads);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        if (canvas.driver) {
            canvas.driver->submit_command_list(list);
        }
    }
    canvas.segment->add_command(blit);
}

} // namespace ulmaro::epoc
