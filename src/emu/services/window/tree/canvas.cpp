/*
 * Holds what client windows share: their place in the tree, visibility, attached surfaces, stored
 * drawing and the timing of redraws. Changes to position, size or visibility mark the screen's
 * visible regions stale, and prepare_redraw_on_screen brings them up to date before it uses them.
 * Draw commands pass a budget check, join the pending segment and are then counted in the totals
 * of the client and the server. Surface changes go through redraw_with_new_surface, which ends in
 * the same scheduling path as ordinary drawing. Destruction undoes these links in a fixed order,
 * because other objects hold plain pointers to the window.
 */
#include "services/window/drawing/pending_drawing.h"
#include "services/window/tree/canvas.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/redraw_schedule_port.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

namespace {

// The largest value that fits four bits, which is the width redraw_priority shifts by for each
// level.
constexpr std::uint32_t max_ordinal_in_priority = 15;

// Feature and blend numbers of the driver's set_feature and blend_formula.
constexpr std::uint32_t feature_depth_test = 0;
constexpr std::uint32_t feature_blend = 3;
constexpr std::uint32_t blend_add = 0;
constexpr std::uint32_t blend_one = 0;
constexpr std::uint32_t blend_one_minus_source_alpha = 3;

// The window's ordinal position within its band, clamped to 0..15. The walk stops once the
// position is known to be past 15, so that a window among thousands of siblings costs no more
// than one among a few.
std::uint32_t clamped_ordinal(const window *w) {
    if (!w->parent) {
        return 0;
    }
    const window *s = w->parent->child;
    // Siblings of higher priority come first in the list and do not count. With priorities 5, 5,
    // 3, 3 and `w` the last, the first two are skipped and the position is 1.
    while (s && s != w && s->priority > w->priority) {
        s = s->sibling;
    }
    for (std::uint32_t steps = 0; s; s = s->sibling, steps++) {
        if (s == w) {
            return steps;
        }
        // The sixteenth sibling of the band was not `w`, so its position is at least 16 and the
        // clamped answer is already known.
        if (steps == max_ordinal_in_priority) {
            return max_ordinal_in_priority;
        }
    }
    // Not in its parent's list.
    return 0;
}

}  // namespace

canvas_base::canvas_base(window_server_client *client, screen *scr, window *parent, canvas_kind kind,
    std::uint32_t display_mode, std::uint32_t client_handle)
    : canvas_interface(client, scr, parent, window_kind::client)
    , display_mode(display_mode)
    , ckind(kind)
    , driver_bitmap_dirty(kind == canvas_kind::bitmap_backed) {
    this->client_handle = client_handle;
    set_position(0);
    // A new window starts at its parent's origin, so the two absolute positions are equal.
    if (auto *above = dynamic_cast<canvas_interface *>(parent)) {
        abs_pos = above->absolute_position();
    }
    // A child takes its parent window's size, and a window directly under the top canvas takes the
    // screen's. With another parent the size is left as it was, and the constructor still
    // completes.
    if (auto *above_window = dynamic_cast<canvas_base *>(parent)) {
        size = above_window->size;
    } else if (parent && parent->kind == window_kind::top_client && scr) {
        size = scr->size();
    } else {
        LOG_ERROR(service_window, "Parent is not a window client type!");
    }
    if (client && client->get_server()->get_kernel()->get_epoc_version() > epoc94) {
        flags |= window_flag_display_mode_fixed;
    }
    visible_regions_changed();
}

