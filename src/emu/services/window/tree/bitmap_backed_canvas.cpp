/*
 * Keeps a client window's picture in a driver bitmap and copies it to and from a font and bitmap
 * server bitmap. Draw commands gather in the base class's pending segment;
 * prepare_redraw_on_screen plays that segment into the driver bitmap, reads the result back into
 * the backing bitmap if there is one, and has the base class schedule the frame in which draw
 * shows it. The opposite path starts at update_screen, which uploads the backing bitmap's pixels
 * into the driver bitmap. A driver handle of 0 or a null backing bitmap means that side does not
 * exist yet.
 */
#include "services/window/tree/bitmap_backed_canvas.h"

#include "common/log.h"
#include "config/state.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "services/framework/ipc_context.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/fbs_link.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/client/guest_region.h"
#include "services/window/bitmap/read_back.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "services/window/client/window_server_client.h"
#include "kernel/error_codes.h"

#include <algorithm>

namespace ulmaro::epoc {

namespace {

namespace rec = bitmap_record;

} // namespace

bitmap_backed_canvas::bitmap_backed_canvas(window_server_client *client, screen *scr, window *parent,
    std::uint32_t display_mode, std::uint32_t client_handle)
    : canvas_base(client, scr, parent, canvas_kind::bitmap_backed, display_mode, client_handle) {
    driver_bitmap_dirty = true;
}

// Runs before the base destructor, while server() can still reach the driver through the client.
// The held reference on the backing bitmap is given back here. If neither driver bitmap was made,
// the command list is empty and submit sends nothing.
bitmap_backed_canvas::~bitmap_backed_canvas() {
    if (backing_bitmap) {
        backing_bitmap->release();
    }
    drivers::graphics_command_builder builder;
    for (const std::uint64_t bitmap : {driver_bitmap, scroll_bitmap}) {
        if (bitmap) {
            builder.destroy_bitmap(bitmap);
        }
    }
    submit(builder);
}

drivers::graphics_driver *bitmap_backed_canvas::driver() const {
    window_server *ws = server();
    return ws ? ws->get_graphics_driver() : nullptr;
}

void bitmap_backed_canvas::submit(drivers::graphics_command_builder &builder) {
    // The commands are taken out of the builder before the driver is looked up, so they do not
    // pile up in it when there is no driver to run them.
    drivers::graphics_command_list list = builder.retrieve_command_list();
    if (drivers::graphics_driver *d = driver(); d && list.size) {
        d->submit_command_list(list);
    }
}

void bitmap_backed_canvas::prepare_driver_bitmap() {
    if (driver_bitmap_dirty) {
        drivers::graphics_command_builder builder;
        if (driver_bitmap) {
            builder.resize_bitmap(driver_bitmap, size);
        } else {
            driver_bitmap = drivers::create_bitmap(driver(), size, 32, 24);
            if (driver_bitmap) {
                // A new window starts opaque white.
                builder.bind_bitmap(driver_bitmap);
                builder.set_feature(2, false);
                builder.set_feature(1, false);
                builder.clear({1, 1, 1, 1, 1, 0}, 1);
            }
        }
        submit(builder);
        // A failed creation leaves the flag set, so the next call tries again; a resize or a
        // successful creation clears it.
        driver_bitmap_dirty = driver_bitmap == 0;
    }
    // Without a bitmap the drawing would land on whatever target is bound.
    if (driver_bitmap) {
        command_list.bind_bitmap(driver_bitmap);
    }
}

void bitmap_backed_canvas::add_draw_command(const gdi_store_command &command) {
    canvas_base::add_draw_command(command);
    // Set even if the base class dropped the command for lack of room. Without this flag
    // prepare_redraw_on_screen returns before it draws anything.
    flags |= window_flag_new_content;
}

void bitmap_backed_canvas::read_back_into_backing(vec2 area, std::int32_t mode) {
    window_server *ws = server();
    fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
    // Written where and as the server laid the rows out, whatever the guest wrote into the
    // record since.
    const fbs_bitmap_rows rows = fbs ? fbs->bitmap_rows(backing_bitmap) : fbs_bitmap_rows{};
    // A non-null row pointer implies that both the server and the lookup were found, which is why
    // `ws` is used below without another test.
    if (!rows.data || !driver_bitmap) {
        return;
    }
    guest_pixels dest;
    dest.data = rows.data;
    dest.width = rows.width;
    dest.byte_width = rows.byte_width;
    dest.height = rows.height;
    dest.display_mode = mode;
    if (fbs_bitmap_port *port = find_fbs_bitmap_port(*ws->get_kernel())) {
        dest.palette = port->default_palette();
    }
    // The window may have been resized since the backing bitmap was made, so the read is cut to
    // the smaller of the two. A 240x320 area over rows for 200x320 pixels reads 200x320.
    const vec2 read(std::min(area.x, dest.width), std::min(area.y, dest.height));
    read_back_bitmap(driver(), driver_bitmap, read, get_bpp_from_display_mode(mode), dest);
}

std::uint64_t bitmap_backed_canvas::prepare_redraw_on_screen(kernel::thread *thr) {
    // Nothing was drawn since the last frame, so there is no wait, no read back and no scheduling.
    if (!(flags & window_flag_new_content)) {
        return 0;
    }
    if (!driver_bitmap) {
        prepare_driver_bitmap();
    }
    window_server *ws = server();
    // The segment is drawn in window coordinates: origin 0,0, scale 1 and clipped to the window's
    // own rectangle. Scaling to the screen happens later, in draw.
    if (pending_segment && driver_bitmap) {
        common::region window_area;
        window_area.add_rect(local_rect());
        gdi_command_drawer(driver(), &command_list, ws ? &ws->get_bitmap_cache() : nullptr, 0, vec2(0, 0), 1.0f,
            window_area, false, ws ? ws->get_fbs_server() : nullptr)
            .draw_segment(*pending_segment);
    }
    // Dropped whether or not it could be drawn, so a window without a driver bitmap does not keep
    // collecting old commands.
    pending_segment.reset();
    // This must come before the read back below, or the backing bitmap would receive the pixels
    // from before this drawing.
    submit(command_list);
    // The binding recorded earlier went away with the submitted list, so the next batch of
    // commands needs its own.
    if (driver_bitmap) {
        command_list.bind_bitmap(driver_bitmap);
    }
    if (backing_bitmap) {
        fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
        const std::uint8_t *record = fbs ? fbs->bitmap_record(backing_bitmap) : nullptr;
        if (record) {
            const auto compression = rec::field<std::uint32_t>(record, rec::compression_offset);
            // Values from 50 up are compared with 50 taken off, so 0 and 50 both pass as
            // uncompressed, while 52 becomes 2 and is refused. Rows are written back plain, which
            // would not fit a compressed bitmap.
            if ((compression >= 50 ? compression - 50 : compression) == 0) {
                read_back_into_backing(size, rec::display_mode(record));
            } else {
                LOG_ERROR(service_window,
                    "Try to sync data back to backed bitmap canvas but compression is required on the bitmap!");
            }
        }
    }
    return canvas_base::prepare_redraw_on_screen(thr, true);
}

void bitmap_backed_canvas::draw(drivers::graphics_driver *, drivers::graphics_command_builder &builder) {
    if (!driver_bitmap || !scr || !can_be_physically_seen() || size.x == 0 || size.y == 0) {
        return;
    }
    const float s = scr->texture_scale;
    builder.set_feature(3, false);
    builder.clip_region(visible_region, s);
    const rect dest = scale_window_rect(abs_pos, size, s);
    // The background goes under the bitmap unless the screen lacks the newer layout flag and has
    // blt_offscreen set, or the window has no background to clear.
    if (((scr->flags & screen_flag_newer_layout) || !scr->scr_config.blt_offscreen) && clear_background) {
        set_background_brush(builder, background_colour, scr->display_mode);
        builder.draw_rectangle(dest);
    }
    // Blending was off for the background and is on for the bitmap, so that pixels with alpha let
    // the background through.
    builder.set_feature(3, true);
    const std::uint16_t filter = configured_texture_filter(server());
    builder.set_texture_filter(driver_bitmap, true, filter);
    builder.set_texture_filter(driver_bitmap, false, filter);
    builder.draw_bitmap(driver_bitmap, 0, dest, rect(), vec2(0, 0), 0.0f, 0);
}

void bitmap_backed_canvas::create_backed_bitmap() {
    window_server *ws = server();
    fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
    // The screen's mode wins over the one the client asked for; the window's own mode serves when
    // there is no screen.
    const std::int32_t mode = scr ? scr->display_mode : static_cast<std::int32_t>(display_mode);
    backing_bitmap = fbs ? fbs->create_bitmap(size.x, size.y, mode) : nullptr;
    if (!backing_bitmap) {
        LOG_ERROR(service_window, "Unable to create backed up FBS bitmap for window {}", client_handle);
        return;
    }
    // Earlier drawing is copied at once, so the guest finds the current content in the new bitmap.
    if (driver_bitmap) {
        read_back_into_backing(size, mode);
    }
}

void bitmap_backed_canvas::upload_from_fbs_bitmap(const std::optional<common::region> &region) {
    if (!backing_bitmap) {
        return;
    }
    // Makes the target or applies a pending resize before the copy is recorded.
    prepare_driver_bitmap();
    window_server *ws = server();
    fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
    const std::uint8_t *record = fbs ? fbs->bitmap_record(backing_bitmap) : nullptr;
    if (!record || !driver_bitmap) {
        return;
    }
    drivers::graphics_command_builder builder;
    // The cache gets the same builder, so whatever it records to fill the texture runs ahead of
    // the draw below. The target is bound after this call for the same reason.
    const std::uint64_t texture =
        ws->get_bitmap_cache().get_texture(driver(), bitmap_source::of_server(record), &builder, nullptr, nullptr);
    builder.bind_bitmap(driver_bitmap);
    builder.set_feature(2, false);
    if (region && scr) {
        builder.clip_region(*region, scr->texture_scale);
    }
    // Source and target share one rectangle, so pixels are copied 1:1 without stretching. A
    // 240x320 window with a 176x208 bitmap has its top left 176x208 pixels replaced and keeps the
    // rest.
    const vec2 shown(std::min(size.x, rec::field<std::int32_t>(record, rec::width_offset)),
        std::min(size.y, rec::field<std::int32_t>(record, rec::height_offset)));
    builder.draw_bitmap(texture, 0, rect(vec2(0, 0), shown), rect(vec2(0, 0), shown), vec2(0, 0), 0.0f, 0);
    submit(builder);
}

void bitmap_backed_canvas::refresh_from_fbs_bitmap() {
    // A window that has not been drawn yet is left alone, because the upload would otherwise
    // create its driver bitmap.
    if (driver_bitmap) {
        upload_from_fbs_bitmap(std::nullopt);
    }
}

void bitmap_backed_canvas::update_screen(service::ipc_context &ctx, ws_cmd &cmd) {
    if (!backing_bitmap) {
        ctx.complete(0);
        return;
    }
    std::optional<common::region> region;
    // Opcode 58 brings a region and 57 does not. If the region cannot be read, the whole bitmap is
    // uploaded.
    if (cmd.opcode == 58) {
        region = read_guest_region(ctx, cmd);
        if (!region) {
            LOG_WARN(service_window,
                "Update screen with region called but failed to retrieve region struct. Nothing is clipped");
        }
    }
    upload_from_fbs_bitmap(region);
    // The request is answered before the next call, which may put the sender to sleep until its
    // frame is due.
    ctx.complete(0);
    // The base version is called directly. The override would return early without the new content
    // flag, and with it would read the driver bitmap back over the guest's pixels.
    canvas_base::prepare_redraw_on_screen(ctx.msg ? ctx.msg->sender : nullptr, true);
}

bool bitmap_backed_canvas::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    bool handled = false;
    // The base class sees the command first, and its answer is passed on unchanged if it handled
    // it. The opcodes below do not destroy the window, so they end in false.
    const bool destroyed = canvas_base::execute_command(ctx, cmd, handled);
    if (handled) {
        return destroyed;
    }
    switch (cmd.opcode) {
    case 56:
        // A repeated request answers with the id of the bitmap that already exists.
        if (!backing_bitmap) {
            create_backed_bitmap();
        }
        ctx.complete(backing_bitmap ? static_cast<std::int32_t>(backing_bitmap->id) : error_no_memory);
        break;
    case 57:
    case 58:
        update_screen(ctx, cmd);
        break;
    case 60:
    case 87:
        ctx.complete(0);
        break;
    default:
        LOG_ERROR(service_window, "Unimplemented bitmap backed canavas opcode 0x{:X}!", cmd.opcode);
        ctx.complete(0);
        break;
    }
    return false;
}

