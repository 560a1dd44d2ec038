#pragma once

// The button click sound plug-in a guest loads into the window server. No click sound is
// played: the object keeps one state byte and answers the plug-in's commands with fixed
// replies.

#include <cstdint>

#include "services/window/client/window_client_obj.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class click_dll : public window_client_obj {
public:
    using window_client_obj::window_client_obj;

    // True only after free (opcode 0), which destroys the object. Opcodes above 8 are logged
    // and refused with not-supported.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    void do_state(kernel::state_archive &state) override;

    // 0 from creation; only the state reset (and a snapshot) changes it.
    std::uint8_t state = 0;
};

}  // namespace ulmaro::epoc
