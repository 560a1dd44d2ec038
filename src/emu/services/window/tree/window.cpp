/*
 * Keeps each parent's children in a doubly linked list, front window first, and answers the
 * window-level commands that read or reorder it. set_parent links a window at the head whatever
 * its priority; set_position moves it into its priority band and only then has the screen refresh
 * regions, redraw and focus. execute_base_command makes the opcode canonical before choosing a
 * case. The client's notification tables are changed under the client's lock.
 */
#include "services/window/tree/window.h"

#include <vector>

#include "kernel/kernel.h"
#include "mem/ntimer.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/redraw_schedule_port.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

// The steps run from the lowest gap up, since each compares a number the earlier ones have already
// shifted. Where all three apply, raw 105 becomes 106, then 107, then 109.
std::uint16_t renumber_window_opcode(std::uint16_t raw, std::uint32_t client_version, epocver os_version) {
    if ((client_version & 0xFFFF) != 1) {
        return raw;
    }
    const std::uint32_t build = client_version >> 16;
    std::uint32_t op = raw;
    if (os_version == epoc70 || os_version == epoc7 || build <= 139) {
        op += op >= 12 ? 1 : 0;
    }
    if (build <= 151 && os_version <= epoc94) {
        op += op >= 98 ? 1 : 0;
    }
    if (os_version == epoc70) {
        op += op >= 107 ? 2 : 0;
    }
    return static_cast<std::uint16_t>(op);
}

window::window(window_server_client *client, screen *scr, window *parent, window_kind kind)
    : window_client_obj(client, scr)
    , kind(kind) {
    if (client && kind == window_kind::group) {
        client->get_server()->add_group_id(this);
    }
    set_parent(parent);
}

window::~window() {
    if (client && kind == window_kind::group) {
        client->get_server()->remove_group_id(this);
    }
    if (client) {
        const std::lock_guard guard(client->lock);
        client->mod_notifies.erase(event_mod_notifier_user{this});
        client->focus_group_changes.erase(event_focus_group_change_user{this});
        client->screen_changes.erase(event_screen_change_user{this});
    }
    // Has to come before the unlinking below, after which linked() is false and the screen would
    // not be told that this group leaves.
    if (kind == window_kind::group && scr && parent == scr->root.get() && linked()) {
        scr->focus_candidate_leaving(*this);
    }
    unlink_from_parent();
    // Children may outlive this window; with a null parent they count as unlinked, so their own
    // destructors do not reach into this one's freed memory.
    for (window *w = child; w; w = w->sibling) {
        w->parent = nullptr;
    }
}

void window::set_parent(window *new_parent) {
    parent = new_parent;
    previous = nullptr;
    if (parent) {
        sibling = parent->child;
        if (sibling) {
            sibling->previous = this;
        }
        parent->child = this;
        if (kind == window_kind::group && scr && parent == scr->root.get()) {
            scr->focus_candidate_in_front(*this);
        }
    }
}

void window::set_focusable(bool focusable) {
    flags = focusable ? flags | window_flag_focusable : flags & ~window_flag_focusable;
    if (kind == window_kind::group && scr && parent == scr->root.get()) {
        scr->forget_focus_candidate();
    }
}

bool window::linked() const {
    // The first child has no previous, so the parent's head pointer is tested instead; either way
    // the list is not walked.
    return parent && (previous ? previous->sibling == this : parent->child == this);
}

void window::unlink_from_parent() {
    if (!linked()) {
        return;
    }
    if (previous) {
        previous->sibling = sibling;
    } else {
        parent->child = sibling;
    }
    if (sibling) {
        sibling->previous = previous;
    }
    // With previous null, linked() tests the parent's head, which is no longer this window, so a
    // second call does nothing.
    previous = nullptr;
}

std::int32_t window::ordinal_position(bool full) const {
    if (!parent) {
        return 0;
    }
    const window *w = parent->child;
    // With siblings of priority 5, 3, 3 and 1 in that order, the second 3 is at 2 when full, but
    // at 1 within its band, where counting starts at the first 3.
    if (!full) {
        while (w && w != this && w->priority > priority) {
            w = w->sibling;
        }
    }
    std::int32_t steps = 0;
    for (; w; w = w->sibling, steps++) {
        if (w == this) {
            return steps;
        }
    }
    return -1;
}

