// The window server's part in kernel snapshots: every object's state operation, one function
// for both directions (the archive's direction decides), and the server's pass over them.
// Pointers travel as their raw 8-byte values: a snapshot is only ever restored into the
// running system that took it, which the kernel checks before any state is loaded.

#include "services/window/snapshot.h"

#include <any>
#include <typeindex>
#include <utility>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/kernel_obj.h"
#include "mem/ntimer.h"
#include "services/framework/chunk_allocator.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/bitmap_backed_canvas.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

// Looks from the archive's read position onward. Bytes are compared by count alone, values by
// count and by type at each place, and a surplus is accepted. Each position is tested against its
// size first because the subtraction is unsigned: position 10 in 8 bytes would wrap to a huge
// remainder and pass.
bool archive_holds_layout(const kernel::state_archive &archive, const kernel::state_archive &layout) {
    if (archive.byte_position > archive.bytes.size() ||
        archive.bytes.size() - archive.byte_position < layout.bytes.size() ||
        archive.value_index > archive.values.size() ||
        archive.values.size() - archive.value_index < layout.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < layout.values.size(); i++) {
        const std::any &held = archive.values[archive.value_index + i];
        if (!held.has_value() || std::type_index(held.type()) != std::type_index(layout.values[i].type())) {
            return false;
        }
    }
    return true;
}

// Queues and tables

template <typename T, typename Entries>
void base_fifo<T, Entries>::do_state(kernel::state_archive &archive) {
    // Held over entries and notification together, so the saved pair belongs to one moment.
    std::lock_guard guard(lock);
    archive.value(entries);
    // The notification slot's 24 bytes. Loading takes no open on the requesting thread: the
    // kernel restores its counts itself.
    archive.raw(notification);
}

// The template's body is in this source file, so this instantiation is what other source files
// link against.
template void base_fifo<event>::do_state(kernel::state_archive &archive);
void redraw_fifo::do_state(kernel::state_archive &archive) {
    std::lock_guard guard(lock);
    std::vector<fifo_element<redraw_event_full>> queued;
    // On a save the entries are copied out in for_each order; on a load the vector starts empty
    // and the archive fills it.
    if (!archive.loading) {
        queued.reserve(entries.size());
        entries.for_each([&queued](const fifo_element<redraw_event_full> &entry) { queued.push_back(entry); });
    }
    archive.value(queued);
    if (archive.loading) {
        // Without this, the loaded entries would join those queued since the save.
        entries.clear();
        for (const auto &entry : queued) {
            entries.push(entry);
        }
    }
    archive.raw(notification);
}

void key_capture_table::do_state(kernel::state_archive &archive) {
    archive.value(queues);
}

void pointer_grab_table::do_state(kernel::state_archive &archive) {
    archive.value(grabs);
}

// Windows

void window::do_state(kernel::state_archive &archive) {
    // The calls pass no names, so fields are told apart by their order alone. Saving and loading
    // share these lines, which keeps the two in step when a field is added or moved.
    archive.raw(scr);
    archive.raw(parent);
    archive.raw(sibling);
    archive.raw(previous);
    archive.raw(child);
    archive.raw(priority);
    archive.raw(client_handle);
    archive.raw(focus_group_change_registration);
    archive.raw(flags);
    archive.raw(command_value);
}

void window_group::do_state(kernel::state_archive &archive) {
    window::do_state(archive);
    archive.value(name);
    archive.value(messages);
    // The total is not in the stream but summed again from the messages: two of 12 and 20 bytes
    // give 32.
    if (archive.loading) {
        queued_message_bytes = 0;
        for (const auto &message : messages) {
            queued_message_bytes += message.size();
        }
    }
    archive.raw(screen_change_registration);
    archive.raw(screen_device_handle);
    // Whether there is a top canvas is not recorded, so a load expects its state exactly when the
    // group has one at that moment.
    if (top) {
        top->do_state(archive);
    }
}

