/*
 * Keeps the drawing commands of a client window so that the screen can be painted again without
 * asking the client each time. Commands enter through add_draw_command, which puts each one both
 * in a segment, for full redraws, and in a pending segment, for adding just the newest drawing. A
 * redraw runs from begin_redraw to end_redraw; areas that need new content collect in the invalid
 * region and go to the client as redraw events. The draw method either replays this store straight
 * to the screen or, under the newer layout with a background surface or an existing picture,
 * paints through a composition bitmap. The stored drawing is shared with the screen's painting, so
 * changes to it are made under the screen's lock.
 */
#include "services/window/tree/redraw_msg_canvas.h"

#include "common/log.h"
#include "common/time.h"
#include "config/state.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "services/framework/ipc_context.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/display_mode.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/client/guest_region.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "services/window/client/window_server_client.h"
#include "kernel/error_codes.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ulmaro::epoc {

namespace {

// Builder numbering.
constexpr std::uint32_t feature_depth = 0, feature_stencil = 1, feature_scissor = 2, feature_blend = 3,
                        feature_cull = 4;
constexpr std::uint32_t white[4] = {255, 255, 255, 255};

common::region region_of(const rect &r) {
    common::region out;
    out.add_rect(r);
    return out;
}

// Only kinds 1 to 6 and 10 to 12 count as visible drawing; a command of kind 7, for instance, does
// not mark the window as having new content. The test relies on the numeric order of the kinds.
bool is_drawing(gdi_store_command_kind kind) {
    const auto k = static_cast<std::uint32_t>(kind);
    return (k >= 1 && k <= 6) || (k >= 10 && k <= 12);
}

} // namespace

redraw_msg_canvas::redraw_msg_canvas(window_server_client *client, screen *scr, window *parent,
    std::uint32_t display_mode, std::uint32_t client_handle)
    : canvas_base(client, scr, parent, canvas_kind::redraw_storing, display_mode, client_handle) {}

redraw_msg_canvas::~redraw_msg_canvas() {
    destroy_composition_bitmap();
}

void redraw_msg_canvas::destroy_composition_bitmap() {
    window_server *ws = server();
    // The bitmap belongs to the graphics driver, so it is released by a submitted command and not
    // by freeing memory here.
    if (composition_bitmap && ws && ws->get_graphics_driver()) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(composition_bitmap);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        ws->get_graphics_driver()->submit_command_list(list);
    }
    // The handle is cleared in every case, so a second call does nothing and the next painting
    // through a bitmap builds a new one.
    composition_bitmap = 0;
}

std::uint16_t redraw_msg_canvas::texture_filter() const {
    return configured_texture_filter(server());
}

void redraw_msg_canvas::wake_client() {
    if (client && !client->redraws.empty()) {
        client->redraws.notify_if_waiting();
    }
}

void redraw_msg_canvas::queue_redraw_request(const rect &area) {
    if (!client) {
        return;
    }
    std::int32_t level = 0;
    const auto priority = static_cast<std::uint16_t>(redraw_priority(&level));
    // The event carries the edges of the area, not its size: an area at (10, 20) of 30 by 40 is
    // sent as 10, 20, 40, 60. It is queued under this window so that cancel_events_of can find it.
    const redraw_event request{client_handle, area.top.x, area.top.y, static_cast<std::int32_t>(area.right()),
        static_cast<std::int32_t>(area.bottom())};
    client->redraws.queue_event(this, request, priority);
}

void redraw_msg_canvas::invalidate_rect(const rect &area) {
    if ((area.size.x == 0 && area.size.y == 0) || ckind != canvas_kind::redraw_storing) {
        return;
    }
    // The area is recorded even while the window is hidden, but the client is asked only when it
    // is visible; post_pending_redraw can ask for the recorded areas later.
    invalid_region.add_rect(area);
    if (is_visible()) {
        queue_redraw_request(area);
        wake_client();
    }
}