bool window::set_position(std::int32_t position) {
    if (!parent) {
        return false;
    }
    // Find the window to insert after (null: the front) in the list without this window.
    auto next_other = [this](window *w) {
        // Steps over this window, so that positions are counted among the others only.
        return (w && w->sibling == this) ? sibling : (w ? w->sibling : nullptr);
    };
    window *first = parent->child == this ? sibling : parent->child;
    window *after = nullptr;
    window *cur = first;
    while (cur && cur->priority > priority) {
        after = cur;
        cur = next_other(cur);
    }
    // For position 0, after stays at the last window of higher priority, or null. Otherwise band
    // members are passed: moving A to 1 in A, B, C passes B and gives B, A, C; 9 or -1 passes C
    // too.
    if (position != 0) {
        for (std::int32_t steps = 0; cur && cur->priority == priority && (position < 0 || steps < position); steps++) {
            after = cur;
            cur = next_other(cur);
        }
    }
    // Already there: the window's own predecessor is the insertion point.
    if (linked() && previous == after) {
        // An unlinked window also has a null previous, so without the linked() test one bound for
        // the very front would never be inserted.
        return false;
    }
    unlink_from_parent();
    previous = after;
    if (after) {
        sibling = after->sibling;
        after->sibling = this;
    } else {
        sibling = parent->child;
        parent->child = this;
    }
    if (sibling) {
        sibling->previous = this;
    }
    if (!scr) {
        return true;
    }
    if (kind == window_kind::group && parent == scr->root.get()) {
        if (position == 0) {
            scr->focus_candidate_placed(*this);
        } else {
            scr->forget_focus_candidate();
        }
    }
    window_server *server = client ? client->get_server() : nullptr;
    if (kind == window_kind::group || kind == window_kind::client) {
        scr->need_update_visible_regions(true);
        if (server && server->redraw_scheduler && server->get_kernel()->get_ntimer()) {
            server->redraw_scheduler->schedule(server->get_graphics_driver(), *scr,
                server->get_kernel()->get_ntimer()->now());
        }
    }
    if (kind == window_kind::group) {
        // Runs last, once the list order and the screen's focus candidate are settled.
        scr->update_focus(server, nullptr);
    }
    return true;
}

bool window::execute_base_command(service::ipc_context &ctx, ws_cmd &cmd) {
    if (client) {
        // Written back so that a caller going on with an unhandled command sees the canonical
        // number. A command must pass here only once: for a 1.0 client of build 139, raw 12
        // becomes 13, and a second pass would make it 14.
        cmd.opcode = renumber_window_opcode(cmd.opcode, client->get_version(), ctx.kern->get_epoc_version());
    }
    switch (cmd.opcode) {
    case 3:
    case 4:
        ctx.complete(ordinal_position(cmd.opcode == 4));
        return true;
    case 5: {
        const auto position = cmd.required<std::int32_t>(ctx, 0);
        if (position) {
            set_position(*position);
            ctx.complete(0);
        }
        return true;
    }
    case 6: {
        const auto position = cmd.required<std::int32_t>(ctx, 0);
        const auto new_priority = position ? cmd.required<std::int32_t>(ctx, 4) : std::nullopt;
        if (new_priority) {
            // Set first, because set_position finds the band by it.
            priority = *new_priority;
            set_position(*position);
            ctx.complete(0);
        }
        return true;
    }
    case 7: {
        const auto new_priority = cmd.required<std::int32_t>(ctx, 0);
        if (new_priority) {
            priority = *new_priority;
            set_position(0);
            ctx.complete(0);
        }
        return true;
    }
    case 80: {
        const auto mask = cmd.required<std::uint32_t>(ctx, 0);
        const auto control = mask ? cmd.required<std::uint32_t>(ctx, 4) : std::nullopt;
        if (control && client) {
            const std::lock_guard guard(client->lock);
            // Erasing first lets a repeated request replace the window's earlier mask and control.
            client->mod_notifies.erase(event_mod_notifier_user{this});
            client->mod_notifies.insert(event_mod_notifier_user{this, *mask, *control});
        }
        if (control) {
            ctx.complete(0);
        }
        return true;
    }
    case 81:
        if (client) {
            const std::lock_guard guard(client->lock);
            client->mod_notifies.erase(event_mod_notifier_user{this});
        }
        ctx.complete(0);
        return true;
    case 82:
        ctx.complete(0);
        return true;
    case 88:
        ctx.complete(static_cast<std::int32_t>(id));
        return true;
    case 92: {
        const auto value = cmd.required<std::uint16_t>(ctx, 0);
        const auto command_flags = value ? cmd.required<std::uint8_t>(ctx, 2) : std::nullopt;
        if (command_flags) {
            apply_command_flags(*value, *command_flags);
            ctx.complete(0);
        }
        return true;
    }
    case 105:
        if (focus_group_change_registration == 0 && client) {
            const std::lock_guard guard(client->lock);
            client->focus_group_changes.insert(event_focus_group_change_user{this});
            // At least 1 after the insertion, so it also marks the window as registered and later
            // requests leave the table alone.
            focus_group_change_registration = static_cast<std::uint32_t>(client->focus_group_changes.size());
        }
        ctx.complete(0);
        return true;
    case 120: {
        window *group = this;
        while (group && group->kind != window_kind::group) {
            group = group->parent;
        }
        // A window cut off from its group (the group or a parent destroyed) has none.
        ctx.complete(group ? static_cast<std::int32_t>(group->id) : -1);
        return true;
    }
    case 130:
        ctx.complete(static_cast<std::int32_t>(client_handle));
        return true;
    default:
        return false;
    }
}