canvas_base::~canvas_base() {
    // A direct screen access keeps a pointer to its window; it must let go before anything
    // else of the window goes.
    std::vector<dsa_window_link *> dsas;
    // The list is moved to a local first, so a callback that calls remove_dsa_active finds an
    // empty list and cannot upset this loop.
    dsas.swap(active_dsas);
    for (dsa_window_link *dsa : dsas) {
        dsa->on_window_destroyed(this);
    }
    while (!observers.empty()) {
        canvas_observer *observer = observers.back();
        // Taken off before it is told, so an observer that removes itself in the callback changes
        // nothing, and the loop ends even if the callback removes others.
        observers.pop_back();
        observer->on_window_destroyed(this);
    }
    window_server *ws = server();
    // The scheduled report was given this window's pointer, so it must not fire once the window is
    // gone.
    if (visibility_report_pending && ws) {
        ws->cancel_visibility_report(visibility_report_id);
        visibility_report_pending = false;
    }
    // Done while the client and screen are still reachable: it drops the window's queued events
    // and marks the area it leaves for redrawing.
    set_visible(false);
    unlink_from_parent();
    parent = nullptr;
    visible_regions_changed();
    if (client) {
        client->redraws.cancel_events_of(this);
        // What is taken off is the share last reported, not the current size, because that is the
        // amount the totals contain.
        client->stored_drawing_bytes -= reported_stored_drawing;
    }
    if (ws) {
        ws->release_pointer_grabs_of(this);
        ws->stored_drawing_bytes -= reported_stored_drawing;
    }
    reported_stored_drawing = 0;
    bound_contexts.clear();
}

window_server *canvas_base::server() const {
    return client ? client->get_server() : nullptr;
}

void canvas_base::visible_regions_changed() {
    if (scr) {
        scr->need_update_visible_regions(true);
    }
}

std::uint32_t canvas_base::redraw_priority(std::int32_t *level) {
    // Each client window adds its clamped ordinal, shifted by its level, to what the window
    // above it gives; the first window that is not a client window (the top canvas) starts
    // the sum. The chain is walked twice instead of recursing, so deep trees cost no stack.
    std::uint32_t depth = 0;
    window *w = this;
    for (; w && w->kind == window_kind::client; w = w->parent) {
        depth++;
    }
    std::uint32_t sum = 0;
    std::int32_t root_level = 0;
    // A window cut off from the tree ranks as though it stood at the front of its group.
    if (auto *top = dynamic_cast<canvas_interface *>(w)) {
        sum = top->redraw_priority(&root_level);
    }
    // The window `i` steps below the top works at level max(root_level - i, 0).
    std::uint32_t i = depth;
    // With root_level 2, a window of ordinal 3 whose parent has ordinal 1 is two steps down: it
    // adds 3 << 0 at level 0, and the parent adds 1 << 4 at level 1, so 19 goes on top of the
    // root's sum. Windows deeper than the root level all add at level 0.
    for (w = this; w && w->kind == window_kind::client; w = w->parent, i--) {
        const std::int32_t lvl = std::max<std::int32_t>(root_level - static_cast<std::int32_t>(i), 0);
        sum += clamped_ordinal(w) << (4 * lvl);
    }
    if (level) {
        *level = std::max<std::int32_t>(root_level - static_cast<std::int32_t>(depth), 0);
    }
    return sum;
}

bool canvas_base::visible_below(const window *above) const {
    if ((flags & (window_flag_active | window_flag_visible)) != (window_flag_active | window_flag_visible) || !above) {
        return false;
    }
    // Takes the parent's stored answer instead of walking up, so the result is only as current as
    // that value. Windows have to be updated from the top down.
    if (above->kind == window_kind::client) {
        return static_cast<const canvas_base *>(above)->carried_visible;
    }
    return above->kind != window_kind::top_client || above->parent != nullptr;
}

bool canvas_base::is_visible() const {
    // While the screen vouches for the stored flags, the answer costs one read; otherwise the walk
    // below works it out from the tree.
    if (scr && scr->visibility_carried) {
        return carried_visible;
    }
    const window *w = this;
    while (w->kind == window_kind::client) {
        // One hidden or inactive window on the way up hides everything beneath it.
        if ((w->flags & (window_flag_active | window_flag_visible)) != (window_flag_active | window_flag_visible)) {
            return false;
        }
        if (!w->parent) {
            return false;
        }
        w = w->parent;
    }
    // A top canvas stands in the tree while its group does.
    return w->kind != window_kind::top_client || w->parent != nullptr;
}

window *canvas_base::window_group_of() const {
    window *w = parent;
    while (w && w->kind != window_kind::group) {
        w = w->parent;
    }
    return w;
}

