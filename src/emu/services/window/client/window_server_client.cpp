/*
 * Runs a guest's command buffers against a table of objects. Each parsed record goes to the client
 * itself or, through its handle, to one object; last_obj remembers the object whose run of records
 * is open, so that it can be told when the run ends. A handle joins a slot number with a counter,
 * and slot_handles, which grows in step with objects, decides whether it is current. Objects are
 * destroyed under the screen list lock.
 */
#include "services/window/client/window_server_client.h"

#include <algorithm>
#include <string>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

window_server_client::window_server_client(window_server *server, service::session *session,
    kernel::thread *client_thread, std::uint32_t version)
    : server(server)
    , session(session)
    , own_handle(session ? static_cast<std::uint32_t>(session->unique_id()) : 0)
    , client_thread_id(client_thread ? client_thread->unique_id() : 0)
    , version(version) {}

kernel::thread *window_server_client::get_client_thread() const {
    return client_thread_id ? server->get_kernel()->get_by_uid<kernel::thread>(client_thread_id) : nullptr;
}

window_server_client::~window_server_client() {
    kernel_system *kern = server->get_kernel();
    {
        // Emptied here rather than left to member destruction, so that the objects go with the
        // lock held and while the client's queues, registrations and slot tables still exist.
        screen_list_lock guard(server->get_screens_if_made());
        for (std::unique_ptr<window_client_obj> &obj : objects) {
            obj.reset();
        }
        objects.clear();
        live_objects = 0;
        free_slots = {};
    }
    // While the kernel shuts down the requesting threads may be gone already.
    if (!kern->is_shutting_down()) {
        redraws.release_notification();
        events.release_notification();
        priority_keys.release_notification();
    }
}

void window_server_client::parse_command_buffer(service::ipc_context &ctx) {
    const std::optional<std::string> buffer = ctx.get_argument_value<std::string>(0);
    if (!buffer) {
        LOG_WARN(service_window, "The command buffer of a window server request cannot be read");
        ctx.complete(error_bad_descriptor);
        return;
    }
    parsed.clear();
    const bool whole = parse_ws_cmds(*buffer, parsed);
    execute_commands(ctx, parsed);
    // The records before a broken one have run; the buffer's answer says it was broken.
    if (!whole) {
        ctx.complete(ws_error_bad_argument);
    }
}

void window_server_client::execute_commands(service::ipc_context &ctx, std::vector<ws_cmd> &cmds) {
    for (ws_cmd &cmd : cmds) {
        if (cmd.obj_handle == own_handle) {
            // A server-level command closes the open run before it executes, so the object's batch
            // ends ahead of whatever the command changes. For records A, A, client, A the object A
            // is told twice.
            if (last_obj) {
                window_client_obj *done = last_obj;
                last_obj = nullptr;
                done->on_command_batch_done(ctx);
            }
            execute_command(ctx, cmd);
            continue;
        }
        window_client_obj *obj = get_object(cmd.obj_handle);
        // An unresolved handle leaves last_obj alone, so records for one object on both sides of
        // the bad record still form a single batch.
        if (!obj) {
            ctx.complete(error_bad_handle);
            continue;
        }
        if (obj != last_obj) {
            if (last_obj) {
                last_obj->on_command_batch_done(ctx);
            }
            last_obj = obj;
        }
        if (obj->execute_command(ctx, cmd)) {
            // The object is gone, so a later on_command_batch_done through last_obj would use
            // freed memory.
            last_obj = nullptr;
        }
    }
    if (last_obj) {
        window_client_obj *done = last_obj;
        last_obj = nullptr;
        done->on_command_batch_done(ctx);
    }
}

