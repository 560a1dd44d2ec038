/*
 * Serves a guest's commands on a loaded animation DLL by running host executors in its place. The
 * path table picks a factory, the factory makes an executor for a window, and the DLL object files
 * it under a handle that later commands name. Executor and window can go in either order: each
 * executor observes its window and drops its pointer when the window is destroyed. The DLL object
 * owns its executors but only borrows the factory, so the table must outlive it.
 */
#include "services/window/plugin/anim_dll.h"

#include <optional>

#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"

namespace ulmaro::epoc {

namespace {

// Opcode 1 has no entry, so it reaches the default case of execute_command, which logs it and
// completes 0.
enum anim_dll_opcode : std::uint16_t {
    anim_dll_create_animation = 0,
    anim_dll_command = 2,
    anim_dll_destroy_animation = 3,
    anim_dll_free = 4,
};

}  // namespace

anim_executor::anim_executor(canvas_base *window)
    : win(window) {
    if (win) {
        // Without this registration on_window_destroyed would not run, and win would dangle once
        // the window is gone.
        win->add_observer(this);
    }
}

anim_executor::~anim_executor() {
    // Null here means that there was no window or that it was destroyed first, so there are no
    // observers to leave.
    if (win) {
        win->remove_observer(this);
    }
}

std::int32_t clock_anim_executor::handle_command(std::uint32_t command, const std::uint8_t *) {
    LOG_TRACE(service_window, "Unimplemented clock animation command {}", command);
    return 0;
}

messagewin_anim_executor::messagewin_anim_executor(canvas_base *window)
    : anim_executor(window) {
    if (win) {
        win->set_visible(false);
    }
}

messagewin_anim_executor::~messagewin_anim_executor() {
    // Runs before the base destructor, so the executor still observes the window and win is either
    // live or null.
    if (win) {
        win->set_visible(true);
    }
}

std::int32_t messagewin_anim_executor::handle_command(std::uint32_t command, const std::uint8_t *) {
    LOG_TRACE(service_window, "Unimplemented message window animation command {}", command);
    return 0;
}

std::unique_ptr<anim_executor> clock_anim_executor_factory::new_executor(canvas_base *window, std::int32_t type) {
    switch (type) {
    case 0:
        return std::make_unique<clock_anim_executor>(window);
    case 1:
        return std::make_unique<messagewin_anim_executor>(window);
    default:
        // create_animation turns this null into error_general for the guest.
        return nullptr;
    }
}

std::string clock_anim_executor_factory::name() const {
    return "Clock animation factory";
}

anim_factory_table make_anim_executor_factories() {
    anim_factory_table table;
    // Each path gets a factory object of its own, owned by the table; lookups hand out plain
    // pointers to it.
    table.emplace_back(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL", std::make_unique<clock_anim_executor_factory>());
    table.emplace_back(u"Z:\\SYSTEM\\LIBS\\QIKCLOCKA.DLL", std::make_unique<clock_anim_executor_factory>());
    return table;
}

anim_executor_factory *find_anim_executor_factory(const anim_factory_table &table, std::u16string_view name) {
    const std::u16string wanted(name);
    for (const auto &[path, factory] : table) {
        // The whole path has to match: a bare CLOCKA.DLL, without drive and directory, finds
        // nothing.
        if (common::compare_ignore_case_u16(path, wanted) == 0) {
            return factory.get();
        }
    }
    return nullptr;
}

anim_dll::anim_dll(window_server_client *client, screen *scr, anim_executor_factory *factory)
    : window_client_obj(client, scr)
    , factory(factory) {}

anim_dll::~anim_dll() {
    // Reset one by one because the standard leaves the order in which a vector destroys its
    // elements open.
    for (std::unique_ptr<anim_executor> &executor : executors) {
        executor.reset();
    }
}

anim_executor *anim_dll::get_executor(std::uint32_t handle) const {
    // Handle 1 is executors[0]. Zero is refused first, as subtracting 1 from it would wrap to a
    // huge index. A handle in range can still give null when its slot was emptied.
    if (handle == 0 || handle > executors.size()) {
        return nullptr;
    }
    return executors[handle - 1].get();
}

bool anim_dll::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    switch (cmd.opcode) {
    case anim_dll_create_animation:
        create_animation(ctx, cmd);
        return false;
    case anim_dll_command:
        run_animation_command(ctx, cmd);
        return false;
    case anim_dll_destroy_animation:
        destroy_animation(ctx, cmd);
        return false;
    case anim_dll_free:
        // Completed before the delete, which destroys this object; no member may be touched after
        // it, and the true result tells the caller so.
        ctx.complete(0);
        client->delete_object(cmd.obj_handle);
        return true;
    default:
        LOG_ERROR(service_window, "Unimplemented AnimDll opcode: 0x{:x}", cmd.opcode);
        ctx.complete(0);
        return false;
    }
}

void anim_dll::create_animation(service::ipc_context &ctx, const ws_cmd &cmd) {
    if (!factory) {
        LOG_WARN(service_window, "No factory present to create instance of animation!");
        ctx.complete(0);
        return;
    }
    const std::optional<std::uint32_t> window_handle = cmd.required<std::uint32_t>(ctx, 0);
    // The type is read only once the handle was there, so at most one field read fails per
    // command.
    const std::optional<std::int32_t> type = window_handle ? cmd.required<std::int32_t>(ctx, 4) : std::nullopt;
    if (!type) {
        return;
    }
    // Only a client window can carry an animation; any other object counts as none.
    auto *window = dynamic_cast<canvas_base *>(client->get_object(*window_handle));
    // The cast also gives null for a null object, so a wrong type and a missing object end in the
    // same error.
    if (!window) {
        ctx.complete(error_bad_handle);
        return;
    }
    // Made before a slot is chosen, so a refused type leaves the table as it was.
    std::unique_ptr<anim_executor> executor = factory->new_executor(window, *type);
    if (!executor) {
        LOG_TRACE(service_window, "Can't create animation from animation factory \"{}\"!", factory->name());
        ctx.complete(error_general);
        return;
    }
    // With slots 0 and 2 in use and slot 1 empty, the new animation goes into slot 1 and the guest
    // gets handle 2.
    for (std::size_t i = 0; i < executors.size(); i++) {
        if (!executors[i]) {
            executors[i] = std::move(executor);
            ctx.complete(static_cast<std::int32_t>(i + 1));
            return;
        }
    }
    executors.push_back(std::move(executor));
    ctx.complete(static_cast<std::int32_t>(executors.size()));
}

void anim_dll::run_animation_command(service::ipc_context &ctx, const ws_cmd &cmd) {
    // Answered before any field is read: without a factory no animation can have been created.
    if (!factory) {
        ctx.complete(0);
        return;
    }
    const std::optional<std::uint32_t> handle = cmd.required<std::uint32_t>(ctx, 0);
    const std::optional<std::uint32_t> command = handle ? cmd.required<std::uint32_t>(ctx, 4) : std::nullopt;
    if (!command) {
        return;
    }
    anim_executor *executor = get_executor(*handle);
    if (!executor) {
        ctx.complete(error_bad_handle);
        return;
    }
    // A host copy of the descriptor's data: the executor never reaches guest memory itself.
    const std::optional<std::string> data = ctx.get_argument_value<std::string>(1);
    // Points into data, so it is good only during the call; an executor that needs the bytes later
    // must copy them.
    const auto *bytes = data ? reinterpret_cast<const std::uint8_t *>(data->data()) : nullptr;
    ctx.complete(executor->handle_command(*command, bytes));
}

void anim_dll::destroy_animation(service::ipc_context &ctx, const ws_cmd &cmd) {
    const std::optional<std::uint32_t> handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    if (factory && *handle >= 1 && *handle <= executors.size()) {
        // Empties the slot without erasing it, since erasing would shift the later animations and
        // change their handles. An unknown handle or an empty slot still completes 0.
        executors[*handle - 1].reset();
    }
    ctx.complete(0);
}

void anim_dll::register_for_snapshot(std::vector<std::uint64_t> &values) {
    window_client_obj::register_for_snapshot(values);
    for (std::size_t i = 0; i < executors.size(); i++) {
        if (executors[i]) {
            // The index counts from 0, so the animation with handle 1 is recorded as 0.
            values.push_back(i);
            values.push_back(reinterpret_cast<std::uintptr_t>(executors[i].get()));
        }
    }
}

}  // namespace ulmaro::epoc