std::uint32_t canvas_base::queue_event(const event &evt) {
    if (!is_visible()) {
        LOG_TRACE(service_window, "The client window 0x{:X} is not visible, and can't receive any events",
            client_handle);
        return 0;
    }
    return window::queue_event(evt);
}

void canvas_base::add_draw_command(const gdi_store_command &command) {
    // A blank window shows no drawing.
    if (ckind == canvas_kind::blank || !has_room_for(command)) {
        return;
    }
    // Room was checked beforehand, because collecting cannot refuse a command. The totals are
    // brought up to date afterwards from the real size, not from the estimate.
    collect_pending(command);
    report_stored_drawing();
}

std::uint64_t canvas_base::stored_drawing_bytes() const {
    return pending_segment ? pending_segment->bytes : 0;
}

// Estimates in advance what the command would add and refuses it if a limit would be passed. The
// window's own limit is tested first, then those of its client and of the whole server.
bool canvas_base::has_room_for(const gdi_store_command &command, std::uint64_t stored_too) {
    const std::uint64_t kept = stored_drawing_bytes();
    // Collecting adds the command, the clipping a new pending segment starts under, and the
    // bitmap snapshots a blit retains.
    std::uint64_t growth = command.footprint() + stored_too;
    if (!pending_segment && current_state_command.kind != gdi_store_command_kind::none) {
        growth += current_state_command.footprint();
    }
    if (command.kind == gdi_store_command_kind::bitmap_blit) {
        growth += 2 * sizeof(std::shared_ptr<void>);
    }
    // Tells the reason of the latest refusal: it stays false when the window's own limit was hit
    // and becomes true when a shared one was. A total exactly at a limit still fits.
    over_drawing_budget = false;
    if (kept + growth > max_stored_drawing_bytes) {
        if (const common::log_turn turn = drawing_dropped_log.note()) {
            LOG_WARN(service_window,
                "Window 0x{:X} keeps {} bytes of drawing; dropping new drawing until it keeps less{}", client_handle,
                kept, turn.end());
        }
        return false;
    }
    // The totals with this window at what it would keep.
    const std::uint64_t after = kept + growth;
    window_server *ws = server();
    // The totals already contain this window's reported share, so that is taken out before the new
    // size goes in. With a client total of 1000, a share of 300 and a new size of 450, the value
    // tested is 1150.
    if ((client && client->stored_drawing_bytes - reported_stored_drawing + after > window_server::max_client_stored_drawing) ||
        (ws && ws->stored_drawing_bytes - reported_stored_drawing + after > window_server::max_stored_drawing)) {
        over_drawing_budget = true;
        if (const common::log_turn turn = drawing_dropped_log.note()) {
            LOG_WARN(service_window, "Window 0x{:X}'s drawing passes what its client's windows may keep together{}",
                client_handle, turn.end());
        }
        return false;
    }
    drawing_dropped_log.reset();
    return true;
}

// Replaces the window's old share in both totals with its present one. reported_stored_drawing
// must match what the totals contain, since has_room_for and the destructor subtract it.
void canvas_base::report_stored_drawing() {
    const std::uint64_t now = stored_drawing_bytes();
    if (client) {
        client->stored_drawing_bytes = client->stored_drawing_bytes - reported_stored_drawing + now;
    }
    if (window_server *ws = server()) {
        ws->stored_drawing_bytes = ws->stored_drawing_bytes - reported_stored_drawing + now;
    }
    reported_stored_drawing = now;
}

void canvas_base::collect_pending(const gdi_store_command &command) {
    window_server *ws = server();
    pending_drawing collected{pending_segment, current_state_command, ws ? ws->get_graphics_driver() : nullptr,
        ws ? &ws->get_bitmap_cache() : nullptr, ws ? ws->get_fbs_server() : nullptr};
    collect_draw_command(collected, command);
    // A clip reset counts as well, as it also changes the clipping that later commands are drawn
    // under.
    if (command.kind == gdi_store_command_kind::clip_to_rect || command.kind == gdi_store_command_kind::clip_to_region ||
        command.kind == gdi_store_command_kind::clip_reset) {
        clipping_collected = true;
    }
}

