/*
 * Builds and tears down a group, answers its client's commands, and keeps its copy of the
 * application's settings, its message queue and its part in the choice of focus current. Commands
 * enter at execute_command, which offers them to the window base first and then acts by opcode,
 * leaving the longer ones to private helpers. A change to who may have the focus goes into the
 * flags or the tree before update_focus is called, so the screen chooses from the new state. The
 * client's lock is held around changes to the key captures and the screen-change table.
 */
#include "services/window/tree/window_group.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "common/cvt.h"
#include "common/log.h"
#include "config/app_settings.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/event.h"
#include "services/window/client/window_server_client.h"
#include "services/window/input/key_capture.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/window_server.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro::epoc {

// The policy is built on the first call and the same object is handed out afterwards, so the
// reference stays valid until the program ends. C++ runs the initialisation once even when several
// threads arrive together.
const security_policy &sw_event_policy() {
    static const security_policy policy = make_security_policy({capability_sw_event});
    return policy;
}

namespace {

// The application whose settings a client's windows follow: the process that owns the
// client's thread, or the ancestor it inherits its settings from.
kernel::process *settings_process_of(window_server_client *client) {
    // Null at either step means there is no settings process: the constructor then installs no
    // hook and settings_process_id stays 0.
    kernel::thread *thr = client->get_client_thread();
    kernel::process *pr = thr ? thr->owning_process() : nullptr;
    return pr ? pr->effective_parent() : nullptr;
}

// Settings are stored under the application's UID, the third of its process's UIDs.
std::uint32_t app_uid_of(const kernel::process &pr) {
    return std::get<2>(pr.uids());
}

}  // namespace

window_group::window_group(window_server_client *client, screen *scr, window *parent, std::uint32_t client_handle)
    : window(client, scr, parent, window_kind::group) {
    // Without a client top stays null and settings_process_id 0, so code that may meet a screen's
    // own group has to test top before using it.
    if (!client) {
        return;
    }
    set_position(0);
    top = std::make_unique<top_canvas>(client, scr, this);
    this->client_handle = client_handle;
    if (kernel::process *pr = settings_process_of(client)) {
        refresh_app_setting(app_uid_of(*pr));
        // The hook is registered on pr itself, the process whose pointer it captures. The group
        // travels as a void pointer, so the cast back must name exactly the type that was passed
        // in, window_group.
        settings_callback_id = pr->add_uid_change_hook(this, [pr](void *group) {
            if (group) {
                static_cast<window_group *>(group)->refresh_app_setting(app_uid_of(*pr));
            }
        });
        // The id is kept instead of the pointer because the process can end before the group does;
        // the destructor's lookup then finds nothing and there is no hook to remove.
        settings_process_id = pr->unique_id();
    }
}

window_group::~window_group() {
    window_server *server = client ? client->get_server() : nullptr;
    if (server && settings_process_id) {
        if (auto *pr = server->get_kernel()->get_by_uid<kernel::process>(settings_process_id)) {
            pr->remove_uid_change_hook(static_cast<std::uint32_t>(settings_callback_id));
        }
    }
    // Key delivery must never reach a group that is gone.
    if (server) {
        server->remove_group_id(this);
        // capture_key adds its entries under this same lock, so adding and removing captures
        // cannot overlap.
        const std::lock_guard guard(client->lock);
        server->remove_key_captures_of(this);
    }
    // This has to come before the unlinking, since linked() is part of the test. make_window_group
    // announces a group as a candidate under the same condition on the parent, and this is the
    // counterpart.
    if (scr && parent == scr->root.get() && linked()) {
        scr->focus_candidate_leaving(*this);
    }
    unlink_from_parent();
    if (client && scr) {
        // The group is already out of the tree here. Clearing the flag also stops it counting as
        // focusable while the screen picks a successor.
        if (scr->focus == this) {
            flags &= ~window_flag_focusable;
            scr->update_focus(server, this);
        }
        // Opcode 64 stores a bare pointer to the group, which would dangle if it stayed behind.
        if (scr->default_owning_group == this) {
            scr->default_owning_group = nullptr;
        }
        scr->need_update_visible_regions(true);
    }
}

