/*
 * Receives a client's redirected standard streams and puts its output text into the emulator's
 * log. Each connecting client gets one session, which answers its requests.
 */
#include "services/redir/redir.h"

#include "common/log.h"

namespace ulmaro::service {

void redir_client_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
        LOG_INFO(service_redir, "Stdin is not implemented with redirect server!");
        break;
    case 1:
        if (const std::optional<std::string> text = ctx->get_argument_value<std::string>(0)) {
            LOG_INFO(emulated_stdout, "{}", *text);
        }
        break;
    default:
        break;
    }
    // Reached from every case, so unknown functions and unreadable text also complete with 0.
    ctx->complete(0);
}

redir_server::redir_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, redir_server_name) {}

// Sessions hold a pointer to this server, so they are dropped before it goes.
redir_server::~redir_server() {
    clear_sessions();
}

void redir_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect keeps the existing session.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<redir_client_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