// Nothing is moved here, yet the answer is true. A window that keeps its own pixels overrides this
// and does the copy.
bool canvas_base::scroll(const rect &, vec2, const rect &) {
    return true;
}

rect canvas_base::raster_area() const {
    const rect whole = local_rect();
    if (!scr) {
        return whole;
    }
    // The screen's rectangle seen from the window, kept inside the 32-bit range.
    const vec2 mode = scr->current_mode().size;
    const auto clamp = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -max_side, max_side));
    };
    // A 100x50 window at (-20,10) on a 240x320 screen sees the screen at (20,-10), which leaves
    // (20,0) with size 80x50. The negation is done in 64 bits because the lowest 32-bit value has
    // no positive counterpart.
    const rect screen_seen(clamp(-std::int64_t{abs_pos.x}), clamp(-std::int64_t{abs_pos.y}), mode.x, mode.y);
    return whole.overlaps(screen_seen) ? whole.intersection(screen_seen) : rect();
}

void canvas_base::add_observer(canvas_observer *observer) {
    // A second registration is ignored, so an observer gets one call per event and one removal is
    // enough. The list holds plain pointers, so an observer must remove itself before it dies.
    if (std::find(observers.begin(), observers.end(), observer) == observers.end()) {
        observers.push_back(observer);
    }
}

void canvas_base::remove_observer(canvas_observer *observer) {
    const auto found = std::find(observers.begin(), observers.end(), observer);
    if (found != observers.end()) {
        observers.erase(found);
    }
}

void canvas_base::add_dsa_active(dsa_window_link *dsa) {
    if (std::find(active_dsas.begin(), active_dsas.end(), dsa) == active_dsas.end()) {
        active_dsas.push_back(dsa);
    }
}

void canvas_base::remove_dsa_active(dsa_window_link *dsa) {
    const auto found = std::find(active_dsas.begin(), active_dsas.end(), dsa);
    if (found != active_dsas.end()) {
        active_dsas.erase(found);
    }
}

vec2 canvas_base::get_surface_size() const {
    // Applies to a window that fills the current mode while keeping the native orientation: its
    // surface takes the screen's own size instead of the window's.
    if ((flags & window_flag_fixed_native_orientation) && scr && scr->current_mode().size == size) {
        return scr->size();
    }
    return size;
}

void canvas_base::attach_surface(std::shared_ptr<window_surface> surface, const surface_placement &placement,
    bool overlay) {
    if (overlay) {
        overlay_surface.attach(std::move(surface), placement);
    } else {
        background_surface.attach(std::move(surface), placement);
        // A background surface with alpha makes the window transparent, see is_transparent, so
        // what shows beneath it changes too. An overlay has no such effect.
        if (surface_alpha) {
            visible_regions_changed();
        }
    }
    redraw_with_new_surface();
}

void canvas_base::detach_surface(const window_surface *surface) {
    // Both slots are tried, since one surface may sit in both. If it was in neither, no redraw is
    // asked for.
    const bool from_background = background_surface.detach(surface);
    const bool from_overlay = overlay_surface.detach(surface);
    if (!from_background && !from_overlay) {
        return;
    }
    if (surface_alpha && from_background) {
        visible_regions_changed();
    }
    redraw_with_new_surface();
}

void canvas_base::update_surface_placement(const window_surface *surface, const surface_placement &placement) {
    bool placed = false;
    for (window_surface_attachment *slot : {&background_surface, &overlay_surface}) {
        // The null test is needed because an empty slot holds a null pointer, which a null
        // argument would match.
        if (surface && slot->surface.get() == surface) {
            slot->placement = placement;
            placed = true;
        }
    }
    if (placed) {
        redraw_with_new_surface();
    }
}

std::uint64_t canvas_base::redraw_with_new_surface() {
    if (scr) {
        scr->flags |= screen_flag_full_redraw;
    }
    // The bitmap backed override does nothing without this flag, even though no drawing arrived.
    // Passing no thread below means nobody is put to sleep for the change.
    flags |= window_flag_new_content;
    return prepare_redraw_on_screen(nullptr);
}