void redraw_msg_canvas::invalidate() {
    invalidate_rect(local_rect());
}

void redraw_msg_canvas::post_pending_redraw() {
    if (!is_visible() || invalid_region.empty()) {
        return;
    }
    // The invalid region is left as it is: an area leaves it when the client begins a redraw that
    // covers it, not when the request is sent.
    for (const rect &r : invalid_region.rects) {
        queue_redraw_request(r);
    }
    wake_client();
}

bool redraw_msg_canvas::scroll(const rect &clip, vec2 offset, const rect &source) {
    // No stored drawing is moved. Both the old and the new place are invalidated within the clip,
    // and the client draws them again. A source of 10 by 10 at (0, 0) moved by (5, 0) invalidates
    // that square and the one at (5, 0).
    const rect moved(source.top + offset, source.size);
    for (const rect &r : {source, moved}) {
        if (r.overlaps(clip)) {
            invalidate_rect(r.intersection(clip));
        }
    }
    return true;
}

void redraw_msg_canvas::on_resize(vec2 new_size) {
    // This has to run while the old size is still in place: the comparisons and local_rect below
    // take it as the size before the change.
    if (new_size == size || !scr) {
        return;
    }
    driver_bitmap_dirty = true;
    const rect new_rect(vec2(0, 0), new_size);
    const bool newer = scr->flags & screen_flag_newer_layout;
    const bool blt = scr->scr_config.blt_offscreen;
    const bool flicker_free = scr->scr_config.flicker_free;
    // Growth on one side is enough: going from 100x50 to 120x40 takes this branch and asks for the
    // whole new area again.
    if (new_size.x > size.x || new_size.y > size.y) {
        if (newer || (!blt && !flicker_free)) {
            common::region exposed = region_of(new_rect);
            // Just the newly uncovered part needs clearing. From 100x50 to 120x50 that is the
            // strip 20 wide that starts at x = 100.
            exposed.eliminate(local_rect());
            clear_region.add_region(exposed);
        }
        invalid_region = {};
        invalidate_rect(new_rect);
    } else {
        // A window that only shrinks gets no new request. The invalid part outside it is
        // forgotten, and if nothing is left, the requests already queued are cancelled.
        invalid_region.clip(new_rect);
        if (invalid_region.empty() && client) {
            client->redraws.cancel_events_of(this);
        }
    }
    // For these screens the whole window is to be cleared, which replaces any strip added above.
    if (newer || (flicker_free && !blt)) {
        clear_region = region_of(new_rect);
    }
}

