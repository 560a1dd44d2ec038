#pragma once

// Direct screen access: the client object through which a guest application (a game, a video
// player) draws straight into the screen over one of its windows. The server hands it the
// window's visible region and, when that region, the display mode or the screen size changes,
// ends the access by sending the reason to the object's abort message queue. For older guest
// client libraries it also runs a small guest thread, the sync thread, which is suspended while
// the access is ended.

#include <cstdint>

#include "common/region.h"
#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"
#include "services/window/client/window_client_obj.h"
#include "services/window/tree/canvas.h"

namespace ulmaro::kernel {
class msg_queue;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

// The reason sent when the window's visible region changed; the mode switch's reasons are in
// screen.h.
inline constexpr std::int32_t dsa_abort_region_changed = 1;

enum class dsa_state : std::int32_t {
    idle = 0,
    requested = 1,
    active = 2,
    aborted = 3,
};

// The commands in the newer numbering; the older one maps onto them.
enum class dsa_opcode : std::uint8_t {
    free = 0,
    request_access = 1,
    get_region = 3,
    cancel = 4,
    abort_queue_handle = 5,
    complete_queue_handle = 6,
    sync_thread_info = 7,
    unknown = 0xFF,
};

// The command a raw opcode names for a client of the older or the newer numbering.
dsa_opcode dsa_opcode_of(std::uint16_t raw, bool older_numbering);

// The 8 bytes of the sync thread information reply.
struct dsa_sync_thread_info {
    std::uint32_t thread_id;
    std::uint32_t status_address;
};
static_assert(sizeof(dsa_sync_thread_info) == 8);
static_assert(offsetof(dsa_sync_thread_info, status_address) == 4);

class dsa : public window_client_obj, public dsa_window_link {
public:
    // Creates the two queues and, for older clients on systems up to 9.3, the sync thread.
    explicit dsa(window_server_client *client);
    // Cancels the access, stops the sync thread for good and lets go of the kernel objects.
    ~dsa() override;

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The screen, the window, the queues and the thread as the running system's addresses (a
    // snapshot goes back into the system that took it), then the status address, the pending
    // request, the region and the state.
    void do_state(kernel::state_archive &archive) override;

    // Ends the access: the window lets go of it and the sync thread is suspended; the pending
    // request is completed with -3 when asked, else forgotten.
    void cancel(bool complete_pending);

    // dsa_window_link
    void on_window_destroyed(canvas_base *canvas) override;
    void update_region(const common::region &new_region) override;
    // Nothing on an ended access; else the reason goes to the abort queue (a full queue loses
    // it, logged) and the access is cancelled.
    void abort(std::int32_t reason) override;

    // Whether the client speaks the older numbering of the commands.
    bool older_numbering() const;

    canvas_base *husband = nullptr;
    kernel::msg_queue *abort_queue = nullptr;
    kernel::msg_queue *complete_queue = nullptr;
    kernel::thread *sync_thread = nullptr;
    std::uint32_t sync_status_address = 0;
    // Held open on its requester until completed or dropped.
    notify_info pending;
    common::region region;
    dsa_state state = dsa_state::idle;

private:
    void request_access(service::ipc_context &ctx, ws_cmd &cmd);
    void get_region(service::ipc_context &ctx, ws_cmd &cmd);
    void send_queue_handle(service::ipc_context &ctx, kernel::msg_queue *queue);
    void get_sync_thread(service::ipc_context &ctx);
    void create_sync_thread();
    void suspend_sync_thread();
    void resume_sync_thread();
    std::uint32_t client_build() const;
};

}  // namespace ulmaro::epoc
