/*
 * Supplies the defaults a client object falls back on: a command its class does not handle is
 * answered with error_not_supported, while the end of a batch and saved state do nothing.
 */
#include "services/window/client/window_client_obj.h"

#include <typeinfo>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

window_client_obj::window_client_obj(window_server_client *client, screen *scr)
    : client(client)
    , scr(scr) {
    if (client) {
        id = client->get_server()->next_object_id();
    }
}

bool window_client_obj::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    LOG_ERROR(service_window, "Unimplemented command handler for object with handle: 0x{:x}", cmd.obj_handle);
    ctx.complete(error_not_supported);
    return false;
}

void window_client_obj::on_command_batch_done(service::ipc_context &) {}

void window_client_obj::do_state(kernel::state_archive &) {}

void window_client_obj::register_for_snapshot(std::vector<std::uint64_t> &values) {
    values.push_back(id);
    values.push_back(reinterpret_cast<std::uintptr_t>(this));
    // Applied to a polymorphic object, typeid yields the most derived class, so subclasses are
    // told apart here without overriding this method.
    values.push_back(typeid(*this).hash_code());
}

}  // namespace ulmaro::epoc