// Paints the given segments into one new bitmap and returns a single segment that shows it, so a
// long history shrinks to one command. It returns null when there is no server or screen, the
// scaled size is empty, or no bitmap can be made.
std::unique_ptr<gdi_store_command_segment> redraw_msg_canvas::merge_segments(
    std::unique_ptr<gdi_store_command_segment> *first, std::size_t count) {
    window_server *ws = server();
    if (!ws || !scr) {
        return nullptr;
    }
    drivers::graphics_driver *driver = ws->get_graphics_driver();
    const float s = scr->texture_scale;
    // The bitmap is made in screen pixels: a window of 100x50 at a scale of 1.5 gets 150x75, so
    // merging does not lose detail.
    const vec2 bitmap_size(static_cast<std::int32_t>(static_cast<float>(size.x) * s),
        static_cast<std::int32_t>(static_cast<float>(size.y) * s));
    if (bitmap_size.x <= 0 || bitmap_size.y <= 0) {
        return nullptr;
    }
    const std::uint64_t bitmap = drivers::create_bitmap(driver, bitmap_size, 32, 24);
    if (!bitmap) {
        return nullptr;
    }
    drivers::graphics_command_builder builder;
    builder.bind_bitmap(bitmap);
    // Scissor and the other features are switched off before the clear, as a clip left on would
    // keep part of the new bitmap uncleared.
    for (const std::uint32_t feature : {feature_cull, feature_depth, feature_scissor, feature_stencil, feature_blend}) {
        builder.set_feature(feature, false);
    }
    builder.clear({0, 0, 0, 0, 1, 0}, 1);

    auto merged = std::make_unique<gdi_store_command_segment>();
    // Marked as a finished redraw, because draw skips segments whose redraw is still pending.
    merged->kind = gdi_store_command_segment_kind::redraw_done;
    merged->timestamp = common::get_current_time_in_microseconds_since_epoch();
    bitmap_cache &cache = ws->get_bitmap_cache();
    // Segments are painted in their stored order, each clipped to its own region, so later drawing
    // covers earlier drawing as it would on the screen.
    for (std::size_t i = 0; i < count; i++) {
        const gdi_store_command_segment &segment = *first[i];
        merged->region.add_region(segment.region);
        builder.clip_region(segment.region, s);
        gdi_command_drawer(driver, &builder, &cache, texture_filter(), vec2(0, 0), s, segment.region, true,
            ws->get_fbs_server())
            .draw_segment(segment);
    }
    builder.bind_bitmap(0);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    if (driver) {
        driver->submit_command_list(list);
    }

    // The picture lives exactly as long as the command that shows it.
    gdi_store_command blit;
    blit.kind = gdi_store_command_kind::texture_blit;
    blit.payload.texture_blit = {bitmap, local_rect(), 0};
    blit.retained.push_back(bitmap_cache::retain_texture(cache.retired(), bitmap));
    merged->add_command(blit);
    return merged;
}

void redraw_msg_canvas::add_draw_command(const gdi_store_command &command) {
    if (!scr) {
        return;
    }
    window_server *ws = server();
    const bool no_storing = ws && (ws->get_config_flags() & config_flag_no_redraw_storing);
    std::lock_guard guard(scr->screen_mutex);
    bool opened = false;
    gdi_store_command_segment *target = nullptr;
    // During a redraw commands join the redraw's own segment. Outside one they go to a direct
    // segment, which is reused as long as it is the current one.
    if (flags & window_flag_redraw_active) {
        target = segments.current;
    } else {
        if (no_storing) {
            // With redraw storing off, pruning may fold old segments into one picture through
            // merge_segments. Otherwise no merge function is given, and old segments can only be
            // dropped.
            segments.prune([this](std::unique_ptr<gdi_store_command_segment> *first, std::size_t count) {
                return merge_segments(first, count);
            });
        } else if (segments.prune({})) {
            // What pruning dropped must come from the guest again.
            invalidate_rect(local_rect());
        }
        if (!segments.current || segments.current->kind != gdi_store_command_segment_kind::direct) {
            segments.new_segment(local_rect(), gdi_store_command_segment_kind::direct);
            opened = true;
        }
        target = segments.current;
    }
    if (!target) {
        // With no current segment during a redraw, a new one is opened over the area being
        // redrawn, so the command still has a place to go.
        target = segments.new_segment(redraw_rect, gdi_store_command_segment_kind::redraw_pending);
    }
    // The command is kept twice: in its segment and in the pending one.
    if (!has_room_for(command, command.footprint())) {
        if (over_drawing_budget) {
            drop_stored_for_budget();
        }
        return;
    }
    if (is_drawing(command.kind)) {
        flags |= window_flag_new_content;
    }
    if (no_storing) {
        collect_pending(command);
        target->add_command(command);
    } else {
        target->add_command(command);
        collect_pending(command);
    }
    // Adding only the pending commands is not enough when a new direct segment was opened or the
    // window has alpha, so the whole screen content is painted again.
    if ((!no_storing && opened) || (flags & window_flag_alpha)) {
        scr->flags |= screen_flag_full_redraw;
    }
    report_stored_drawing();
}

