#pragma once

// The connection monitor server ("!ConnectionMonitorServer"). It reports a fixed picture:
// exactly one connection (id 2000000, one subconnection) whose integer attributes read 0, and
// as available access points the named IAP records of the communications database. It never
// produces events: an event request waits until its client cancels it.

#include <cstdint>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *connmonitor_server_name = "!ConnectionMonitorServer";
inline constexpr std::uint32_t connmonitor_connection_id = 2000000;
// The package attribute that lists the available IAPs.
inline constexpr std::uint32_t connmonitor_iap_availability = 403;

class connmonitor_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    ~connmonitor_client_session() override;

    void fetch(ipc_context *ctx) override;

    // Kept by receive_event until cancelled; dropped with the session.
    epoc::notify_info event_request;

private:
    void get_pckg_attribute(ipc_context *ctx);
};

class connmonitor_server final : public typical_server {
public:
    connmonitor_server(kernel_system *kern, system *sys);

    void connect(ipc_context &ctx) override;
};

}  // namespace ulmaro::service