void canvas_base::do_state(kernel::state_archive &archive) {
    window::do_state(archive);
    archive.raw(display_mode);
    archive.raw(ckind);
    archive.value(pos);
    // Position and size travel as one rect. The copy back runs in both directions; on a save it
    // returns the values just read.
    rect area(abs_pos, size);
    archive.value(area);
    abs_pos = area.top;
    size = area.size;
    archive.raw(clear_background);
    archive.raw(surface_alpha);
    archive.raw(background_colour);
    archive.raw(pointer_filter);
    archive.value(point);
    archive.value(visible_region);
    archive.value(shape_region);
    archive.raw(opcode_49_value);
    archive.raw(capture_priority);
    archive.raw(pointer_buffer_max);
    archive.value(pointer_buffer);
    archive.raw(next_redraw_time);
    archive.raw(frame_count_start);
    archive.raw(frame_count);
    archive.value(active_dsas);
    archive.value(current_state_command);
    gdi_store_command_segment_do_state(archive, pending_segment);
    for (window_surface_attachment *slot : {&background_surface, &overlay_surface}) {
        std::pair<std::shared_ptr<window_surface>, surface_placement> held(slot->surface, slot->placement);
        archive.value(held);
        // A save leaves the slot as it is, since `held` is only a copy. On a load the comparison
        // needs the slot's old surface, so it comes before the move; a slot that gets back the
        // surface it already has keeps its drawn_version.
        if (archive.loading) {
            if (held.first != slot->surface) {
                // What the slot drew belongs to another surface.
                slot->drawn_version = 0;
            }
            slot->surface = std::move(held.first);
            slot->placement = held.second;
        }
    }
}

void redraw_msg_canvas::do_state(kernel::state_archive &archive) {
    canvas_base::do_state(archive);
    archive.value(invalid_region);
    archive.value(clear_region);
    archive.value(redraw_rect);
    archive.raw(pending_count_at_redraw);
    segments.do_state(archive);
}

void bitmap_backed_canvas::do_state(kernel::state_archive &archive) {
    canvas_base::do_state(archive);
    archive.raw(backing_bitmap);
}

void screen_device::do_state(kernel::state_archive &archive) {
    archive.raw(scr);
    // An index into the modes of `scr`, so it means something only together with the pointer
    // above.
    archive.raw(device_mode);
    archive.raw(client_handle);
}

// Screens

void screen::do_state(kernel::state_archive &archive) {
    archive.raw(display_mode);
    archive.raw(buffer_display_mode);
    archive.raw(base_buffer_display_mode);
    archive.value(depth_tracker);
    archive.raw(current_mode_index);
    archive.raw(base_mode_index);
    archive.raw(focus);
    archive.raw(default_owning_group);
    // The focus has just been replaced, so a candidate noted before the load no longer applies.
    if (archive.loading) {
        forget_focus_candidate();
    }
    archive.value(pointer_cursor_areas);
    archive.value(pointer_cursor_position);
    archive.raw(min_framebuffer_width);
    archive.raw(active_dsa_count);
    archive.raw(framebuffer_observer_on);
    archive.value(framebuffer_observer);
    archive.value(surface_redraw_region);
    // Only these flags belong to the snapshot; the others keep their running value. With full
    // redraw in the snapshot and the newer-layout flag set now, the screen ends up with both. The
    // mask on `kept` stops stray bits from the stream.
    constexpr std::uint32_t saved_flags = screen_flag_visible_regions_stale | screen_flag_auto_clear |
                                          screen_flag_full_redraw | screen_flag_canvas_redraw;
    std::uint32_t kept = flags & saved_flags;
    archive.raw(kept);
    flags = (flags & ~saved_flags) | (kept & saved_flags);
    // Windows that are client objects are not reached from here; they have their turn in the
    // client pass after the screens.
    root->do_state(archive);
    if (clientless_group) {
        clientless_group->do_state(archive);
    }
}

// Expects the restored mode to be in place already. The texture has the new size and is composed
// before the callbacks hear of the change, and they are given the mode that was left.
void screen::refresh_after_restore(drivers::graphics_driver *driver, std::int32_t previous_mode) {
    release_direct_framebuffer_bitmap(driver);
    resize_and_redraw(driver);
    fire_screen_mode_change_callbacks(previous_mode);
}

// Clients

void window_server_client::do_state(kernel::state_archive &archive) {
    archive.raw(primary_device);
    archive.raw(last_obj);
    // The counter goes into the handles the guest is given: an object made after a load must
    // get the handle it got when the state was saved.
    std::uint32_t counter = handle_counter.load();
    archive.raw(counter);
    // Runs on a save too, storing the value read above. A handle given out between the load and
    // this store would be forgotten, so no object may be created meanwhile.
    handle_counter.store(counter);
    {
        // Let go at the end of the block; the two queues below take their own locks.
        std::lock_guard guard(lock);
        archive.value(mod_notifies);
        archive.value(screen_changes);
        archive.value(error_msgs);
        archive.value(focus_group_changes);
    }
    redraws.do_state(archive);
    events.do_state(archive);
    priority_keys.do_state(archive);
    // Objects carry no mark in the stream, so a load has to meet the same kinds of objects in the
    // same order as the save did.
    for_each_object([&archive](window_client_obj &obj) { obj.do_state(archive); });
}

}  // namespace ulmaro::epoc