void redraw_msg_canvas::drop_stored_for_budget() {
    // Called under the screen's lock, while a command is being added.
    segments.segments.clear();
    // The current pointer refers to a segment in the list just cleared, so it must be reset along
    // with it.
    segments.current = nullptr;
    pending_segment.reset();
    report_stored_drawing();
    if (flags & window_flag_redraw_active) {
        // The redraw in progress goes on in a fresh segment. The overflow mark stops end_redraw
        // from re-arming the one-time request below.
        segments.new_segment(redraw_rect, gdi_store_command_segment_kind::redraw_pending);
        overflowed_in_redraw = true;
    }
    // Asked once: a redraw that passes the bound again is not asked for again until one fits.
    if (!redrawn_for_budget) {
        redrawn_for_budget = true;
        invalidate_rect(local_rect());
    }
}

std::uint64_t redraw_msg_canvas::stored_drawing_bytes() const {
    return canvas_base::stored_drawing_bytes() + segments.stored_bytes();
}

bool redraw_msg_canvas::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    bool handled = false;
    // Common commands are tried first. When one was handled, the method returns at once without
    // touching a member, since the window may have been deleted.
    const bool destroyed = canvas_base::execute_command(ctx, cmd, handled);
    if (handled) {
        return destroyed;
    }
    switch (cmd.opcode) {
    case 15:
        if (const auto area = cmd.required<guest_rect>(ctx, 0)) {
            invalidate_command(ctx, area->to_rect());
        }
        break;
    case 16:
        invalidate_command(ctx, local_rect());
        break;
    // Both opcodes share one handler, which tells them apart by whether a rectangle was sent.
    case 17:
    case 18:
        begin_redraw(ctx, cmd);
        break;
    case 19:
        end_redraw(ctx);
        break;
    case 51:
        get_invalid_region(ctx, cmd);
        break;
    case 52:
        // The count goes back as the completion code; a client can use it to choose the maximum it
        // sends with opcode 51.
        ctx.complete(static_cast<std::int32_t>(invalid_region.rects.size()));
        break;
    case 111:
        LOG_TRACE(service_window, "Store draw command stubbed");
        ctx.complete(0);
        break;
    case 144:
        discard_stored_drawing(ctx);
        break;
    default:
        LOG_WARN(service_window, "Unimplemented redraw canvas opcode 0x{:X}!", cmd.opcode);
        // Here an unknown opcode is logged but completed with 0, whereas canvas_base on its own
        // answers that it is not supported.
        ctx.complete(0);
        break;
    }
    return false;
}

void redraw_msg_canvas::invalidate_command(service::ipc_context &ctx, const rect &area) {
    // An area that reaches past the window is ignored whole and not cut to fit: in a window 100
    // wide, an area from x = 90 to 110 invalidates nothing. The client still gets 0.
    const bool inside = area.top.x >= 0 && area.top.y >= 0 && area.right() <= size.x && area.bottom() <= size.y;
    if ((area.size.x != 0 || area.size.y != 0) && inside) {
        invalidate_rect(area);
        if (scr && scr->scr_config.flicker_free) {
            clear_region.add_rect(area);
        }
    }
    ctx.complete(0);
}

