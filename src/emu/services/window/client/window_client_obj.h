#pragma once

// The base of every object a window-server client creates (window groups, windows, graphics
// contexts, screen devices and the rest): its server-wide id, its client and its screen, and
// the operations a command buffer calls on it.

#include <cstdint>
#include <vector>

#include "services/window/client/ws_cmd.h"

namespace ulmaro::service {
class ipc_context;
}
namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class screen;
class window_server_client;

class window_client_obj {
public:
    // Takes the next server-wide object id when a client is given; 0 without one.
    window_client_obj(window_server_client *client, screen *scr);
    virtual ~window_client_obj() = default;
    window_client_obj(const window_client_obj &) = delete;
    window_client_obj &operator=(const window_client_obj &) = delete;

    // True only when the command destroyed the object. The base logs and completes nothing.
    virtual bool execute_command(service::ipc_context &ctx, ws_cmd &cmd);
    // After the last of a run of consecutive records addressed to the object.
    virtual void on_command_batch_done(service::ipc_context &ctx);
    // Saves or restores the object's own state in a window server snapshot; the archive's
    // direction decides which. Loading reads back exactly what saving wrote, and what is written
    // (the byte count, the value types) must not depend on the object's state: a load is first
    // checked against a save of the same objects. The base has none.
    virtual void do_state(kernel::state_archive &archive);
    // The id, the object's address and a hash of its run-time class.
    virtual void register_for_snapshot(std::vector<std::uint64_t> &values);

    std::uint32_t id = 0;
    window_server_client *client;
    screen *scr;
};

}  // namespace ulmaro::epoc