bool canvas_base::has_active_surface() const {
    for (const window_surface_attachment *slot : {&background_surface, &overlay_surface}) {
        if (slot->surface && slot->surface->active.load()) {
            return true;
        }
    }
    return false;
}

bool canvas_base::is_transparent() const {
    return (flags & window_flag_alpha) || (surface_alpha && !background_surface.empty());
}

void canvas_base::offset_absolute_position(vec2 offset) {
    abs_pos = abs_pos + offset;
    // The shape is kept in absolute coordinates, so it has to travel with the window.
    if (flags & window_flag_shaped) {
        shape_region.advance(offset);
    }
}

void canvas_base::set_extent(vec2 new_position, vec2 new_size) {
    const vec2 offset = new_position - pos;
    const bool resized = !(new_size == size);
    // Called while `size` still holds the old value, because an override compares the two to see
    // whether anything changed. The observers below are told after the new size is in place.
    on_resize(new_size);
    abs_pos = abs_pos + offset;
    size = new_size;
    if (resized) {
        // The loop runs over the list itself, unlike the one in the destructor, so a callback must
        // not add or remove observers.
        for (canvas_observer *observer : observers) {
            observer->on_window_size_changed(this);
        }
    }
    pos = new_position;
    if (!resized && offset == vec2(0, 0)) {
        return;
    }
    if (!(offset == vec2(0, 0))) {
        // Children store absolute positions, so a move from (10,10) to (15,10) adds (5,0) to every
        // client window below. This window was already moved above.
        window_absolute_postion_change_walker walker(offset);
        walk_tree(walker, window_tree_walk_style::walk_descendants);
    }
    // A hidden window covers nothing, so its move leaves the visible regions as they are.
    if (is_visible()) {
        visible_regions_changed();
    }
}

void canvas_base::post_pending_redraws_here_and_below() {
    post_pending_redraw();
    pending_redraw_walker walker;
    walk_tree(walker, window_tree_walk_style::walk_descendants);
}

void canvas_base::activate(service::ipc_context &ctx) {
    // Set before is_visible is asked, since that tests this flag. Redraws held back here and below
    // are posted only if the windows above are shown as well.
    flags |= window_flag_active;
    invalidate();
    if (is_visible()) {
        visible_regions_changed();
        post_pending_redraws_here_and_below();
    }
    ctx.complete(0);
}

void canvas_base::set_visible(bool visible) {
    if (visible == ((flags & window_flag_visible) != 0)) {
        return;
    }
    if (visible) {
        flags |= window_flag_visible;
        post_pending_redraws_here_and_below();
    } else {
        flags &= ~window_flag_visible;
        if (client) {
            // Events still waiting for a window that is now hidden are dropped.
            client->events.remove_events_of(client_handle);
        }
    }
    if (!scr) {
        return;
    }
    // Older layouts and auto-clearing screens repaint everything. Otherwise just the window's last
    // visible region is added, which has to be read before visible_regions_changed marks it stale.
    if (!(scr->flags & screen_flag_newer_layout) || (scr->flags & screen_flag_auto_clear)) {
        scr->flags |= screen_flag_full_redraw;
    } else {
        scr->surface_redraw_region.add_region(visible_region);
    }
    visible_regions_changed();
    window_server *ws = server();
    if (ws && ws->redraw_scheduler) {
        // Scheduled for the present time, not for the next frame as in prepare_redraw_on_screen.
        ws->redraw_scheduler->schedule(ws->get_graphics_driver(), *scr, ws->get_kernel()->get_ntimer()->now());
    }
}