void redraw_msg_canvas::begin_redraw(service::ipc_context &ctx, ws_cmd &cmd) {
    if (flags & window_flag_redraw_active) {
        ctx.complete(error_in_use);
        return;
    }
    rect area = local_rect();
    if (cmd.payload_size) {
        const auto given = cmd.required<guest_rect>(ctx, 0);
        if (!given) {
            return;
        }
        area = given->to_rect();
    }
    // The area counts as valid from the start of the redraw. All queued requests of the window are
    // cancelled, also those for other areas; end_redraw queues what is still invalid again.
    invalid_region.eliminate(area);
    if (client) {
        client->redraws.cancel_events_of(this);
    }
    if (scr) {
        std::lock_guard guard(scr->screen_mutex);
        // Marks where the pending commands stood before this redraw, so that end_redraw can cut
        // off those the redraw adds.
        pending_count_at_redraw = pending_segment ? pending_segment->commands.size() : 0;
        clipping_collected = false;
        redraw_rect = area;
        segments.new_segment(area, gdi_store_command_segment_kind::redraw_pending);
    }
    overflowed_in_redraw = false;
    if (composition_bitmap) {
        // The redrawn area starts transparent in the window's picture.
        gdi_store_command clip;
        clip.kind = gdi_store_command_kind::clip_to_rect;
        clip.payload.clip_rect = {area};
        // The base version is called on purpose, so that this clearing does not pass through the
        // segment storing of add_draw_command.
        canvas_base::add_draw_command(clip);
        canvas_base::add_draw_command(gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, {}, area));
        // Counts as new content, so the cleared picture reaches the screen even when the client
        // draws nothing before it ends the redraw.
        flags |= window_flag_new_content;
    }
    // The flag must be set before the contexts send their clipping again, because add_draw_command
    // looks at it to place those commands in the redraw's segment.
    flags |= window_flag_redraw_active;
    bound_contexts.resend_clipping_for_redraw();
    ctx.complete(0);
}

void redraw_msg_canvas::end_redraw(service::ipc_context &ctx) {
    const rect area = redraw_rect;
    redraw_rect = {};
    if (scr) {
        std::lock_guard guard(scr->screen_mutex);
        segments.finish_redraw();
        // With a composition bitmap the pending commands are left whole, since render_into_bitmap
        // needs them to bring the existing picture up to date.
        if (!composition_bitmap && pending_segment) {
            // This redraw's drawing is in its own segment; the pending one keeps what came before.
            const std::uint64_t kept = pending_count_at_redraw;
            // There may be fewer commands than at the start when the pending segment was dropped
            // and begun again during the redraw; the old mark then means nothing and the rest is
            // discarded. With 5 at the start and 8 now, the first 5 are kept.
            if (kept == 0 || pending_segment->commands.size() < kept) {
                pending_segment.reset();
            } else if (pending_segment->commands.size() > kept) {
                pending_segment->keep_first(kept);
                // The clipping in force goes back in only when this redraw changed it; it is
                // then the last clipping command just dropped, so the segment does not grow.
                if (clipping_collected && current_state_command.kind != gdi_store_command_kind::none) {
                    pending_segment->add_command(current_state_command);
                }
            }
        }
    }
    kernel::thread *sender = ctx.msg ? ctx.msg->sender : nullptr;
    if ((flags & window_flag_new_content) && scr) {
        // A screen of the older layout, or one with automatic clearing, is painted in full.
        // Otherwise only the redrawn area is added to the screen's redraw region, moved from
        // window to screen coordinates.
        if (!(scr->flags & screen_flag_newer_layout) || (scr->flags & screen_flag_auto_clear)) {
            scr->flags |= screen_flag_full_redraw;
            prepare_redraw_on_screen(sender, true);
        } else {
            scr->surface_redraw_region.add_rect(rect(area.top + abs_pos, area.size));
            prepare_redraw_on_screen(sender, false);
        }
    }
    flags &= ~(window_flag_redraw_active | window_flag_new_content);
    // A redraw that stayed within the budget allows one more request of its kind, should the
    // budget be passed again later.
    if (!overflowed_in_redraw) {
        redrawn_for_budget = false;
    }
    report_stored_drawing();
    // Begin_redraw cancelled every request of this window, so areas still invalid are asked for
    // again here, before the client is woken.
    for (const rect &r : invalid_region.rects) {
        queue_redraw_request(r);
    }
    wake_client();
    ctx.complete(0);
}

