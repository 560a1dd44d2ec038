/*
 * Keeps at most one shutdown notification request open per session: opcode 0 stores and holds it,
 * opcode 1 ends it, and other opcodes are refused. The server adds the session on connect, before
 * the base class handles the connection. Nothing here completes a held request with success, so a
 * client waits until it cancels or its session ends.
 */
#include "services/shutdown/shutdown.h"

#include "common/epocver.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"

namespace ulmaro::service {

// The comparison is strict: epoc81a itself still gets the name without the exclamation mark.
std::string get_shutdown_server_name_by_epocver(std::int32_t version) {
    return version > epoc81a ? "!ShutdownServer" : "ShutdownServer";
}

shutdown_session::~shutdown_session() {
    notification.drop_held();
}

void shutdown_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
        notify(ctx);
        return;
    case 1:
        notify_cancel(ctx);
        return;
    default:
        LOG_ERROR(service_shutdown, "Unimplemented shutdown server opcode: {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void shutdown_session::notify(ipc_context *ctx) {
    // A second request gets -14 and leaves the first one held.
    if (!notification.empty()) {
        ctx->complete(-14);
        return;
    }
    // The context is left uncompleted on purpose, since completing it would end the client's wait.
    notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    notification.hold();
}

void shutdown_session::notify_cancel(ipc_context *ctx) {
    if (notification.empty()) {
        ctx->complete(-18);
        return;
    }
    // Two requests end here: the held one with -3, then the cancel itself with 0.
    notification.complete_held(-3);
    ctx->complete(0);
}

shutdown_server::shutdown_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, get_shutdown_server_name_by_epocver(kern->get_epoc_version())) {}

shutdown_server::~shutdown_server() {
    clear_sessions();
}

void shutdown_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<shutdown_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
