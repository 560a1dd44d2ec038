/*
 * Answers a graphic drawer's commands with fixed replies: each branch completes the request with
 * 0, an unknown opcode included, and the return value is true just where the object has been
 * destroyed.
 */
#include "services/window/plugin/graphics_piece.h"

#include <cstdint>

#include "common/log.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"

namespace ulmaro::epoc {

namespace {

enum graphics_piece_opcode : std::uint16_t {
    graphics_piece_free = 0,
    graphics_piece_get_graphic_id = 2,
};

}  // namespace

bool graphics_piece::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    switch (cmd.opcode) {
    case graphics_piece_free:
        ctx.complete(0);
        // Destroys this object, so the reply comes first and nothing of the object may be used
        // afterwards.
        client->delete_object(cmd.obj_handle);
        return true;
    case graphics_piece_get_graphic_id: {
        LOG_TRACE(service_window, "Graphics drawer get graphic id stubbed");
        // Cut to the descriptor: a shorter one gets the id's first words only.
        const std::uint32_t id[2] = {1, 0};
        ctx.answer(1, id, sizeof(id), true);
        ctx.complete(0);
        return false;
    }
    default:
        LOG_TRACE(service_window, "Unimplemented graphic drawer opcode: 0x{:x}", cmd.opcode);
        ctx.complete(0);
        return false;
    }
}

}  // namespace ulmaro::epoc
