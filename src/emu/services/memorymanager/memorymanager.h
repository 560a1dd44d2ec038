#pragma once

// The memory manager server of epoc70 ("MemoryManagerServer"): a client may wait for a
// notification that never comes, and cancel it.

#include <cstdint>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *memory_manager_server_name = "MemoryManagerServer";

class memory_manager_session final : public typical_session {
public:
    using typical_session::typical_session;
    // Cancels a pending notification as request 4 does.
    ~memory_manager_session() override;

    void fetch(ipc_context *ctx) override;
    void notify_cancel(ipc_context *ctx);

    // Held: its thread stays reachable, and a thread that has ended is not completed.
    epoc::notify_info notification;

private:
    void cancel_notification();
};

class memory_manager_server final : public typical_server {
public:
    memory_manager_server(kernel_system *kern, system *sys);
    ~memory_manager_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
