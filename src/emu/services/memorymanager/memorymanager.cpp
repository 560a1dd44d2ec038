#include "services/memorymanager/memorymanager.h"

#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::service {

memory_manager_session::~memory_manager_session() {
    cancel_notification();
}

void memory_manager_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 1:
    case 2:
    case 5:
        ctx->complete(0);
        return;
    case 3:
        if (!notification.empty()) {
            ctx->complete(-14);
            return;
        }
        notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
        notification.hold();
        return;
    case 4:
        notify_cancel(ctx);
        return;
    default:
        LOG_ERROR(service_ui, "Unimplemented memory manager opcode: {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void memory_manager_session::notify_cancel(ipc_context *ctx) {
    cancel_notification();
    ctx->complete(0);
}

void memory_manager_session::cancel_notification() {
    // The held record completes only while its thread lives; it is cleared either way.
    notification.complete_held(-3);
}

memory_manager_server::memory_manager_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, memory_manager_server_name) {}

memory_manager_server::~memory_manager_server() {
    clear_sessions();
}

void memory_manager_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<memory_manager_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