void redraw_msg_canvas::get_invalid_region(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto maximum = cmd.required<std::int32_t>(ctx, 0);
    if (!maximum) {
        return;
    }
    // A negative maximum has to be refused before the cast below, which would turn it into a huge
    // unsigned count.
    if (*maximum < 0) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    // At most the requested number goes out: with 3 rectangles and a maximum of 2 the first two
    // are sent. When the count is 0, the request completes without any data.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(*maximum), invalid_region.rects.size());
    if (count) {
        std::vector<guest_rect> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; i++) {
            const rect &r = invalid_region.rects[i];
            out.push_back(guest_rect::of(r));
        }
        ctx.answer(1, out.data(), static_cast<std::uint32_t>(out.size() * sizeof(guest_rect)));
    }
    ctx.complete(0);
}

void redraw_msg_canvas::discard_stored_drawing(service::ipc_context &ctx) {
    if (scr) {
        std::lock_guard guard(scr->screen_mutex);
        // Segments, pending commands and the bitmap go together under the lock, so no painting can
        // mix old and new content. The whole window is then invalidated, as only the client can
        // supply the drawing again.
        segments.segments.clear();
        segments.current = nullptr;
        pending_segment.reset();
        destroy_composition_bitmap();
    }
    report_stored_drawing();
    invalidate_rect(local_rect());
    redraw_with_new_surface();
    ctx.complete(0);
}

void redraw_msg_canvas::draw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder) {
    if (!scr || !is_visible() || calculate_redraw_region().empty()) {
        return;
    }
    // Under the newer layout a window with a background surface has its drawing blended over that
    // surface, which needs the drawing in a bitmap of its own first.
    if ((scr->flags & screen_flag_newer_layout) && (background_surface.surface || composition_bitmap)) {
        draw_through_bitmap(driver, builder);
        return;
    }
    if (size.x == 0 || size.y == 0) {
        return;
    }
    window_server *ws = server();
    bitmap_cache *cache = ws ? &ws->get_bitmap_cache() : nullptr;
    fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
    const float s = scr->texture_scale;
    const std::uint16_t filter = texture_filter();
    common::region drawable = visible_region;
    // When just surfaces are being redrawn, painting is limited to the part of the screen marked
    // for it.
    if (scr->surface_redraw_only) {
        drawable = common::region::intersect(drawable, scr->surface_redraw_region);
    }
    builder.set_feature(feature_blend, false);

    bool incremental = false;
    if (scr->flags & screen_flag_full_redraw) {
        // A redraw the client has not finished does not count. If that is all there is, nothing is
        // cleared and the clear region waits for a later painting.
        const bool any_stored = std::any_of(segments.segments.begin(), segments.segments.end(),
            [](const auto &seg) { return seg->kind != gdi_store_command_segment_kind::redraw_pending; });
        if (any_stored) {
            const bool newer = scr->flags & screen_flag_newer_layout;
            if ((!newer && scr->scr_config.blt_offscreen) || (newer && !(scr->flags & screen_flag_auto_clear))) {
                clear_region = {};
                builder.set_brush_colour(white);
                builder.set_feature(feature_scissor, false);
            } else if (clear_background && !clear_region.empty()) {
                common::region cleared = clear_region;
                // The clear region is relative to the window, so a copy is moved to screen
                // coordinates and the member keeps its own.
                cleared.advance(abs_pos);
                builder.clip_region(common::region::intersect(cleared, visible_region), s);
                set_background_brush(builder, background_colour, scr->display_mode);
                // A size of 0 stands for the whole target; the clip keeps it to the cleared area.
                builder.draw_rectangle(rect(scale_window_rect(abs_pos, vec2(0, 0), s).top, vec2(0, 0)));
                clear_region = {};
            } else {
                builder.set_brush_colour(white);
                builder.set_feature(feature_scissor, false);
            }
        }
        // Painting order sets what lies on top: the background surface first, then the stored
        // drawing, and the overlay surface at the end of the method.
        draw_surface(driver, builder, background_surface, true);
        for (const auto &segment : segments.segments) {
            if (segment->kind == gdi_store_command_segment_kind::redraw_pending) {
                continue;
            }
            common::region area = segment->region;
            area.advance(abs_pos);
            area = common::region::intersect(area, drawable);
            if (area.empty()) {
                continue;
            }
            builder.clip_region(area, s);
            gdi_command_drawer(driver, &builder, cache, filter, abs_pos, s, area, false, fbs).draw_segment(*segment);
        }
        incremental = scr->flags & screen_flag_canvas_redraw;
    } else if (scr->flags & screen_flag_canvas_redraw) {
        if (background_surface.content_changed()) {
            draw_surface(driver, builder, background_surface, true);
        }
        incremental = true;
    }

    if (incremental) {
        drivers::graphics_command_list taken = command_list.retrieve_command_list();
        // While a redraw is open the pending commands wait, so a half-drawn state is not put on
        // the screen. Once drawn they are dropped, which keeps them from being painted twice.
        if (pending_segment && !(flags & window_flag_redraw_active)) {
            builder.clip_region(visible_region, s);
            gdi_command_drawer(driver, &builder, cache, filter, abs_pos, s, visible_region, false, fbs)
                .draw_segment(*pending_segment);
            pending_segment.reset();
        }
        if (taken.size) {
            builder.clip_region(visible_region, s);
            builder.draw_rectangle(absolute_rect());
            // If both lists together would be too large, what is built so far is submitted to make
            // room. The list that follows starts without a target, so the screen texture is bound
            // again.
            if (builder.size() + taken.size > drivers::graphics_command_builder::default_max_size) {
                drivers::graphics_command_list first = builder.retrieve_command_list();
                if (driver) {
                    driver->submit_command_list(first);
                }
                builder.bind_bitmap(scr->screen_texture);
            }
            // Checked again after the room was made; a list that still does not fit is left out
            // with an error in the log.
            if (builder.size() + taken.size > drivers::graphics_command_builder::default_max_size) {
                LOG_ERROR(service_window, "Unable to merge redraw window's command list to screen draw's command list!");
            } else {
                // The commands and their buffers move into the screen's list.
                builder.append_all(taken);
            }
        }
    }
    draw_surface(driver, builder, overlay_surface, false);
}

