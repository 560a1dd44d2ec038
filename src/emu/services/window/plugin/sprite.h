#pragma once

// A sprite or pointer cursor a guest creates in the window server. Nothing of it is drawn: it
// keeps the window it belongs to and its position, and accepts every command.

#include "common/vecx.h"
#include "services/window/client/window_client_obj.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class sprite : public window_client_obj {
public:
    // A pointer cursor has no screen, no window and position (0, 0).
    sprite(window_server_client *client, screen *scr, window_client_obj *win, vec2 position);

    // True only after free (opcode 0), which destroys the object.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The window as the pointer value it had, then the position.
    void do_state(kernel::state_archive &state) override;

    // Not owned; never reached through, so a window destroyed first leaves it harmless.
    window_client_obj *win;
    vec2 position;
};

}  // namespace ulmaro::epoc