void canvas_base::report_visibility_change(bool force) {
    // A forced call delivers the pending report and clears the mark. An ordinary call made while
    // one is pending leaves the matter to it, so the client is not told twice.
    if (force) {
        visibility_report_pending = false;
    } else if (visibility_report_pending) {
        return;
    }
    if ((flags & (window_flag_visibility_events | window_flag_active)) !=
        (window_flag_visibility_events | window_flag_active)) {
        return;
    }
    // Partly visible is assumed until shown otherwise. A plain window is fully visible when its
    // region is one rectangle equal to its own; if a corner is covered, the region splits into
    // several and the answer stays partly visible.
    std::uint32_t visibility = visibility_partly_visible;
    if (visible_region.empty()) {
        visibility = visibility_not_visible;
    } else if (flags & window_flag_shaped) {
        visibility = visible_region.equals(shape_region) ? visibility_fully_visible : visibility_partly_visible;
    } else if (visible_region.rects.size() == 1 && visible_region.rects[0] == absolute_rect()) {
        visibility = visibility_fully_visible;
    }
    event evt(client_handle, event_code::window_visibility_changed);
    if (window_server *ws = server()) {
        evt.time = ws->get_kernel()->home_time();
    }
    std::memcpy(evt.data, &visibility, sizeof(visibility));
    queue_event(evt);
}

void canvas_base::enable_visibility_events(service::ipc_context &ctx) {
    flags |= window_flag_visibility_events;
    window_server *ws = server();
    // At most one report is scheduled at a time, and its id is kept so that the destructor can
    // cancel it.
    if (!visibility_report_pending && ws) {
        visibility_report_pending = true;
        visibility_report_id = ws->schedule_visibility_report(this);
    } else if (scr) {
        scr->update_stale_visible_regions();
    }
    ctx.complete(0);
}

common::region canvas_base::collect_descendant_regions() const {
    common::region out;
    // Depth first: a window's own region, then its descendants', then its next sibling.
    std::vector<const window *> pending;
    for (const window *w = child; w;) {
        if (w->kind == window_kind::client) {
            out.add_region(static_cast<const canvas_base *>(w)->visible_region);
        }
        if (w->child) {
            // The sibling is set aside while the children are visited, so deep trees use this
            // vector and not the call stack. For A with child B and sibling C the order is A, B,
            // C.
            pending.push_back(w->sibling);
            w = w->child;
            continue;
        }
        w = w->sibling;
        // A last child has pushed a null sibling, so entries are popped until one holds a window
        // or the stack is empty.
        while (!w && !pending.empty()) {
            w = pending.back();
            pending.pop_back();
        }
    }
    return out;
}

common::region canvas_base::calculate_redraw_region() const {
    common::region out = visible_region;
    // On such screens the background surface also has to be painted where child windows lie over
    // it, so their visible regions are added, cut to this window's rectangle.
    if (!background_surface.empty() && scr && (scr->flags & screen_flag_newer_layout) &&
        !(scr->flags & screen_flag_auto_clear)) {
        common::region below = collect_descendant_regions();
        below.clip(absolute_rect());
        out.add_region(below);
    }
    return out;
}

std::uint64_t canvas_base::prepare_redraw_on_screen(kernel::thread *thr) {
    return prepare_redraw_on_screen(thr, true);
}

