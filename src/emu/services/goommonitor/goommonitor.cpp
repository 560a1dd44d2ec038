/*
 * Gives each connecting client a session under the unique id of its kernel session; from then on
 * the session logs what it is asked and completes it with 0.
 */
#include "services/goommonitor/goommonitor.h"

#include "common/log.h"

namespace ulmaro::service {

void goom_monitor_session::fetch(ipc_context *ctx) {
    if (ctx->msg->function == 0) {
        if (const std::optional<std::uint32_t> bytes = ctx->get_argument_value<std::uint32_t>(0)) {
            LOG_TRACE(service_goommonitor, "Application requested to have {}B of free memory!", *bytes);
        }
    } else {
        LOG_ERROR(service_goommonitor, "Unimplemented opcode for Global OOM Monitor server 0x{:X}",
            ctx->msg->function);
    }
    // Outside both branches, so an unknown opcode or an unreadable argument is answered too.
    ctx->complete(0);
}

goom_monitor_server::goom_monitor_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, goom_monitor_server_name) {}

goom_monitor_server::~goom_monitor_server() {
    clear_sessions();
}

void goom_monitor_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A client without a readable version, or one already registered, gets no new session, but the
    // base connect runs for it all the same.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<goom_monitor_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
