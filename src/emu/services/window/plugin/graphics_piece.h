#pragma once

// The graphic drawer a guest creates in the window server. It draws nothing: it answers the
// graphic id query with a fixed id and accepts every other command.

#include "services/window/client/window_client_obj.h"

namespace ulmaro::epoc {

class graphics_piece : public window_client_obj {
public:
    using window_client_obj::window_client_obj;

    // True only after free (opcode 0), which destroys the object.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
};

}  // namespace ulmaro::epoc