std::unique_ptr<window_group> make_window_group(window_server_client *client, screen *scr, window *parent,
    std::uint32_t client_handle, bool focusable) {
    auto group = std::make_unique<window_group>(client, scr, parent, client_handle);
    if (focusable) {
        group->flags |= window_flag_focusable;
    } else {
        group->flags &= ~window_flag_focusable;
    }
    if (scr && parent == scr->root.get()) {
        // Made at the front of its band.
        scr->focus_candidate_placed(*group);
    }
    // The flag and the placing come first because the choice depends on them. The group may gain
    // the focus inside this call, when its name is still empty.
    if (scr) {
        scr->update_focus(client ? client->get_server() : nullptr, nullptr);
    }
    // The handle is written in upper-case hex without padding: 0x1f gives "WindowGroup1F". The
    // name is stored directly, so the callbacks that set_name can fire do not run.
    group->name = common::utf8_to_utf16(fmt::format("WindowGroup{:X}", client_handle));
    return group;
}

void window_group::refresh_app_setting(std::uint32_t app_uid) {
    window_server *server = client ? client->get_server() : nullptr;
    config::app_settings *all = server ? server->get_kernel()->get_app_settings() : nullptr;
    const config::app_setting *found = all ? all->get_setting(app_uid) : nullptr;
    // With no record the old copy stays. A record can only have been found through a server, which
    // is why the code below uses server without testing it.
    if (!found) {
        return;
    }
    settings = *found;
    if (scr && scr->focus == this) {
        scr->apply_display_settings(server->get_graphics_driver(), settings, server);
    }
}

void window_group::set_name(const std::u16string &new_name) {
    name = new_name;
    // The new name is stored before the callbacks run, so a listener that reads it gets the new
    // one.
    if (scr && scr->focus == this) {
        scr->fire_focus_change_callbacks(focus_change_property::focus_change_name);
    }
}

void window_group::lost_focus() {
    queue_event(event(client_handle, event_code::focus_lost));
}

void window_group::gain_focus() {
    queue_event(event(client_handle, event_code::focus_gained));
}

bool window_group::queue_message(const std::uint8_t *data, std::size_t size) {
    // queued_message_bytes never exceeds the cap, so the subtraction cannot wrap, whereas adding
    // size to the count could. With 1,048,000 bytes queued 576 are left: a message of 600 is
    // refused, one of 576 fits. An empty message still uses one of the 256 places.
    if (messages.size() >= max_queued_messages || size > max_queued_message_bytes - queued_message_bytes) {
        return false;
    }
    messages.emplace_back(data, data + size);
    queued_message_bytes += size;
    return true;
}

void window_group::get_next_message(std::uint8_t *dest, std::uint32_t &length) {
    if (messages.empty()) {
        length = 0;
        return;
    }
    // The message leaves the queue whole, and its full size is taken off the count even when the
    // caller's buffer is shorter. A 100-byte message read with length 40 copies 40 bytes, frees
    // 100 from the count and sets length to 40.
    const std::vector<std::uint8_t> message = std::move(messages.front());
    messages.pop_front();
    queued_message_bytes -= message.size();
    length = static_cast<std::uint32_t>(std::min<std::size_t>(length, message.size()));
    if (length) {
        std::memcpy(dest, message.data(), length);
    }
}

bool window_group::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    // A command the base has dealt with returns false like the others: true is kept for the one
    // case where this object was deleted.
    if (execute_base_command(ctx, cmd)) {
        return false;
    }
    switch (cmd.opcode) {
    case 0:
        // The answer goes out before the deletion, since the group may no longer exist after it.
        // Nothing past delete_object may touch a member, and the true result tells the caller the
        // same.
        ctx.complete(0);
        client->delete_object(cmd.obj_handle);
        return true;
    case 37: {
        const auto enable = cmd.required<std::uint32_t>(ctx, 0);
        // An absent field leaves without completing the request here, so the answer is left to
        // cmd.required; the helpers below do likewise.
        if (!enable) {
            break;
        }
        set_focusable(*enable != 0);
        LOG_TRACE(service_window, "Request group {} to {} keyboard focus", common::utf16_to_utf8_replacing(name),
            *enable ? "enable" : "disable");
        if (scr) {
            scr->update_focus(client->get_server(), nullptr);
        }
        ctx.complete(0);
        break;
    }
    case 40:
        capture_key(ctx, cmd, window_group_capture_key);
        break;
    case 42:
        capture_key(ctx, cmd, window_group_capture_key_up_down);
        break;
    case 44:
        LOG_TRACE(service_window, "Add priortiy key stubbed");
        ctx.complete(0);
        break;
    case 46:
        set_text_cursor(ctx, cmd);
        break;
    case 61:
        ctx.answer_text(1, name);
        ctx.complete(0);
        break;
    case 62:
        set_name_from_request(ctx, cmd);
        break;
    case 64:
        if (scr) {
            scr->default_owning_group = this;
        }
        ctx.complete(0);
        break;
    case 95:
        // The size is taken after the insertion, so it is at least 1. A non-zero value marks the
        // group as registered, and a repeated request adds no second entry but is still answered
        // with 0.
        if (screen_change_registration == 0) {
            const std::lock_guard guard(client->lock);
            client->screen_changes.insert(event_screen_change_user{this});
            screen_change_registration = static_cast<std::uint32_t>(client->screen_changes.size());
        }
        ctx.complete(0);
        break;
    case 102:
        ctx.complete(priority);
        break;
    case 66:
    case 67:
    case 69:
    case 83:
    case 89:
    case 96:
    case 106:
    case 107:
    case 108:
        LOG_TRACE(service_window, "Currently not support lock/unlock event for window server");
        ctx.complete(0);
        break;
    default:
        LOG_ERROR(service_window, "Unimplemented window group opcode 0x{:X}!", cmd.opcode);
        ctx.complete(0);
        break;
    }
    return false;
}

