#pragma once

// Bases of host servers that stand in for a server an application's user interface runs. The
// server is named after two numbers the derived server gives ("{:x}_{:x}_AppServer"); each
// session keeps one request through which its client asks to be told when the server goes (the
// exit notification), with its cancel. A derived session serves its own functions and passes
// the rest to app_ui_based_session::fetch; a derived server's connect makes its sessions.

#include <cstdint>
#include <string>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

std::string get_app_ui_based_server_name(std::uint32_t first, std::uint32_t second);

class app_ui_based_session : public typical_session {
public:
    app_ui_based_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    // Completes a pending exit notification with the exit code once one was set.
    ~app_ui_based_session() override;

    void fetch(ipc_context *ctx) override;
    // Only the first code set counts.
    void set_exit_code(std::int32_t code);

private:
    epoc::notify_info exit_request;
    std::int32_t exit_code = epoc::status_pending;
};

class app_ui_based_server : public typical_server {
public:
    app_ui_based_server(kernel_system *kern, system *sys, std::uint32_t first, std::uint32_t second);
    // Both tell every session that the server ends with 0 before the sessions go.
    ~app_ui_based_server() override;
    int destroy() override;

    void set_sessions_exit_code(std::int32_t code);
};

} // namespace ulmaro::service
