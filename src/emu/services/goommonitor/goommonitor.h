#pragma once

// The global OOM monitor ("GOomMonitorServer"): applications ask it to free memory; the host has
// nothing to free, so every request is logged and answered with success at once.

#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *goom_monitor_server_name = "GOomMonitorServer";

class goom_monitor_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;
};

class goom_monitor_server final : public typical_server {
public:
    goom_monitor_server(kernel_system *kern, system *sys);
    ~goom_monitor_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
