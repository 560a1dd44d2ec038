/*
 * Keeps an exit request waiting in each session and answers it from the session's destructor. The
 * server first gives its sessions an exit code and only then lets them go, because that destructor
 * completes the request when a code was set and drops it otherwise. The fetch function itself ends
 * a waiting request only when the client cancels it.
 */
#include "services/ui/appserver/app_ui_based_server.h"

#include <fmt/format.h>

#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::service {

namespace {

enum app_ui_based_function : std::int32_t {
    function_notify_exit = 1,
    function_cancel_notify_exit = 2,
};

} // namespace

std::string get_app_ui_based_server_name(std::uint32_t first, std::uint32_t second) {
    return fmt::format("{:x}_{:x}_AppServer", first, second);
}

app_ui_based_session::app_ui_based_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

app_ui_based_session::~app_ui_based_session() {
    // The pending status doubles as the mark for "no code set", so a session that closes before
    // the server ends drops its request uncompleted.
    if (exit_code != epoc::status_pending) {
        exit_request.complete_held(exit_code);
    } else {
        exit_request.drop_held();
    }
}

void app_ui_based_session::set_exit_code(std::int32_t code) {
    if (exit_code == epoc::status_pending) {
        exit_code = code;
    }
}

void app_ui_based_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case function_notify_exit:
        if (!exit_request.empty()) {
            ctx->complete(epoc::error_in_use);
            return;
        }
        // The message is not completed here; its status address and sender are kept so that it can
        // be answered later.
        exit_request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
        exit_request.hold();
        break;
    case function_cancel_notify_exit:
        // The waiting request ends with error_cancel, while the cancel call itself gets 0.
        exit_request.complete_held(epoc::error_cancel);
        ctx->complete(0);
        break;
    default:
        // Left pending the client would wait for ever.
        LOG_ERROR(service_ui, "Unhandled app ui based session opcode {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

app_ui_based_server::app_ui_based_server(kernel_system *kern, system *sys, std::uint32_t first,
    std::uint32_t second)
    : typical_server(kern, sys, get_app_ui_based_server_name(first, second)) {}

app_ui_based_server::~app_ui_based_server() {
    set_sessions_exit_code(0);
    clear_sessions();
}

int app_ui_based_server::destroy() {
    set_sessions_exit_code(0);
    return typical_server::destroy();
}

void app_ui_based_server::set_sessions_exit_code(std::int32_t code) {
    // The cast relies on derived servers creating only sessions that derive from
    // app_ui_based_session.
    for_each_session([code](typical_session &ss) { static_cast<app_ui_based_session &>(ss).set_exit_code(code); });
}

} // namespace ulmaro::service