std::uint64_t canvas_base::prepare_redraw_on_screen(kernel::thread *thr, bool compare) {
    window_server *ws = server();
    if (!scr || !ws) {
        return 0;
    }
    // Has to come first, because both the visibility test and the redraw region below read what it
    // updates.
    scr->update_stale_visible_regions();
    if (!is_visible() || calculate_redraw_region().empty()) {
        return 0;
    }
    const std::uint64_t now = ws->get_kernel()->get_ntimer()->now();
    // A refresh rate of 0 (per-application "fps" 0 or 256) has no frame grid: the frame is
    // due at once.
    std::uint64_t next = now;
    if (scr->refresh_rate != 0) {
        const std::uint64_t interval = 1000000 / scr->refresh_rate;
        // Rounds up to the next multiple of the interval, strictly after `now`. At 60 frames a
        // second the interval is 16666 microseconds, so 50000 gives 16666 * 4 = 66664 and a wait
        // of 16664. A time exactly on the grid waits a whole interval.
        next = interval * ((now + interval) / interval);
    }
    next_redraw_time = next;
    const std::uint64_t wait = next - now;
    // After a second or more the count is published as the frame rate. The new count starts at 1
    // because the present frame belongs to it.
    if (now - frame_count_start > 999999) {
        scr->last_fps = frame_count;
        frame_count_start = now;
        frame_count = 1;
    } else {
        frame_count++;
    }
    common::region area;
    if (flags & window_flag_shaped) {
        area = shape_region;
    } else {
        area.add_rect(absolute_rect());
    }
    area.clip(rect(vec2(0, 0), scr->current_mode().size));
    // `area` is all that could show on the screen. If the visible region differs, something covers
    // part of the window, and the whole screen is redrawn instead of this window alone.
    if (compare && !visible_region.empty() && !visible_region.equals(area)) {
        scr->flags |= screen_flag_full_redraw;
    }
    scr->flags |= screen_flag_canvas_redraw;
    if (ws->redraw_scheduler) {
        ws->redraw_scheduler->schedule(ws->get_graphics_driver(), *scr, next);
    }
    if (thr && wait != 0) {
        // Holds the drawing thread until its frame is due, so that it does not draw faster than
        // the screen refreshes.
        thr->sleep(static_cast<std::uint32_t>(wait));
    }
    // Cleared once the frame is scheduled; new drawing or a surface change sets it again.
    flags &= ~window_flag_new_content;
    return wait;
}

bool canvas_base::draw_surface(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder,
    window_surface_attachment &slot, bool background) {
    if (slot.empty() || !is_visible() || !scr) {
        return false;
    }
    window_surface &surface = *slot.surface;
    const std::uint64_t texture = surface.get_texture(driver, builder);
    if (texture == 0) {
        return false;
    }
    // Recorded before the clipping tests, so a frame that turns out to be fully covered still
    // counts as seen.
    slot.drawn_version = surface.texture_version;
    // Turns the picture against the screen's rotation: a mode turned by 90 gives 270, and 0 gives
    // 360 % 360 = 0.
    const std::int32_t rotation =
        (flags & window_flag_fixed_native_orientation) ? (360 - scr->current_mode().rotation) % 360 : 0;
    const surface_draw_geometry geometry = window_surface::compute_draw_rect(slot.placement, absolute_rect(),
        surface.texture_size, rotation, scr->texture_scale);
    common::region clip;
    clip.add_rect(geometry.clip);
    // The background surface may paint under child windows, while an overlay is kept to the part
    // of this window that shows.
    const common::region region =
        common::region::intersect(clip, background ? calculate_redraw_region() : visible_region);
    if (region.empty() || geometry.draw.empty() || geometry.source.empty()) {
        return false;
    }
    if (surface_alpha && background) {
        builder.set_feature(feature_blend, true);
        // The source is added at full strength over a target reduced by the source's alpha, which
        // suits colours already multiplied by their alpha.
        builder.blend_formula(blend_add, blend_add, blend_one, blend_one_minus_source_alpha, blend_one,
            blend_one_minus_source_alpha);
    } else {
        builder.set_feature(feature_blend, false);
    }
    builder.set_feature(feature_depth_test, false);
    builder.clip_region(region, scr->texture_scale);
    builder.set_texture_filter(texture, true, drivers::filter_linear);
    builder.set_texture_filter(texture, false, drivers::filter_linear);
    builder.draw_bitmap(texture, 0, geometry.draw, geometry.source, vec2(0, 0),
        static_cast<float>(geometry.rotation), 0);
    // Leaves blending off for whatever is drawn next with this builder.
    builder.set_feature(feature_blend, false);
    return true;
}

bool pending_redraw_walker::do_it(window *win) {
    if (win->kind == window_kind::client) {
        static_cast<canvas_base *>(win)->post_pending_redraw();
    }
    return false;
}

bool window_absolute_postion_change_walker::do_it(window *win) {
    // Other kinds of window are passed over, because the cast below is valid for client windows
    // alone.
    if (win->kind == window_kind::client) {
        static_cast<canvas_base *>(win)->offset_absolute_position(offset);
    }
    return false;
}

}  // namespace ulmaro::epoc