namespace ulmaro {

void window_server::do_state(kernel::state_archive &archive) {
    if (archive.loading) {
        // Loading must not stop half way: the stream is first checked against a save of the
        // objects it is about to replace, and refused whole when it does not fit.
        kernel::state_archive layout;
        // Saves into a scratch archive, which leaves the running state unchanged and yields the
        // byte count and value types a fitting snapshot must have.
        state_pass(layout);
        if (!epoc::archive_holds_layout(archive, layout)) {
            LOG_ERROR(service_window, "The window server's snapshot state does not fit its objects; nothing restored");
            // Thrown before the pass below has changed anything, with the exception type a failed
            // std::any_cast uses.
            throw std::bad_any_cast();
        }
    }
    state_pass(archive);
}

void window_server::state_pass(kernel::state_archive &archive) {
    service::server::do_state(archive);
    // Held to the end of the pass, which walks the screen list further down.
    epoc::screen_list_lock screen_guard(screens.get());
    key_captures.do_state(archive);
    archive.raw(focus_screen);
    archive.raw(pointer_cursor_mode);
    archive.raw(ui_server_flag);
    archive.raw(key_repeat_delay);
    archive.raw(key_repeat_interval);
    pointer_grabs.do_state(archive);
    // A local copy, as with the modifiers: the dispatcher gets both back only on a load, once the
    // stream has been read.
    std::vector<epoc::event> pending_keys = key_dispatcher.pending();
    archive.value(pending_keys);
    std::uint32_t modifiers = key_dispatcher.modifiers();
    archive.raw(modifiers);
    archive.value(input_state.last_pointer_positions);
    archive.raw(config_flags);
    // Window group identifiers come from it, and the guest sees those.
    std::int32_t object_ids = object_id_counter.load();
    archive.raw(object_ids);
    object_id_counter.store(object_ids);
    // The blocks and the size are in the stream only if an allocator existed at the save, and are
    // expected only if one exists at the load.
    if (global_allocator) {
        global_allocator->with_state([&archive](std::vector<common::block_allocator::block_info> &blocks,
                                         std::uint64_t &max_size) {
            archive.value(blocks);
            archive.raw(max_size);
        });
    }
    if (archive.loading) {
        key_dispatcher.set_pending(std::move(pending_keys));
        key_dispatcher.set_modifiers(modifiers);
        // Leaves the list with one entry for each screen of this load, in list order, which is how
        // reinitialize finds them.
        restore_list.clear();
    }
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
        // Noted before the screen's own do_state overwrites both; reinitialize compares them with
        // the restored values.
        if (archive.loading) {
            restore_list.push_back({scr->current_mode_index, scr->focus});
        }
        scr->do_state(archive);
    }
    // Going by session id gives a save and a load the same order for the same clients.
    for (epoc::window_server_client *client : clients_by_session_id()) {
        client->do_state(archive);
    }
}

// Follows a load and acts on what changed. state_pass only puts values back; here screens are
// marked for redraw, mode and focus changes are announced, and frames are scheduled again. Without
// a driver the announcements still go out, while the bitmap refresh and the scheduling are left
// out.
void window_server::reinitialize() {
    drivers::graphics_driver *driver = get_graphics_driver();
    if (anim_scheduler) {
        anim_scheduler->cancel_all();
    }
    std::size_t index = 0;
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get(), index++) {
        // Set before refresh_after_restore, which composes at once: the stale flag makes that
        // composition recalculate the visible regions first.
        scr->flags |= epoc::screen_flag_visible_regions_stale | epoc::screen_flag_full_redraw;
        scr->surface_redraw_region = {};
        // A screen without a noted entry has nothing to compare with, but it has been marked for
        // redraw above.
        if (index >= restore_list.size()) {
            continue;
        }
        const screen_restore_entry &before = restore_list[index];
        // With mode 0 before the load and mode 2 restored, the texture takes the size of mode 2
        // and the callbacks get 0 as the previous mode.
        if (before.mode_index != scr->current_mode_index) {
            scr->refresh_after_restore(driver, before.mode_index);
        }
        if (before.focus != scr->focus) {
            scr->fire_focus_change_callbacks(epoc::focus_change_property::focus_change_target);
        }
    }
    if (!driver) {
        return;
    }
    for (epoc::window_server_client *client : clients_by_session_id()) {
        client->for_each_object([](epoc::window_client_obj &obj) {
            // Client objects are not all canvases; a screen_device, for one, is passed over by the
            // cast.
            if (auto *canvas = dynamic_cast<epoc::canvas_base *>(&obj)) {
                canvas->refresh_from_fbs_bitmap();
            }
        });
    }
    if (!anim_scheduler) {
        return;
    }
    // Read once, so all screens are scheduled from the same moment.
    const std::uint64_t now = kern->get_ntimer()->now();
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
        anim_scheduler->schedule(driver, scr, now);
    }
}

}  // namespace ulmaro
