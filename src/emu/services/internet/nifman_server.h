#pragma once

// The network interface manager server ("NifmanServer"), which older guest code asks to bring
// up a network interface: a client picks a connection agent of the socket server by name,
// starts the interface and follows its progress. Nothing real starts; each session keeps a
// progress stage that a start sets and that the first report moves on.

#include <cstdint>
#include <memory>

#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"
#include "services/socket/connection_registry.h"

namespace ulmaro::epoc::socket {
class connect_agent;
class connection;
}  // namespace ulmaro::epoc::socket

namespace ulmaro::service {

class socket_server;

inline constexpr const char *nifman_server_name = "NifmanServer";

// Stages of a session: 0 not started (also after a stop), 14 started and not yet reported,
// 1000 started and reported.
inline constexpr std::int32_t nifman_stage_started = 14;
inline constexpr std::int32_t nifman_stage_reported = 1000;

class nifman_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    // A held progress request hears -3 when its sender still lives.
    ~nifman_client_session() override;

    void fetch(ipc_context *ctx) override;

    epoc::socket::connect_agent *agent = nullptr;
    // Nothing fills it: setting requests find no connection.
    std::unique_ptr<epoc::socket::connection> connection;
    epoc::socket::progress_record progress;
    held_request progress_request;

private:
    bool started() const;
    void set_stage(std::int32_t stage);
    // Writes the progress and completes; the first report of a start moves it on.
    void report(ipc_context &ctx);
    void start(ipc_context *ctx);
    void select_agent(ipc_context *ctx);
    void progress_notification(ipc_context *ctx);
    void cancel_progress_notification(ipc_context *ctx);
};

class nifman_server final : public typical_server {
public:
    nifman_server(kernel_system *kern, system *sys);

    void connect(ipc_context &ctx) override;

    // Found among the kernel's servers at a connect; not owned.
    socket_server *sock_server = nullptr;
};

}  // namespace ulmaro::service