void redraw_msg_canvas::render_into_bitmap(drivers::graphics_driver *driver, drivers::graphics_command_builder &b) {
    window_server *ws = server();
    bitmap_cache *cache = ws ? &ws->get_bitmap_cache() : nullptr;
    fbs_object_lookup *fbs = ws ? ws->get_fbs_server() : nullptr;
    const float s = scr->texture_scale;
    const vec2 wanted(static_cast<std::int32_t>(static_cast<float>(size.x) * s),
        static_cast<std::int32_t>(static_cast<float>(size.y) * s));
    const bool existed = composition_bitmap != 0;
    bool made = false;
    // An existing bitmap is reused only at exactly the wanted pixel size, so a change of window
    // size or of scale leads to a new one.
    if (existed && composition_size == wanted) {
        b.bind_bitmap(composition_bitmap);
    } else {
        const std::uint64_t fresh = drivers::create_bitmap(driver, wanted, 32, 24);
        // A refused bitmap is handle 0, which would bind the screen itself: nothing is drawn.
        if (!fresh) {
            pending_segment.reset();
            return;
        }
        b.bind_bitmap(fresh);
        b.set_feature(feature_stencil, false);
        b.set_feature(feature_scissor, false);
        b.set_feature(feature_blend, false);
        b.clear({0, 0, 0, 0, 1, 0}, 1);
        if (existed) {
            // The old picture carries over, scaled to the new scale.
            const float ratio = s / composition_scale;
            b.draw_bitmap(composition_bitmap, 0,
                rect(0, 0, static_cast<std::int32_t>(static_cast<float>(composition_size.x) * ratio),
                    static_cast<std::int32_t>(static_cast<float>(composition_size.y) * ratio)),
                rect(vec2(0, 0), composition_size), vec2(0, 0), 0.0f, 0);
            // The old bitmap is destroyed after the command that copies from it, in the same list,
            // so it still exists when the copy runs.
            b.destroy_bitmap(composition_bitmap);
        }
        composition_bitmap = fresh;
        composition_size = wanted;
        composition_scale = s;
        made = true;
    }
    b.set_feature(feature_blend, false);
    b.clip_region(region_of(local_rect()), s);
    const common::region window_area = region_of(local_rect());
    // A reused bitmap already holds the earlier drawing and needs just the pending commands. A new
    // one is built from all the segments.
    if (!made) {
        if (pending_segment) {
            gdi_command_drawer(driver, &b, cache, texture_filter(), vec2(0, 0), s, window_area, true, fbs)
                .draw_segment(*pending_segment);
        }
    } else {
        gdi_command_drawer drawer(driver, &b, cache, texture_filter(), vec2(0, 0), s, window_area, true, fbs);
        if (pending_segment) {
            // For a new bitmap the pending commands are not drawn themselves; only their bitmaps
            // are uploaded, and the drawing comes from the segments.
            drawer.upload_segment_bitmaps(*pending_segment);
        }
        for (const auto &segment : segments.segments) {
            const common::region area = common::region::intersect(segment->region, window_area);
            b.clip_region(area, s);
            gdi_command_drawer(driver, &b, cache, texture_filter(), vec2(0, 0), s, area, true, fbs)
                .draw_segment(*segment);
        }
    }
    pending_segment.reset();
    // Drawing must go back to the screen texture, because the caller goes on to paint the
    // background and the finished picture there.
    b.bind_bitmap(scr->screen_texture);
}