bool bitmap_backed_canvas::scroll(const rect &clip, vec2 offset, const rect &source) {
    if (offset == vec2(0, 0) || !driver_bitmap) {
        return false;
    }
    if (!clip.overlaps(local_rect())) {
        return false;
    }
    const rect bounded = clip.intersection(local_rect());
    if (!source.overlaps(bounded)) {
        return false;
    }
    const rect from = source.intersection(bounded);
    // With a 100x100 window, a full clip and source, and offset (0,-20), `from` is (0,0,100,100)
    // and `to` is (0,-20,100,100). Row 20 lands on row 0, and the part above the window is cut by
    // the clip rectangle.
    const rect to(from.top + offset, from.size);
    drivers::graphics_command_builder builder;
    builder.set_feature(2, true);
    builder.clip_bitmap_rect(bounded);
    if (!scroll_bitmap) {
        scroll_bitmap = drivers::create_bitmap(driver(), size, 32, 24);
    }
    // A refused bitmap is handle 0, which would bind the screen itself.
    if (!scroll_bitmap) {
        return false;
    }
    // The move goes through a second bitmap because `from` and `to` usually overlap, and a bitmap
    // cannot reliably be read while it is being drawn to. The second copy uses `to` on both sides,
    // as the pixels are already in their final place.
    builder.bind_bitmap(scroll_bitmap);
    builder.draw_bitmap(driver_bitmap, 0, to, from, vec2(0, 0), 0.0f, 0);
    builder.bind_bitmap(driver_bitmap);
    builder.draw_bitmap(scroll_bitmap, 0, to, to, vec2(0, 0), 0.0f, 0);
    submit(builder);
    return true;
}

void bitmap_backed_canvas::on_resize(vec2 new_size) {
    if (new_size == size) {
        return;
    }
    // The scroll bitmap has the window's old size. It is dropped here, and scroll makes a new one
    // when next needed.
    if (scroll_bitmap) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(scroll_bitmap);
        submit(builder);
        scroll_bitmap = 0;
    }
    if (backing_bitmap) {
        LOG_WARN(service_window, "Backed up window size changed but FBS bitmap resize not yet supported!");
    }
}

} // namespace ulmaro::epoc