void window::apply_command_flags(std::uint16_t value, std::uint8_t command_flags) {
    // Each call replaces all three bits: flag byte 0x5 sets 0x40 and 0x80 and clears 0x100.
    // Without 0x4 the old command_value stays.
    flags &= ~(window_flag_command_1 | window_flag_command_4 | window_flag_command_2);
    if (command_flags & 0x1) {
        flags |= window_flag_command_1;
    }
    if (command_flags & 0x2) {
        flags |= window_flag_command_2;
    }
    if (command_flags & 0x4) {
        flags |= window_flag_command_4;
        command_value = value;
    }
}

std::uint32_t window::queue_event(const event &evt) {
    return client ? client->events.queue_event(evt) : 0;
}

namespace {

// The first window of a subtree in post-order: its deepest first descendant.
window *deepest_first(window *w) {
    while (w->child) {
        w = w->child;
    }
    return w;
}

}  // namespace

bool window::walk_tree(window_tree_walker &walker, window_tree_walk_style style) {
    const bool descendants_only = style == window_tree_walk_style::walk_descendants;
    // After a window in post-order: its next sibling's subtree, else its parent.
    auto next = [](window *w) { return w->sibling ? deepest_first(w->sibling) : w->parent; };
    window *w;
    if (descendants_only) {
        if (!child) {
            return false;
        }
        w = deepest_first(child);
    } else if (style == window_tree_walk_style::walk_following) {
        // Skips this window's own subtree: started at A1, the only child of A, with B behind A,
        // the walk visits A, then B's descendants, then B.
        w = next(this);
    } else {
        w = deepest_first(this);
    }
    // Climbing ends at this window for descendants, else at the first window without a parent.
    while (w && (descendants_only ? w != this : w->parent != nullptr)) {
        if (walker.do_it(w)) {
            return true;
        }
        // The links are read after the visit, so a walker that returns false must leave this
        // window alive.
        w = next(w);
    }
    return false;
}

void window::walk_tree_back_to_front(window_tree_walker &walker) {
    // The order is: the chain from a window's next sibling, the window, then the chain from its
    // first child. The pending windows sit on a heap stack, front ones below the back ones.
    std::vector<window *> pending;
    window *w = this;
    for (;;) {
        // The chain is pushed front to back, so the backmost window comes off first: for A with
        // child A1, and B behind A, the order is B, A, A1.
        for (; w; w = w->sibling) {
            pending.push_back(w);
        }
        if (pending.empty()) {
            return;
        }
        w = pending.back();
        pending.pop_back();
        // A null w pushes nothing, so the loop goes straight to the next pending window. Windows
        // still pending must stay alive until their turn.
        w = walker.do_it(w) ? nullptr : w->child;
    }
}

}  // namespace ulmaro::epoc
