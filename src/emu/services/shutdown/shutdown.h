#pragma once

// The shutdown server ("!ShutdownServer" above epoc81a, "ShutdownServer" before): a client may
// wait for a shutdown notification that never comes, and cancel it.

#include <cstdint>
#include <string>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

std::string get_shutdown_server_name_by_epocver(std::int32_t version);

class shutdown_session final : public typical_session {
public:
    using typical_session::typical_session;
    // A pending notification is dropped without completion.
    ~shutdown_session() override;

    void fetch(ipc_context *ctx) override;
    void notify(ipc_context *ctx);
    void notify_cancel(ipc_context *ctx);

    epoc::notify_info notification;
};

class shutdown_server final : public typical_server {
public:
    shutdown_server(kernel_system *kern, system *sys);
    ~shutdown_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
