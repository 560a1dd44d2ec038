/*
 * Stores a sprite's window and position for the archive and completes every command with 0,
 * whether or not the opcode is known.
 */
#include "services/window/plugin/sprite.h"

#include "common/log.h"
#include "kernel/kernel_obj.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"

namespace ulmaro::epoc {

sprite::sprite(window_server_client *client, screen *scr, window_client_obj *win, vec2 position)
    : window_client_obj(client, scr)
    , win(win)
    , position(position) {}

bool sprite::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    if (cmd.opcode == 0) {
        ctx.complete(0);
        // Destroys this object, so the reply goes out before it.
        client->delete_object(cmd.obj_handle);
        return true;
    }
    LOG_ERROR(service_window, "Unimplemented SpriteDLL opcode: 0x{:x}", cmd.opcode);
    ctx.complete(0);
    return false;
}

void sprite::do_state(kernel::state_archive &archive) {
    // The order of these calls fixes the archive's layout.
    archive.raw(win);
    archive.value(position);
}

}  // namespace ulmaro::epoc
