#pragma once

// The old backup server of EKA1 ("BackupServer"): guest clients that register for backup events
// find it and are answered without any backup ever starting.

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *backup_old_server_name = "BackupServer";

class backup_old_session final : public typical_session {
public:
    using typical_session::typical_session;
    // Pending requests are dropped without completion.
    ~backup_old_session() override;

    void fetch(ipc_context *ctx) override;

    // The event request (opcode 20) and the wait opcode 32 parks while the flag is set.
    epoc::notify_info first_pending;
    epoc::notify_info second_pending;
    bool flag = false;
};

class backup_old_server final : public typical_server {
public:
    backup_old_server(kernel_system *kern, system *sys);
    ~backup_old_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