void window_group::capture_key(service::ipc_context &ctx, const ws_cmd &cmd, std::uint32_t capture_kind) {
    // The capability is tested before any field is read, so a sender without it gets the same
    // refusal whatever its payload holds.
    if (!ctx.check_sender_policy(sw_event_policy())) {
        ctx.complete(ws_error_permission_denied);
        return;
    }
    // Each field is read only if the one before it was present, so a short payload fails at one
    // read and not at several. A value in capture_priority therefore proves that the other three
    // hold one too.
    const auto modifier_value = cmd.required<std::uint32_t>(ctx, 0);
    const auto modifier_mask = modifier_value ? cmd.required<std::uint32_t>(ctx, 4) : std::nullopt;
    const auto key_code = modifier_mask ? cmd.required<std::uint32_t>(ctx, 8) : std::nullopt;
    const auto capture_priority = key_code ? cmd.required<std::int32_t>(ctx, 12) : std::nullopt;
    if (!capture_priority) {
        return;
    }
    event_capture_key_notifier record;
    record.group = this;
    record.kind = capture_kind;
    record.key_code = *key_code;
    record.modifier_mask = *modifier_mask;
    record.modifier_value = *modifier_value;
    record.priority = static_cast<std::uint32_t>(*capture_priority);
    std::uint32_t capture_id;
    {
        const std::lock_guard guard(client->lock);
        capture_id = client->get_server()->add_key_capture(client, record);
    }
    // The answer is the capture's id, sent after the lock has been released.
    ctx.complete(static_cast<std::int32_t>(capture_id));
}

void window_group::set_name_from_request(service::ipc_context &ctx, const ws_cmd &cmd) {
    std::optional<std::u16string> new_name;
    // The name comes in one of two forms. A payload of at most 4 bytes means the descriptor is the
    // request's argument 2; a longer one holds, at offset 4, the address of a descriptor in the
    // sender's memory. If neither gives a name, the old one stays.
    if (cmd.payload_size <= 4) {
        new_name = ctx.get_argument_value<std::u16string>(2);
    } else if (const auto address = cmd.field<std::uint32_t>(4)) {
        if (kernel::process *sender = ctx.sender_process()) {
            new_name = read_desc<char16_t>(sender, *address);
        }
    }
    if (!new_name) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    set_name(*new_name);
    ctx.complete(0);
}

void window_group::set_text_cursor(service::ipc_context &ctx, const ws_cmd &cmd) {
    LOG_WARN(service_window, "Set cursor text is mostly a stubbed now");
    const auto handle = cmd.required<std::uint32_t>(ctx, 0);
    const auto x = handle ? cmd.required<std::int32_t>(ctx, 4) : std::nullopt;
    const auto y = x ? cmd.required<std::int32_t>(ctx, 8) : std::nullopt;
    if (!y) {
        return;
    }
    // The handle is looked up among this client's own objects. The cast turns an object of another
    // type into null, and the kind test then leaves out canvases that are not client windows.
    auto *target = dynamic_cast<canvas_base *>(client->get_object(*handle));
    if (!target || target->kind != window_kind::client) {
        LOG_ERROR(service_window, "Window not found or not client kind to set text cursor");
        ctx.complete(ws_error_not_found);
        return;
    }
    // The offset counts from the target's own position: a window at (10, 20) given (3, 4) stores
    // (13, 24).
    target->point = target->pos + vec2(*x, *y);
    ctx.complete(0);
}

}  // namespace ulmaro::epoc