void redraw_msg_canvas::draw_through_bitmap(drivers::graphics_driver *driver, drivers::graphics_command_builder &b) {
    if (size.x <= 0 || size.y <= 0) {
        return;
    }
    bool changed = false;
    if (scr->flags & screen_flag_full_redraw) {
        common::region redraw = calculate_redraw_region();
        if (scr->surface_redraw_only) {
            redraw = common::region::intersect(redraw, scr->surface_redraw_region);
        }
        changed = !redraw.empty();
    }
    // With a picture at hand and no change in the surfaces, the pending commands or the visible
    // area, what is on the screen still holds and nothing is painted.
    if (!background_surface.content_changed() && !overlay_surface.content_changed() && !pending_segment && !changed &&
        composition_bitmap) {
        return;
    }
    render_into_bitmap(driver, b);
    const float s = scr->texture_scale;
    const rect target = scale_window_rect(abs_pos, size, s);
    b.set_feature(feature_blend, false);
    b.clip_region(visible_region, s);
    // The background colour is left out when a surface with transparency is attached, so that the
    // colour does not show through it.
    if (clear_background && !visible_region.empty() && (!surface_alpha || !background_surface.surface)) {
        gdi_colour colour = expand_colour_word(background_colour);
        if (!is_display_mode_alpha(scr->display_mode)) {
            // For a screen mode without alpha the colour is made fully opaque, whatever its alpha
            // byte says.
            colour.c[3] = 255;
        }
        b.set_brush_colour(colour.c);
        b.draw_rectangle(target);
    }
    clear_region = {};
    draw_surface(driver, b, background_surface, true);
    if (visible_region.empty()) {
        return;
    }
    b.clip_region(visible_region, s);
    // Blending is switched on just for this step, so that the background stays visible where the
    // window's picture is transparent, and off again for whatever is drawn next.
    b.set_feature(feature_blend, true);
    b.blend_formula(0, 0, 0, 3, 0, 3);
    b.draw_bitmap(composition_bitmap, 0, target, rect(vec2(0, 0), composition_size), vec2(0, 0), 0.0f, 0);
    b.set_feature(feature_blend, false);
}

} // namespace ulmaro::epoc