void window_server_client::request_notification(service::ipc_context &ctx, const ws_cmd *cmd, notify_queue queue) {
    const std::optional<std::uint32_t> address = cmd ? cmd->field<std::uint32_t>(0) : std::nullopt;
    const notify_info info(address ? *address : ctx.msg->request_status_addr, ctx.msg->sender);
    switch (queue) {
    case notify_queue::redraws:
        redraws.request_notification(info);
        break;
    case notify_queue::events:
        events.request_notification(info);
        break;
    case notify_queue::priority_keys:
        priority_keys.request_notification(info);
        break;
    }
    // With an address in the record the request waits there and the message can complete at once.
    // Without one the queue holds the message's own status, so it must stay open here.
    if (address) {
        ctx.complete(0);
    }
}

std::uint32_t window_server_client::add_object(std::unique_ptr<window_client_obj> obj) {
    std::size_t slot = objects.size();
    if (!free_slots.empty()) {
        slot = free_slots.top();
        free_slots.pop();
    } else {
        // Tested only when the table must grow, because a reused slot needs no new index.
        if (objects.size() >= max_client_objects) {
            LOG_ERROR(service_window, "A client already holds {} objects; no more can be made", objects.size());
            return 0;
        }
        objects.push_back(nullptr);
        slot_handles.push_back(0);
    }
    objects[slot] = std::move(obj);
    live_objects++;
    // Slot 2 with counter 5 gives 0x00050003. At counter 0x8000 the upper half becomes 0, yet the
    // handle is never 0, because the lower half starts at 1.
    const std::uint32_t counter = ++handle_counter;
    // The handle is also what the creating request completes with, which the client reads as an
    // error when it is negative: the counter keeps to 15 bits, however many objects were made.
    const std::uint32_t handle = static_cast<std::uint32_t>((slot + 1) & 0xFFFF) | ((counter & 0x7FFF) << 16);
    slot_handles[slot] = handle;
    return handle;
}

std::optional<std::size_t> window_server_client::slot_of(std::uint32_t handle) const {
    // Index 0 names no slot, and the size test has to come before slot_handles is read.
    const std::uint32_t index = handle & 0xFFFF;
    // A handle kept after its object went must not reach the object that took the slot since.
    if (index == 0 || index > objects.size() || slot_handles[index - 1] != handle) {
        LOG_WARN(service_window, "Object handle is invalid {}", handle);
        return std::nullopt;
    }
    return index - 1;
}

window_client_obj *window_server_client::get_object(std::uint32_t handle) {
    const std::optional<std::size_t> slot = slot_of(handle);
    // A deleted object's handle still passes slot_of until its slot is reused; the emptied entry
    // then yields null.
    return slot ? objects[*slot].get() : nullptr;
}

std::uint32_t window_server_client::handle_in_slot(std::uint32_t index) const {
    return index >= 1 && index <= objects.size() && objects[index - 1] ? slot_handles[index - 1] : 0;
}

bool window_server_client::delete_object(std::uint32_t handle) {
    const std::optional<std::size_t> slot = slot_of(handle);
    if (!slot) {
        return false;
    }
    std::unique_ptr<window_client_obj> doomed;
    {
        screen_list_lock guard(server->get_screens_if_made());
        doomed = std::move(objects[*slot]);
        // Null means the handle was deleted before and its slot not yet reused. Pushing the slot
        // again would hand it to two objects; the call still returns true.
        if (doomed) {
            live_objects--;
            free_slots.push(static_cast<std::uint32_t>(*slot));
        }
        // A batch must not reach an object another command destroyed.
        if (last_obj == doomed.get()) {
            last_obj = nullptr;
        }
        // Groups made later fall back to no device rather than to a freed one.
        if (primary_device && doomed.get() == static_cast<window_client_obj *>(primary_device)) {
            primary_device = nullptr;
        }
        // Reset inside the guard's scope, since doomed is declared outside it and would otherwise
        // be destroyed after the lock is released.
        doomed.reset();
    }
    return true;
}

std::size_t window_server_client::object_count() const {
    return live_objects;
}

void window_server_client::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    for (std::size_t i = 0; i < objects.size(); i++) {
        if (objects[i]) {
            // Free slots add nothing, so the slot number is what records where each object sits.
            values.push_back(i);
            objects[i]->register_for_snapshot(values);
        }
    }
}

}  // namespace ulmaro::epoc
