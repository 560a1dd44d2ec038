#pragma once

// The redirect server of EKA1 ("RedirServer"): what a guest program writes to its standard
// output goes to the host log under "Emulated.Stdout", one line per write, exactly as written;
// standard input is not supported.

#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *redir_server_name = "RedirServer";

class redir_client_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;
};

class redir_server final : public typical_server {
public:
    redir_server(kernel_system *kern, system *sys);
    ~redir_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
